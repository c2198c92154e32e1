#include "ErrorTranslation.h"

#include <pybind11/pybind11.h>
#include <vexlor/interface/utility/VexlorException.h>

#include "RegisterValue.h"

namespace py = pybind11;

namespace VexlorPython {

namespace {

void raiseError(const Vexlor::VexlorException& ex) {
    // Looked up on each error: a reference kept in a static would outlive the interpreter.
    const py::object errorType = py::module_::import("vexlor._error").attr("Error");
    // A message may quote a controller's text, which need not be UTF-8.
    const py::object error =
        errorType(static_cast<int>(ex.getCode()), static_cast<int>(ex.getCategory()),
                  RegisterValue::textOf(ex.getMessage()));
    PyErr_SetObject(errorType.ptr(), error.ptr());
}

}  // namespace

void ErrorTranslation::install() {
    py::register_exception_translator([](std::exception_ptr thrown) {
        if (!thrown) return;
        try {
            std::rethrow_exception(thrown);
        } catch (const Vexlor::VexlorException& ex) {
            raiseError(ex);
        }
    });
}

void ErrorTranslation::checkResult(int32_t result, const std::string& detail) {
    if (result == 0) return;
    const bool known = result >= Vexlor::XML_FILE_NOT_WELLFORMED && result < Vexlor::UNKNOWN_ERROR;
    const auto code = known ? static_cast<Vexlor::ErrorCode>(result) : Vexlor::UNKNOWN_ERROR;
    // The library's own exception fills in the category and the code's text.
    throw Vexlor::VexlorException(VEXLOR_HERE, code, detail);
}

}  // namespace VexlorPython
