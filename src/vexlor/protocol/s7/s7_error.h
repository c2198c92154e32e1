#ifndef VEXLOR_PROTOCOL_S7_S7_ERROR_H
#define VEXLOR_PROTOCOL_S7_S7_ERROR_H

#include <cstdint>

namespace Vexlor {

// What the S7 client layer returns; nothing in it throws.
enum S7Error : int {
    S7_OK = 0,
    S7_CONNECT_FAILED,  // no TCP connection (refused, unreachable, no address, time-out)
    S7_ISO_REFUSED,     // the controller refused the ISO connection (rack, slot)
    S7_NO_REPLY,        // the reply did not come in time
    S7_LINK_LOST,       // the controller closed or reset the link
    S7_MALFORMED,       // the reply breaks the protocol or does not answer the request
    S7_BAD_PDU_SIZE,    // the negotiated PDU lies outside 240..960 bytes
    S7_CPU_REFUSED,     // the controller refused the request or its item (a CPU code tells)
    S7_SZL_TOO_LONG,    // an SZL sequence longer than the layer takes
    S7_NOT_CONNECTED,
    S7_BAD_REQUEST,  // the caller asked for something no request can carry
};

const char* s7_strerror(S7Error err) noexcept;

// Whether the link may serve the next request after this result: a controller's
// refusal keeps it, anything malformed, late or lost does not.
bool s7_keeps_link(S7Error err) noexcept;

// The text of a controller's error code: an item return code (0x05, 0x0A, ...) or a
// header error class and code (0x8500, 0xD209, ...), e.g. "CPU : Item not available".
const char* s7_cpu_error_text(uint16_t code) noexcept;

}  // namespace Vexlor

#endif
