#ifndef VEXLOR_PROTOCOL_CORE_IE_TIME_H
#define VEXLOR_PROTOCOL_CORE_IE_TIME_H

// Controller dates: 8 bytes of two BCD digits each, in local time, to and from seconds
// since the epoch. S7 (DATE_AND_TIME) bytes: year, month, day, hour, minute, second,
// two fraction bytes. Modbus bytes: hundredths, second, minute, hour, day, month,
// year, century.
//
// Reading: a year byte 90..99 is 19yy, any other 20yy. A nibble above 9 is taken at
// its value (high * 10 + low), so a bad byte decodes to a number from 0 to 165 that
// the local-time conversion folds into a calendar date; nothing outside the 8 bytes
// is read. Writing: the year within its century (year mod 100, which is year - 2000
// for 2000..2099), fractions and weekday 0.
//
// Both directions use the thread-safe local-time conversions; daylight saving time
// is left to the system. Nothing here throws.

#include <cstdint>

namespace Vexlor::Protocol {

// Seconds since the epoch, with the fraction of bytes 6 and 7 (value / 100, value / 1e4).
double IeRfcGetTime(const uint8_t dt[8]);
// Writes epoch as an S7 date; 0, or -1 when epoch has no local time (dt zeroed).
int IeRfcSetTime(uint8_t dt[8], int64_t epoch);

// Seconds since the epoch, with the hundredths of byte 0; byte 7 is not read.
double IeMdbGetTime(const uint8_t dt[8]);
// Writes epoch as a Modbus date, byte 7 0x20; 0, or -1 when epoch has no local time
// (dt zeroed but for byte 7).
int IeMdbSetTime(uint8_t dt[8], int64_t epoch);

}  // namespace Vexlor::Protocol

#endif
