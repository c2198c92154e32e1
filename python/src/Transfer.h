#ifndef VEXLOR_PYTHON_TRANSFER_H
#define VEXLOR_PYTHON_TRANSFER_H

#include <pybind11/pybind11.h>

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "ErrorTranslation.h"
#include "ServiceLifetime.h"

namespace Vexlor {
class Device;
class PLC;
}  // namespace Vexlor

namespace VexlorPython {

// Calls that wait (transfers, connects, diagnostics, a controller's building with its
// name resolution) run without the GIL, so that other Python threads go on meanwhile,
// and inside ServiceLifetime's use.
class Transfer {
public:
    // call(object) on the handle's object; its result must not be a Python object.
    template <typename T, typename Call>
    static auto withoutGil(const Handle<T>& handle, Call&& call) {
        pybind11::gil_scoped_release release;
        // Released before the GIL is taken again (declared after it).
        const std::shared_lock<std::shared_mutex> use(ServiceLifetime::inUse());
        return call(handle.get());
    }

    // A transfer's result; with strict, a failure raises instead, naming the transfer,
    // the controller and why its connection last failed. A controller that is not
    // connected transfers nothing and returns 0: strict raises the not-connected code.
    template <typename T, typename Call>
    static int32_t run(const Handle<T>& handle, const char* verb, const std::string& block,
                       bool strict, Call&& call) {
        std::string failure;
        int32_t refused = 0;
        const int32_t result = withoutGil(handle, [&](T& object) {
            const int32_t code = call(object);
            if (!strict) return code;
            Vexlor::PLC& plc = plcOf(object);
            refused = code != 0 ? code : notConnectedCode(plc);
            if (refused != 0) failure = describe(plc, verb, block);
            return code;
        });
        if (refused != 0) ErrorTranslation::checkResult(refused, failure);
        return result;
    }

    // send(block, strict), recv(block, strict) and copy_in_to_out(block) of a PLC (every
    // device) or of a Device (that one): whose says which, for the docstrings.
    template <typename T>
    static void bindBlockCalls(pybind11::class_<Handle<T>>& c, const std::string& whose) {
        namespace py = pybind11;
        const std::string result = "; 0 or the failure's code, which strict raises.";
        c.def(
             "send",
             [](const Handle<T>& h, const std::string& block, bool strict) {
                 return run(h, "send", block, strict, [&](T& o) { return o.send(block); });
             },
             py::arg("block"), py::arg("strict") = false,
             ("Sends the block of " + whose + result).c_str())
            .def(
                "recv",
                [](const Handle<T>& h, const std::string& block, bool strict) {
                    return run(h, "recv", block, strict, [&](T& o) { return o.recv(block); });
                },
                py::arg("block"), py::arg("strict") = false,
                ("Receives the block of " + whose + result).c_str())
            .def(
                "copy_in_to_out",
                [](const Handle<T>& h, const std::string& block) { h->copyInToOut(block); },
                py::arg("block"),
                ("Copies the received values of the block into the values to send, for " + whose +
                 ".")
                    .c_str());
    }

    // Why the controller's last opening or transfer failed; empty when nothing failed or
    // the controller is not enabled.
    static std::string failureReason(Vexlor::PLC& plc);
    // COMM_NOT_CONNECTED_YET for a controller whose link is not enabled, else 0.
    static int32_t notConnectedCode(const Vexlor::PLC& plc) noexcept;
    // "recv Acq on plc-s7-1 (127.0.0.11)", and why the connection last failed if it did.
    static std::string describe(Vexlor::PLC& plc, const char* verb, const std::string& block);

private:
    static Vexlor::PLC& plcOf(Vexlor::PLC& plc) noexcept { return plc; }
    static Vexlor::PLC& plcOf(Vexlor::Device& device) noexcept;
};

}  // namespace VexlorPython

#endif
