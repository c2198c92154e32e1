// vexlor.Device and vexlor.Register.
#include <pybind11/stl.h>
#include <vexlor/vexlor.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Bindings.h"
#include "RegisterValue.h"
#include "Transfer.h"

namespace py = pybind11;

namespace VexlorPython {

namespace {

using Vexlor::Device;
using Vexlor::Register;

// Splits on any run of whitespace, so no empty names arise and an empty list gives an empty
// vector. The list is read and split again on each call.
std::vector<std::string> registerNames(const Device& device) {
    std::istringstream in(device.getRegisterList());
    std::vector<std::string> names;
    for (std::string name; in >> name;) names.push_back(name);
    return names;
}

// Returns handles around the library's own register pointers; no register is copied.
std::vector<RegisterHandle> registersOf(const DeviceHandle& handle, const std::string& block) {
    const Device& device = handle.get();
    std::vector<RegisterHandle> registers;
    // The empty string is the Python default of the block argument, so it means all registers and
    // is never looked up as a block name.
    if (!block.empty()) {
        for (Register* reg : device.getRegisterCollection(block)) registers.emplace_back(reg);
        return registers;
    }
    for (const std::string& name : registerNames(device))
        registers.emplace_back(device.getRegister(name));
    return registers;
}

// The received values of a block's registers by name.
py::dict valuesOf(const DeviceHandle& device, const std::string& block) {
    py::dict values;
    // Registers without input access are left out, so the dict can have fewer entries than the
    // block has registers.
    for (const Register* reg : device->getRegisterCollection(block))
        if (reg->hasInputAccess()) values[py::str(reg->getName())] = RegisterValue::received(*reg);
    return values;
}

// Without a tz argument, fromtimestamp gives a naive datetime in the machine's local zone. The
// import is cheap to repeat, as Python caches loaded modules, but like any Python call it needs
// the GIL.
py::object dateOf(const timeval& tv) {
    // 10 s and 500000 us give 10.5. A double still resolves present-day epochs to better than a
    // microsecond.
    const double seconds = static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
    return py::module_::import("datetime").attr("datetime").attr("fromtimestamp")(seconds);
}

// Python makes a class with __eq__ but no __hash__ unhashable, so both are defined. The hash comes
// from the wrapped object's address, so two handles to one device hash alike; operator== must keep
// to the same identity, or sets and dict keys break.
void bindDeviceClass(py::module_& m) {
    py::class_<DeviceHandle> c(m, "Device",
                               "One instance of a design class on a controller. device[name] is a "
                               "register's received value; device[name] = v sets its value to "
                               "send.");
    // These lambdas run at each access, so Python sees the device's present state and no copy made
    // when the handle was created.
    c.def_property_readonly("label", [](const DeviceHandle& d) { return d->getLabel(); })
        .def_property_readonly("plc", [](const DeviceHandle& d) { return PLCHandle(d->getPLC()); })
        .def_property_readonly("address", [](const DeviceHandle& d) { return d->getAddress(); })
        .def_property_readonly("register_names",
                               [](const DeviceHandle& d) { return registerNames(d.get()); })
        .def("registers", &registersOf, py::arg("block") = "",
             "The registers of one block, or all of them, in file order.")
        .def(
            "get_register",
            [](const DeviceHandle& d, const std::string& name) {
                return RegisterHandle(d->getRegister(name));
            },
            py::arg("name"))
        .def(
            "__getitem__",
            [](const DeviceHandle& d, const std::string& name) {
                // Uses the same conversion as values() and Register.value, so a change to
                // RegisterValue::received shows in all three.
                return RegisterValue::received(*d->getRegister(name));
            },
            py::arg("name"), "The register's received value.")
        .def(
            "__setitem__",
            [](const DeviceHandle& d, const std::string& name, const py::object& value) {
                // Reading and writing an item touch different values: after d[name] = 5, d[name]
                // still gives what was last received, not necessarily 5.
                RegisterValue::assign(*d->getRegister(name), value);
            },
            py::arg("name"), py::arg("value"), "Sets the register's value to send.")
        .def(
            "__contains__",
            [](const DeviceHandle& d, const std::string& name) {
                // Searches the names and does not call getRegister, so an unknown name simply
                // gives False. Without this method, Python's "in" would fall back to calling
                // __getitem__ with 0, 1, 2 and so on, which does not fit its string argument.
                const std::vector<std::string> names = registerNames(d.get());
                return std::find(names.begin(), names.end(), name) != names.end();
            },
            py::arg("name"))
        .def("values", &valuesOf, py::arg("block"),
             "The received values of a block's readable registers, by name.")
        .def(
            "has_block",
            [](const DeviceHandle& d, const std::string& block) { return d->hasBlock(block); },
            py::arg("block"))
        .def("__eq__", &DeviceHandle::operator==)
        .def("__hash__",
             [](const DeviceHandle& d) { return std::hash<const void*>()(d.address()); })
        .def("__repr__", [](const DeviceHandle& d) {
            return "<vexlor.Device " + d->getLabel() + " of " + d->getPLC()->getName() + ">";
        });
    // Adds methods to this same Python class. In pybind11 a method name defined twice becomes an
    // overload, not a replacement, so a name used both there and above would mix the two.
    Transfer::bindBlockCalls(c, "this device");
}

// Properties without setters: assigning to one from Python raises AttributeError. Values to send
// are changed through bindRegisterValues or the device's item assignment.
void bindRegisterMetadata(py::class_<RegisterHandle>& c) {
    c.def_property_readonly("name", [](const RegisterHandle& r) { return r->getName(); })
        .def_property_readonly("block_name",
                               [](const RegisterHandle& r) { return r->getBlockName(); })
        .def_property_readonly("device",
                               [](const RegisterHandle& r) { return DeviceHandle(r->getDevice()); })
        .def_property_readonly("format", [](const RegisterHandle& r) { return r->getFormat(); })
        .def_property_readonly("synchro",
                               [](const RegisterHandle& r) { return r->getSynchroType(); })
        .def_property_readonly("dimension1",
                               [](const RegisterHandle& r) { return r->getDimension1(); })
        .def_property_readonly("dimension2",
                               [](const RegisterHandle& r) { return r->getDimension2(); })
        .def_property_readonly(
            "shape",
            [](const RegisterHandle& r) {
                // The pair arrives in Python as a tuple. It has two entries even for a
                // one-dimensional array: three elements give (3, 1), not (3,).
                return std::make_pair(r->getDimension1(), r->getDimension2());
            },
            "(dimension1, dimension2); (1, 1) for a scalar")
        .def_property_readonly(
            "length", [](const RegisterHandle& r) { return r->getLength(); },
            "string-len of a String register")
        .def_property_readonly("string_capacity",
                               [](const RegisterHandle& r) { return r->getStringCapacity(); })
        .def_property_readonly("address", [](const RegisterHandle& r) { return r->getAddress(); })
        .def_property_readonly("size", [](const RegisterHandle& r) { return r->getSize(); })
        .def_property_readonly("mem_size", [](const RegisterHandle& r) { return r->getMemSize(); })
        .def_property_readonly("has_input_access",
                               [](const RegisterHandle& r) { return r->hasInputAccess(); })
        .def_property_readonly("has_output_access",
                               [](const RegisterHandle& r) { return r->hasOutputAccess(); })
        .def_property_readonly("is_initialized",
                               [](const RegisterHandle& r) { return r->isInitialized(); });
}

// Keeps the two sides of a register apart: value, to_numpy and input_text read what was received,
// while assigning value and reading output_text concern what will be sent.
void bindRegisterValues(py::class_<RegisterHandle>& c) {
    c.def_property(
         "value", [](const RegisterHandle& r) { return RegisterValue::received(r.get()); },
         [](const RegisterHandle& r, const py::object& value) {
             // The handle is const but the register behind it is not, so assigning through a const
             // handle is intended.
             RegisterValue::assign(r.get(), value);
         },
         "Reads the received value; assigning sets the value to send.")
        .def(
            "to_numpy",
            [](const RegisterHandle& r) { return RegisterValue::receivedArray(r.get()); },
            "The received values as a numpy array (needs numpy).")
        .def_property_readonly(
            "timestamp", [](const RegisterHandle& r) { return dateOf(r->getTimeStamp()); },
            "When the last receive brought the value (local time).")
        .def(
            "input_text",
            [](const RegisterHandle& r, uint64_t i, uint64_t j) {
                // The indices default to 0, so a scalar needs no arguments. They are unsigned:
                // pybind11 refuses a negative index with a TypeError before this body runs, so
                // Python's counting from the end does not work here.
                return RegisterValue::textOf(r->getInputValAsString(i, j));
            },
            py::arg("i") = 0, py::arg("j") = 0, "One received element as text.")
        .def(
            "output_text",
            [](const RegisterHandle& r, uint64_t i, uint64_t j) {
                // Reads the value to send, so it can show an assignment that input_text does not.
                return RegisterValue::textOf(r->getOutputValAsString(i, j));
            },
            py::arg("i") = 0, py::arg("j") = 0, "One element to send as text.")
        .def("__eq__", &RegisterHandle::operator==)
        .def("__hash__",
             [](const RegisterHandle& r) { return std::hash<const void*>()(r.address()); })
        .def("__repr__", [](const RegisterHandle& r) {
            // Shows name, format and shape but no value, so printing a register does not read its
            // data. The shape is written 1x1 for a scalar and 3x1 for an array of three.
            return "<vexlor.Register " + r->getName() + " " + r->getFormatAsString() + " " +
                   std::to_string(r->getDimension1()) + "x" + std::to_string(r->getDimension2()) +
                   ">";
        });
}

}  // namespace

// Device methods return RegisterHandle although Register is registered second. This works because
// pybind11 looks up the Python type of a result when the method is called; both classes only have
// to exist by then.
void bindDevice(py::module_& m) {
    bindDeviceClass(m);
    py::class_<RegisterHandle> c(m, "Register",
                                 "One controller variable: metadata from the file, the received "
                                 "values and the values to send.");
    // Both helpers extend the one class object and define different names, so their order does not
    // matter.
    bindRegisterMetadata(c);
    bindRegisterValues(c);
}

}  // namespace VexlorPython
