#ifndef VEXLOR_PROTOCOL_CORE_IE_ERROR_H
#define VEXLOR_PROTOCOL_CORE_IE_ERROR_H

namespace Vexlor::Protocol {

// What the plain-function controller layer (the Ie* functions) returns: 0, a channel, or
// one of these negative numbers. The numbers are fixed: callers and the tool print them.
enum IeError : int {
    IE_OK = 0,
    IE_SYSTEM_ERROR = -1,
    IE_BAD_PARAMETER = -2,
    IE_CONNECTION_FAILED = -3,        // any failure to open or prove a channel
    IE_DISCONNECTION_REQUESTED = -4,  // also: a channel outside the table
    IE_TIMEOUT = -5,                  // connect, send or receive took too long
    IE_COMMUNICATION_BROKEN = -6,     // a transfer failed; the next one connects again
    IE_FRAME_ERROR = -7,
    IE_DEFERRED_OVERFLOW = -100,
    IE_DEFERRED_EMPTY = -101,
    IE_MONITORING_LIMIT = -102,
    IE_NO_PING_REPLY = -103,
    IE_PLC_NOT_CONFIGURED = -104,
    IE_BLOCK_TOO_LARGE = -105,
    IE_HOSTNAME_UNKNOWN = -106,
    IE_CHANNEL_TABLE_FULL = -107,  // every channel the limit allows is taken
    IE_PLC_EQUIPMENT_UNKNOWN = -200,
    IE_PLC_BUFFER_OVERFLOW = -201,
    IE_PLC_ACCESS_VIOLATION = -202,
    IE_PLC_BAD_MONITORING = -203,
    IE_PLC_MONITORING_ALLOCATION = -204,
    IE_PLC_MONITORING_RELEASE = -205,
    IE_PLC_DATE_SETTING = -206,
    IE_PLC_KEEP_ALIVE = -207,
};

// The text of a number: "No error" for 0, "Unknown IE error" for one outside the table.
const char* ie_strerror(int err) noexcept;

// Whether the link is worth opening again after this result: disconnection requested,
// time-out, broken communication.
bool ie_link_lost(int err) noexcept;

}  // namespace Vexlor::Protocol

#endif
