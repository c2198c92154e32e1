#ifndef VEXLOR_PROTOCOL_MODBUS_MB_ERROR_H
#define VEXLOR_PROTOCOL_MODBUS_MB_ERROR_H

namespace Vexlor::Protocol {

// What the transport and master levels of the Modbus/TCP client layer return besides
// counts and channel numbers; nothing in them throws. Callers see them as the IeError
// numbers of iemdb.h, whose texts IeGetErrorMessage gives.
enum MbError : int {
    MB_OK = 0,
    MB_FAILED = -1,           // no table, a bad argument, no connection, a broken frame
    MB_TABLE_FULL = -2,       // the channel table may not grow: its limit is reached
    MB_TRANSFER_FAILED = -3,  // a refused or unanswered request, or a reply that does not match
};

}  // namespace Vexlor::Protocol

#endif
