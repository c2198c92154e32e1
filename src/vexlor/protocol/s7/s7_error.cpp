/*
 * Turns the layer's result codes and a controller's error codes into fixed English texts, and
 * tells which results leave the link usable. Each text is a string literal, so callers may keep
 * the pointer and need not free it; an unlisted code still gets a text, not null.
 */
#include <vexlor/protocol/s7/s7_error.h>

namespace Vexlor {

const char* s7_strerror(S7Error err) noexcept {
    switch (err) {
        case S7_OK:
            return "no error";
        case S7_CONNECT_FAILED:
            return "TCP connection failed";
        case S7_ISO_REFUSED:
            return "ISO connection refused (rack or slot)";
        case S7_NO_REPLY:
            return "no reply in time";
        case S7_LINK_LOST:
            return "connection lost";
        case S7_MALFORMED:
            return "malformed reply";
        case S7_BAD_PDU_SIZE:
            return "negotiated PDU size outside 240..960 bytes";
        case S7_CPU_REFUSED:
            return "refused by the CPU";
        case S7_SZL_TOO_LONG:
            return "SZL sequence too long";
        case S7_NOT_CONNECTED:
            return "not connected";
        case S7_BAD_REQUEST:
            return "request out of range";
    }
    // Reached by values outside the enum; with no default label, compilers can warn when a new
    // enumerator has no case.
    return "unknown S7 error";
}

// Names the results that keep the link, so a code added to S7Error counts as link-ending until it
// is listed here.
bool s7_keeps_link(S7Error err) noexcept {
    return err == S7_OK || err == S7_CPU_REFUSED || err == S7_BAD_REQUEST;
}

// Item codes are one byte widened to 16 bits, so 0x0A from an item arrives as 0x000A, while header
// codes use both bytes; one switch serves both.
const char* s7_cpu_error_text(uint16_t code) noexcept {
    switch (code) {
        case 0x0005:
            return "CPU : Address out of range";
        case 0x0006:
            return "CPU : Invalid Transport size";
        case 0x0007:
            return "CPU : Data size mismatch";
        case 0x000A:
        case 0xD209:
            return "CPU : Item not available";
        case 0x8500:
            return "CPU : total data exceeds the PDU size";
        case 0xDC01:
            return "CPU : Invalid value supplied";
        case 0x8104:
            return "CPU : Function not available";
        case 0xD241:
            return "CPU : Function not authorized for current protection level";
        case 0xD602:
            return "CPU : Invalid password";
        case 0xD604:
        case 0xD605:
            return "CPU : No password to set or clear";
        default:
            return "CLI : function refused by CPU (Unknown error)";
    }
}

}  // namespace Vexlor
