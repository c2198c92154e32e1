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

// Why the last request of a node failed, for the words of the layers above.
enum class MbCause {
    None,
    Malformed,         // a reply that breaks the rules: header, ids, function, counts, length
    Exception,         // the server refused the request with an exception reply
    Closed,            // the server closed the connection
    ConnectTimeout,    // the connection did not open within its time-out
    OpeningDeadline,   // the whole opening (connection and probe) passed its deadline
    ReplyTimeout,      // no reply within the reply time-out
    TransferDeadline,  // the whole transfer's deadline passed first
    Lost,              // the system gave the connection up (keep-alive, retransmissions)
    System,            // another failure of a system call (refused, reset, no route)
};

struct MbFailure {
    MbCause cause = MbCause::None;
    int sysError = 0;   // the system's error number of a System failure
    int exception = 0;  // the server's exception code of an Exception, 0 to 255
    int written = 0;    // of a write: the bytes its answered requests carried
};

}  // namespace Vexlor::Protocol

#endif
