// vexlor.PLC: one controller.
#include <pybind11/stl.h>
#include <vexlor/vexlor.h>

#include <string>
#include <vector>

#include "Bindings.h"
#include "Transfer.h"

namespace py = pybind11;

namespace VexlorPython {

namespace {

using Vexlor::PLC;

// Builds a new vector on each call, in the iteration order of the device map. The handles are made
// from raw pointers, so ownership stays with the map's entries.
std::vector<DeviceHandle> devicesOf(const PLCHandle& plc) {
    std::vector<DeviceHandle> devices;
    for (const auto& entry : plc->getDeviceMap()) devices.emplace_back(entry.second.get());
    return devices;
}

// Compares the map's keys rather than calling getDevice, which raises for an unknown label; a
// membership test has to answer false there.
bool holdsDevice(const PLCHandle& plc, const std::string& label) {
    for (const auto& entry : plc->getDeviceMap())
        if (entry.first == label) return true;
    return false;
}

// One S7 diagnostics request; a failed one raises, as there is no record to return.
template <typename Record>
Record diagnose(const PLCHandle& handle, const char* what, int32_t (PLC::*request)(Record&)) {
    Record record;
    // Record is deduced from the member pointer: passing &PLC::recvUnitCode alone fixes the type
    // that is filled and returned. The lambda hands the request's result code to Transfer::run and
    // fills record by reference, so record may be read only after run has returned.
    Transfer::run(handle, what, "", true, [&](PLC& plc) { return (plc.*request)(record); });
    return record;
}

// The priority calls report failures as a std::string.
template <typename Call>
auto withPriority(Call&& call) {
    // A std::string is not an exception class that the registered translator catches, and pybind11
    // would report it as an unknown exception without its text. Rethrown as a VexlorException it
    // reaches Python as vexlor.Error. The auto return type also covers calls that return nothing,
    // such as the priority setter.
    try {
        return call();
    } catch (const std::string& failure) {
        // The string carries no error code, so the general one stands in and the text goes along
        // as the detail.
        throw Vexlor::VexlorException(VEXLOR_HERE, Vexlor::UNEXPECTED_ERROR, failure);
    }
}

// Read-only properties that ask the library anew on each access. Python requires objects that
// compare equal to hash equal; as __hash__ uses address(), PLCHandle::operator== must not treat
// handles with different addresses as equal, or sets and dicts would hold the same controller
// twice.
void bindIdentity(py::class_<PLCHandle>& c) {
    c.def_property_readonly("name", [](const PLCHandle& p) { return p->getName(); })
        .def_property_readonly("ip_address", [](const PLCHandle& p) { return p->getIPAddress(); })
        .def_property_readonly("port", [](const PLCHandle& p) { return p->getPort(); })
        .def_property_readonly("domain", [](const PLCHandle& p) { return p->getDomain(); })
        .def_property_readonly("brand", [](const PLCHandle& p) { return p->getBrand(); })
        .def_property_readonly("model", [](const PLCHandle& p) { return p->getModel(); })
        .def_property_readonly("system", [](const PLCHandle& p) { return p->getSystem(); })
        .def_property_readonly("protocol_mode",
                               [](const PLCHandle& p) { return p->getProtocolMode(); })
        .def_property_readonly("protocol_type",
                               [](const PLCHandle& p) { return p->getProtocolType(); })
        .def_property_readonly("base_address",
                               [](const PLCHandle& p) { return p->getBaseAddress(); })
        .def_property_readonly("local_release",
                               [](const PLCHandle& p) { return p->getLocalRelease(); })
        .def_property_readonly("local_owner", [](const PLCHandle& p) { return p->getLocalOwner(); })
        .def_property_readonly("local_date", [](const PLCHandle& p) { return p->getLocalDate(); })
        .def_property_readonly("local_checksum",
                               [](const PLCHandle& p) { return p->getLocalChecksum(); })
        .def_property_readonly("parameter_file",
                               [](const PLCHandle& p) { return p->getParamsFileName(); })
        .def_property_readonly("cluster",
                               [](const PLCHandle& p) { return ClusterHandle(p->getCluster()); })
        .def_property_readonly(
            "classes", [](const PLCHandle& p) { return p->getClassCollection(); },
            "The design classes of the parameter file, their devices and "
            "blocks.")
        .def("__eq__", &PLCHandle::operator==)
        .def("__hash__", [](const PLCHandle& p) { return std::hash<const void*>()(p.address()); })
        .def("__repr__", [](const PLCHandle& p) {
            return "<vexlor.PLC " + p->getName() + " " + p->getIPAddress() + ">";
        });
}

// __iter__ is needed beside __getitem__: without it Python would try the indexes 0, 1, 2 and so
// on, while __getitem__ takes labels only. It iterates over a list made at that moment. __len__
// also decides truth testing: unless a __bool__ is defined, a PLC without devices counts as false.
void bindDevices(py::class_<PLCHandle>& c) {
    c.def_property_readonly("devices", &devicesOf, "The devices in file order.")
        .def_property_readonly("device_labels",
                               [](const PLCHandle& p) { return p->getDeviceList(); })
        .def(
            "get_device",
            [](const PLCHandle& p, const std::string& label) {
                return DeviceHandle(p->getDevice(label));
            },
            py::arg("label"), "The device of that label (PARAM_UNKNOWN_DEVICE_NAME otherwise).")
        .def(
            "__getitem__",
            [](const PLCHandle& p, const std::string& label) {
                // Same lookup as get_device, so an unknown label raises vexlor.Error with the
                // library's code, not the error a dict would raise.
                return DeviceHandle(p->getDevice(label));
            },
            py::arg("label"))
        .def("__contains__", &holdsDevice, py::arg("label"))
        .def("__len__", [](const PLCHandle& p) { return p->getDeviceMap().size(); })
        .def(
            "__iter__", [](const PLCHandle& p) { return py::iter(py::cast(devicesOf(p))); },
            "The devices in file order.");
}

// __enter__ only returns the handle and opens nothing; a with block still needs its own call of
// connect, while leaving it always asks for a disconnect.
void bindConnection(py::class_<PLCHandle>& c) {
    c.def(
         "connect",
         [](const PLCHandle& p, Vexlor::SynchroMode mode, bool now, bool checksum) {
             // pybind11 has already turned the arguments into plain C++ values here. Keep it so:
             // code run without the GIL must not touch Python objects.
             Transfer::withoutGil(p, [&](PLC& plc) { plc.connect(mode, now, checksum); });
         },
         py::arg("mode") = Vexlor::MASTER_SYNCHRO, py::arg("now") = true,
         py::arg("checksum") = true,
         "Enables the connection; with now, opens it, synchronizes as mode says and, with "
         "checksum, compares the controller's checksum with the file's "
         "(CONFIG_CLIENT_PLC_NOT_CONSISTENT).")
        .def(
            "disconnect",
            [](const PLCHandle& p) { Transfer::withoutGil(p, [](PLC& plc) { plc.disconnect(); }); })
        .def("is_enabled", [](const PLCHandle& p) { return p->isEnabled(); })
        .def(
            "is_connected",
            [](const PLCHandle& p, bool connectNow) {
                // Goes through withoutGil, unlike is_enabled, because with connectNow the call may
                // have to open the link and wait for it.
                return Transfer::withoutGil(p,
                                            [&](PLC& plc) { return plc.isConnected(connectNow); });
            },
            py::arg("connect_now") = false,
            "Whether the link is open; with connect_now, tries to open it first.")
        .def_property_readonly(
            "failure_reason", [](const PLCHandle& p) { return Transfer::failureReason(p.get()); },
            "Why the last opening or transfer failed, as the engine or the system said it.")
        .def("__enter__", [](const PLCHandle& p) { return p; })
        .def(
            "__exit__",
            [](const PLCHandle& p, const py::args&) {
                // Runs after a normal end and after an exception alike; the three values Python
                // passes about the exception are accepted as args and ignored.
                Transfer::withoutGil(p, [](PLC& plc) { plc.disconnect(); });
                // False tells Python not to swallow an exception raised inside the with block.
                return false;
            },
            "Disconnects.");
}

// Read and write attributes of a block are set and reset separately. The numbers are converted to
// uint64_t before a lambda runs, so a negative or too large int gives a TypeError and the library
// is not called.
void bindTransfers(py::class_<PLCHandle>& c) {
    Transfer::bindBlockCalls(c, "every device");
    c.def(
         "set_read_block_attributes",
         [](const PLCHandle& p, const std::string& block, uint64_t address, uint64_t offset,
            uint64_t size) { p->setReadBlockAttributes(block, address, offset, size); },
         py::arg("block"), py::arg("address"), py::arg("offset"), py::arg("size"))
        .def(
            "reset_read_block_attributes",
            [](const PLCHandle& p, const std::string& block) {
                p->resetReadBlockAttributes(block);
            },
            py::arg("block"))
        .def(
            "set_write_block_attributes",
            [](const PLCHandle& p, const std::string& block, uint64_t address, uint64_t offset,
               uint64_t size) { p->setWriteBlockAttributes(block, address, offset, size); },
            py::arg("block"), py::arg("address"), py::arg("offset"), py::arg("size"))
        .def(
            "reset_write_block_attributes",
            [](const PLCHandle& p, const std::string& block) {
                p->resetWriteBlockAttributes(block);
            },
            py::arg("block"));
}

void bindDiagnostics(py::class_<PLCHandle>& c) {
    c.def("unit_code",
          [](const PLCHandle& p) { return diagnose(p, "unit code", &PLC::recvUnitCode); })
        .def("unit_status",
             [](const PLCHandle& p) { return diagnose(p, "unit status", &PLC::recvUnitStatus); })
        .def("cpu_info",
             [](const PLCHandle& p) { return diagnose(p, "CPU info", &PLC::recvCPUInfo); })
        .def("cp_info", [](const PLCHandle& p) { return diagnose(p, "CP info", &PLC::recvCPInfo); })
        .def_property(
            "thread_priority",
            [](const PLCHandle& p) { return withPriority([&] { return p->getThreadPriority(); }); },
            [](const PLCHandle& p, uint32_t rtprio) {
                withPriority([&] { p->setThreadPriority(rtprio); });
            },
            "Real-time priority of the controller's worker thread.")
        .def_property(
            "modbus_transactions", [](const PLCHandle& p) { return p->getModbusTransactions(); },
            [](const PLCHandle& p, int transactions) { p->setModbusTransactions(transactions); },
            "Modbus transactions in flight on this controller's link, 1 to 16 (0: the "
            "design's); read when the link opens.");
}

}  // namespace

void bindPLC(py::module_& m) {
    // No constructor is bound here, so scripts get a PLC from other calls. Types that are only
    // returned, such as DeviceHandle, are looked up when a call returns and may be registered
    // later than this class.
    py::class_<PLCHandle> c(m, "PLC",
                            "One controller, built from its parameter file: identity, devices, "
                            "blocks, connection. A with block disconnects at its end.");
    // The helpers add their members to the one class object c, so it has to exist before the first
    // of them runs.
    bindIdentity(c);
    bindDevices(c);
    bindConnection(c);
    bindTransfers(c);
    bindDiagnostics(c);
}

}  // namespace VexlorPython
