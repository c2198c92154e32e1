#ifndef VEXLOR_PROTOCOL_CORE_IE_TIME_H
#define VEXLOR_PROTOCOL_CORE_IE_TIME_H

// Controller dates: 8 bytes of two BCD digits each, in local time, to and from seconds
// since the epoch. S7 (DATE_AND_TIME) bytes: year, month, day, hour, minute, second,
// two digits of milliseconds, the third digit with the weekday. Modbus bytes:
// hundredths, second, minute, hour, day, month, year, century.
//
// A year byte 90..99 is 19yy, any other 20yy: the encodings hold 1990-01-01 to
// 2089-12-31. Reading: a byte that is no BCD digit or a field outside its calendar
// range (month 0 or 13, February 30, hour 24 ...) is no date and reads as 0, the Unix
// epoch, as all zero bytes do; nothing is rolled into another date, and the weekday
// and the Modbus century byte are not read. Writing: 0 is written as all zero bytes,
// so an empty date round-trips; any other time outside the years the encoding holds
// is refused (-1, the bytes zeroed). Fractions and the weekday are written as 0.
//
// Both directions use the thread-safe local-time conversions; daylight saving time
// is left to the system. Nothing here throws.

#include <cstdint>

namespace Vexlor::Protocol {

constexpr int IE_FIRST_DATE_YEAR = 1990;
constexpr int IE_LAST_DATE_YEAR = 2089;

// Whether a BCD controller date can hold the whole seconds `epoch`: 0 (the empty date),
// or a local time in the years 1990 to 2089.
bool IeDateEncodable(int64_t epoch);

// Seconds since the epoch, with the milliseconds of bytes 6 and 7; 0 for no date.
double IeRfcGetTime(const uint8_t dt[8]);
// Writes epoch as an S7 date; 0, or -1 when the encoding cannot hold it (dt zeroed).
int IeRfcSetTime(uint8_t dt[8], int64_t epoch);

// Seconds since the epoch, with the hundredths of byte 0; 0 for no date.
double IeMdbGetTime(const uint8_t dt[8]);
// Writes epoch as a Modbus date, byte 7 0x20 (all zero for 0); 0, or -1 when the
// encoding cannot hold it (dt zeroed).
int IeMdbSetTime(uint8_t dt[8], int64_t epoch);

}  // namespace Vexlor::Protocol

#endif
