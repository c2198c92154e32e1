#ifndef VEXLOR_PYTHON_TRANSFER_H
#define VEXLOR_PYTHON_TRANSFER_H

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "ErrorTranslation.h"

namespace Vexlor {
class PLC;
}

namespace VexlorPython {

// A call that talks to a controller, run without the GIL so that other Python threads
// go on meanwhile; with strict, a failed result raises instead of being returned.
class Transfer {
public:
    template <typename Call>
    static int32_t run(Vexlor::PLC& plc, const char* verb, const std::string& block, bool strict,
                       Call&& call) {
        int32_t result = 0;
        {
            pybind11::gil_scoped_release release;
            result = call();
        }
        if (strict && result != 0)
            ErrorTranslation::checkResult(result, describe(plc, verb, block));
        return result;
    }

    // Why the controller's last opening or transfer failed; empty when nothing failed or
    // the controller is not enabled.
    static std::string failureReason(Vexlor::PLC& plc);
    // "recv Acq on plc-s7-1 (127.0.0.11)", and why the connection last failed if it did.
    static std::string describe(Vexlor::PLC& plc, const char* verb, const std::string& block);
};

}  // namespace VexlorPython

#endif
