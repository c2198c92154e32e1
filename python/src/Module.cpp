// The compiled part of the Python package vexlor.
#include <pybind11/pybind11.h>
#include <vexlor/interface/core/VexlorService.h>

#include "Bindings.h"
#include "ErrorTranslation.h"

PYBIND11_MODULE(_vexlor, m) {
    m.doc() = "Bindings of the Vexlor client library; use the package vexlor.";
    m.attr("__version__") = Vexlor::Service::getSemverMajor() + "." +
                            Vexlor::Service::getSemverMinor() + "." +
                            Vexlor::Service::getSemverPatch();
    VexlorPython::ErrorTranslation::install();
    VexlorPython::bindTypes(m);
    VexlorPython::bindService(m);
    // pybind11 converts a default argument to Python while the method is being defined, so the
    // type behind connect's mode default must be registered before bindPLC runs.
    VexlorPython::bindPLC(m);
    VexlorPython::bindDevice(m);
}
