#ifndef VEXLOR_PYTHON_BINDINGS_H
#define VEXLOR_PYTHON_BINDINGS_H

#include <pybind11/pybind11.h>

#include "ServiceLifetime.h"

namespace Vexlor {
class Cluster;
class Device;
class PLC;
class Register;
class Service;
}  // namespace Vexlor

namespace VexlorPython {

using ServiceHandle = Handle<Vexlor::Service>;
using ClusterHandle = Handle<Vexlor::Cluster>;
using PLCHandle = Handle<Vexlor::PLC>;
using DeviceHandle = Handle<Vexlor::Device>;
using RegisterHandle = Handle<Vexlor::Register>;

// The parts of the module, in the order the module defines them: the enumerations and
// plain records first, as the classes' signatures name them.
void bindTypes(pybind11::module_& m);
void bindService(pybind11::module_& m);
void bindPLC(pybind11::module_& m);
void bindDevice(pybind11::module_& m);

}  // namespace VexlorPython

#endif
