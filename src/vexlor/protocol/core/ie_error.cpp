/*
 * Turns the error numbers of the controller layer into text and picks out those that mean a lost
 * link. ie_strerror() answers 0 itself and searches a constant table for the rest, while
 * ie_link_lost() compares numbers directly and does not use the table. Neither keeps state.
 */
#include <vexlor/protocol/core/ie_error.h>

namespace Vexlor::Protocol {

namespace {

struct ErrorText {
    IeError error;
    const char* text;
};

// Entries are found by number, not by position, so their order is free and gaps such as the one
// from -7 to -100 do no harm. A new error number needs an entry here, or it reads as unknown.
constexpr ErrorText ERROR_TEXTS[] = {
    {IE_SYSTEM_ERROR, "[RFC lib.] function system error"},
    {IE_BAD_PARAMETER, "[IE/RFC lib.] bad parameter(s) value/format"},
    {IE_CONNECTION_FAILED, "[RFC lib.] PLC connection failed"},
    {IE_DISCONNECTION_REQUESTED, "[RFC lib.] PLC disconnection requested"},
    {IE_TIMEOUT, "[RFC lib.] communication (connect/send/recv) timeout occurred"},
    {IE_COMMUNICATION_BROKEN, "[RFC lib.] PLC communication broken"},
    {IE_FRAME_ERROR, "[RFC lib.] PLC data frame error"},
    {IE_DEFERRED_OVERFLOW, "[IE lib.] deferred commands buffer overflow"},
    {IE_DEFERRED_EMPTY, "[IE lib.] deferred replies empty"},
    {IE_BLOCK_TOO_LARGE, "[IE lib.] block size exceed PLC memory allocation"},
    {IE_MONITORING_LIMIT, "[IE lib.] monitoring descriptor out of limit"},
    {IE_NO_PING_REPLY, "[IE lib.] PLC does not reply to ping"},
    {IE_HOSTNAME_UNKNOWN, "[IE lib.] PLC hostname unknown"},
    {IE_PLC_NOT_CONFIGURED, "[IE lib.] pair PLC/FEC not found in the config. file"},
    {IE_CHANNEL_TABLE_FULL, "[IE lib.] Modbus channel table full"},
    {IE_PLC_EQUIPMENT_UNKNOWN, "[PLC] equipment id (devclass+eqp) unknown"},
    {IE_PLC_BUFFER_OVERFLOW, "[PLC] get data buffer overflow"},
    {IE_PLC_ACCESS_VIOLATION, "[PLC] DB unknown or get/set access violation"},
    {IE_PLC_BAD_MONITORING, "[PLC] bad monitoring descriptor or already used"},
    {IE_PLC_MONITORING_ALLOCATION, "[PLC] monitoring record allocation failed"},
    {IE_PLC_MONITORING_RELEASE, "[PLC] monitoring record unallocation failed"},
    {IE_PLC_DATE_SETTING, "[PLC] PLC date and time setting failed"},
    {IE_PLC_KEEP_ALIVE, "[PLC] PLC keep-alive transactions failed"},
};

}  // namespace

// The text is a string literal: it stays valid and must not be freed. For example, -5 finds the
// time-out entry, while -8 matches none and falls through to the last line.
const char* ie_strerror(int err) noexcept {
    if (err == IE_OK) return "No error";
    for (const ErrorText& entry : ERROR_TEXTS) {
        if (entry.error == err) return entry.text;
    }
    return "Unknown IE error";
}

// A failed connect (-3) and a frame error (-7) give false.
bool ie_link_lost(int err) noexcept {
    return err == IE_DISCONNECTION_REQUESTED || err == IE_TIMEOUT || err == IE_COMMUNICATION_BROKEN;
}

}  // namespace Vexlor::Protocol
