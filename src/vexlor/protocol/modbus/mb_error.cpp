/*
 * Maps each MbError code to a fixed text; the results are string literals, so callers may keep the
 * pointer and must not free it.
 */
#include <vexlor/protocol/modbus/mb_error.h>

namespace Vexlor::Protocol {

const char* mb_strerror(int err) noexcept {
    switch (err) {
        case MB_OK:
            return "no error";
        case MB_FAILED:
            return "Modbus channel failure";
        case MB_TABLE_FULL:
            return "Modbus channel table full";
        case MB_TRANSFER_FAILED:
            return "Modbus transfer failed";
        default:
            return "unknown Modbus error";
    }
}

}  // namespace Vexlor::Protocol
