// The enumerations, the settings and the plain records of the module.
#include <pybind11/stl.h>
#include <vexlor/vexlor.h>

#include <tuple>

#include "Bindings.h"

namespace py = pybind11;

namespace VexlorPython {

namespace {

void bindEnumerations(py::module_& m) {
    // The numbers behind the names come from the library's own enumerators, here and in the
    // enumerations below, so a renumbering there needs no change here. A new enumerator does need
    // its line: pybind11 does not find it by itself.
    py::enum_<Vexlor::AccessType>(m, "AccessType", "Direction of a block seen from the client.")
        .value("Output", Vexlor::Output, "written to the controller")
        .value("Input", Vexlor::Input, "read from the controller")
        .value("InOut", Vexlor::InOut, "both");
    py::enum_<Vexlor::SynchroType>(m, "SynchroType", "Which side owns a retentive register.")
        .value("Master", Vexlor::Master)
        .value("Slave", Vexlor::Slave)
        .value("No", Vexlor::No);
    // export_values also puts these four names into the module itself, so FULL_SYNCHRO can be
    // reached there as well as through SynchroMode. The other enumerations are reached through
    // their type alone.
    py::enum_<Vexlor::SynchroMode>(m, "SynchroMode",
                                   "What a connection synchronizes whenever it opens.")
        .value("NO_SYNCHRO", Vexlor::NO_SYNCHRO)
        .value("MASTER_SYNCHRO", Vexlor::MASTER_SYNCHRO, "download the blocks of master registers")
        .value("SLAVE_SYNCHRO", Vexlor::SLAVE_SYNCHRO, "upload the blocks of slave registers")
        .value("FULL_SYNCHRO", Vexlor::FULL_SYNCHRO, "both")
        .export_values();
    py::enum_<Vexlor::FormatType>(m, "FormatType", "The format of a register's elements.")
        .value("uInt8", Vexlor::uInt8)
        .value("Int8", Vexlor::Int8)
        .value("uInt16", Vexlor::uInt16)
        .value("Int16", Vexlor::Int16)
        .value("uInt32", Vexlor::uInt32)
        .value("Int32", Vexlor::Int32)
        .value("Float32", Vexlor::Float32)
        .value("Date", Vexlor::Date)
        .value("uInt64", Vexlor::uInt64)
        .value("Int64", Vexlor::Int64)
        .value("Float64", Vexlor::Float64)
        .value("String", Vexlor::String);
    py::enum_<Vexlor::S7Engine>(m, "S7Engine", "Which client speaks S7.")
        .value("Vexlor", Vexlor::S7Engine::Vexlor, "the library's own layer")
        .value("Snap7", Vexlor::S7Engine::Snap7, "Snap7's client, for trusted controllers only");
}

// The numbers of the library's errors by name, from which vexlor.ErrorCode and
// vexlor.ErrorCategory are made as IntEnums.
struct Named {
    // Points at the string literal the macro makes, which lives as long as the program, so nothing
    // has to be copied or freed.
    const char* name;
    // Filled by brace initialization, which refuses narrowing: an error number that did not fit an
    // int would stop the build instead of being cut.
    int value;
};

// One word gives both the text and the number: VEXLOR_PY_NAMED(NO_FAULT) becomes Named {
// "NO_FAULT", Vexlor::NO_FAULT }. The two cannot drift apart, and a misspelled name does not
// compile.
#define VEXLOR_PY_NAMED(name) \
    Named { #name, Vexlor::name }

// Kept by hand: the compiler reports a name the library has dropped, but not one it has gained, so
// a new error code must be added here to be known by name in Python. The order sets only the order
// of the dict made from the table.
const Named errorCodes[] = {
    VEXLOR_PY_NAMED(XML_FILE_NOT_WELLFORMED),
    VEXLOR_PY_NAMED(XML_ELEMENT_NOT_FOUND),
    VEXLOR_PY_NAMED(XML_EXPRESSION_MISMATCH),
    VEXLOR_PY_NAMED(XML_CREATE_XPATH_FAULT),
    VEXLOR_PY_NAMED(XML_EVALUATE_XPATH_FAULT),
    VEXLOR_PY_NAMED(XML_ATTRIBUTE_NOT_FOUND),
    VEXLOR_PY_NAMED(XML_DATA_NOT_CONSISTENT),
    VEXLOR_PY_NAMED(XML_DATA_TYPE_MISMATCH),
    VEXLOR_PY_NAMED(DATA_UNKNOWN_FORMAT_TYPE),
    VEXLOR_PY_NAMED(DATA_UNKNOWN_ACCESS_TYPE),
    VEXLOR_PY_NAMED(DATA_UNKNOWN_SYNCHRO_TYPE),
    VEXLOR_PY_NAMED(DATA_UNKNOWN_PLC_MANUFACTURER),
    VEXLOR_PY_NAMED(DATA_UNKNOWN_PLC_MODEL),
    VEXLOR_PY_NAMED(DATA_UNKNOWN_PLC_SYSTEM),
    VEXLOR_PY_NAMED(DATA_UNKNOWN_PROTOCOL_MODE),
    VEXLOR_PY_NAMED(DATA_READ_ACCESS_TYPE_MISMATCH),
    VEXLOR_PY_NAMED(DATA_WRITE_ACCESS_TYPE_MISMATCH),
    VEXLOR_PY_NAMED(DATA_SYNCHRO_ACCESS_TYPE_MISMATCH),
    VEXLOR_PY_NAMED(DATA_ARRAY_LENGTH_MISMATCH),
    VEXLOR_PY_NAMED(PARAM_INCORRECT_ARGUMENTS),
    VEXLOR_PY_NAMED(PARAM_FILE_NOT_FOUND),
    VEXLOR_PY_NAMED(PARAM_UNKNOWN_BLOCK_NAME),
    VEXLOR_PY_NAMED(PARAM_UNKNOWN_DEVICE_NAME),
    VEXLOR_PY_NAMED(PARAM_UNKNOWN_REGISTER_NAME),
    VEXLOR_PY_NAMED(PARAM_ACCESS_TYPE_MISMATCH),
    VEXLOR_PY_NAMED(PARAM_FORMAT_TYPE_MISMATCH),
    VEXLOR_PY_NAMED(PARAM_ARRAY_DIMENSION_MISMATCH),
    VEXLOR_PY_NAMED(PARAM_NO_TIME_STAMP),
    VEXLOR_PY_NAMED(PARAM_INCORRECT_BLOCK_ADDRESS),
    VEXLOR_PY_NAMED(PARAM_EXCEEDED_BLOCK_SIZE),
    VEXLOR_PY_NAMED(PARAM_UNKNOWN_IP_ADDRESS),
    VEXLOR_PY_NAMED(PARAM_UNKNOWN_PLC_HOSTNAME),
    VEXLOR_PY_NAMED(COMM_CONNECT_FAILURE),
    VEXLOR_PY_NAMED(COMM_RECONNECT_FAILURE),
    VEXLOR_PY_NAMED(COMM_CONNECT_CLOSED),
    VEXLOR_PY_NAMED(COMM_ALREADY_ENABLED),
    VEXLOR_PY_NAMED(COMM_ALREADY_CONNECTED),
    VEXLOR_PY_NAMED(COMM_NOT_CONNECTED_YET),
    VEXLOR_PY_NAMED(COMM_BLOCK_RESIZING_NOT_ALLOWED),
    VEXLOR_PY_NAMED(CONFIG_CLASS_NOT_DEPLOYED),
    VEXLOR_PY_NAMED(CONFIG_CLIENT_PLC_NOT_CONSISTENT),
    VEXLOR_PY_NAMED(CONFIG_CLIENT_PLC_NOT_AVAILABLE),
    VEXLOR_PY_NAMED(DIAG_SLAVE_REGISTER_NOT_INITIALIZED),
    VEXLOR_PY_NAMED(DIAG_PLC_REPORT_NOT_SUPPORTED),
    VEXLOR_PY_NAMED(CNV_INTERNAL_ERROR),
    VEXLOR_PY_NAMED(UNEXPECTED_ERROR),
    VEXLOR_PY_NAMED(UNKNOWN_ERROR),
};

// NO_FAULT is listed beside the real faults, so that the category for no error has a name in
// Python too. As with the codes, a new category has to be added by hand.
const Named errorCategories[] = {
    VEXLOR_PY_NAMED(CLIENT_SYSTEM_FAULT), VEXLOR_PY_NAMED(PLC_SYSTEM_FAULT),
    VEXLOR_PY_NAMED(CNV_SYSTEM_FAULT),    VEXLOR_PY_NAMED(XML_PARSING_FAULT),
    VEXLOR_PY_NAMED(DATA_FAULT),          VEXLOR_PY_NAMED(PARAM_FAULT),
    VEXLOR_PY_NAMED(COMM_FAULT),          VEXLOR_PY_NAMED(CONFIG_FAULT),
    VEXLOR_PY_NAMED(DIAG_FAULT),          VEXLOR_PY_NAMED(NO_FAULT),
    VEXLOR_PY_NAMED(UNKNOWN_FAULT),
};

#undef VEXLOR_PY_NAMED

// Taking the array by reference lets the compiler deduce its length N, so the loop follows the
// table when entries are added. A mere pointer to a table would not compile.
template <size_t N>
py::dict namesOf(const Named (&table)[N]) {
    py::dict names;
    // The name is the key: two names with one number both stay, while a name listed twice would
    // keep only its last number.
    for (const Named& entry : table) names[entry.name] = entry.value;
    return names;
}

// The six records are for reading only. No constructor is bound, so Python gets them from the
// library's calls and cannot make one itself, and assigning to a def_readonly member raises
// AttributeError.
void bindRecords(py::module_& m) {
    py::class_<Vexlor::BlockInfo>(m, "Block",
                                  "A block of a design class as the controller built it.")
        .def_readonly("name", &Vexlor::BlockInfo::name)
        .def_readonly("access", &Vexlor::BlockInfo::accessType,
                      "Input, Output, or InOut for a read-write block")
        .def_readonly("size", &Vexlor::BlockInfo::size)
        .def_readonly("mem_size", &Vexlor::BlockInfo::memSize)
        .def_readonly("address", &Vexlor::BlockInfo::address)
        .def_readonly("buffer_size", &Vexlor::BlockInfo::bufferSize,
                      "bytes of the transfer buffer: every device's copy in block mode")
        .def_readonly("has_master", &Vexlor::BlockInfo::hasMaster)
        .def_readonly("has_slave", &Vexlor::BlockInfo::hasSlave)
        .def("__repr__",
             [](const Vexlor::BlockInfo& b) { return "<vexlor.Block '" + b.name + "'>"; });
    // A standard container among the members goes through pybind11/stl.h, which builds a new
    // Python list at each read. Appending to that list changes neither the record nor the next
    // read, and a loop does better to read it once.
    py::class_<Vexlor::ClassInfo>(m, "DesignClass",
                                  "A design class of the parameter file: devices and blocks.")
        .def_readonly("name", &Vexlor::ClassInfo::name)
        .def_readonly("device_labels", &Vexlor::ClassInfo::deviceLabels)
        .def_readonly("blocks", &Vexlor::ClassInfo::blocks)
        .def("__repr__",
             [](const Vexlor::ClassInfo& c) { return "<vexlor.DesignClass '" + c.name + "'>"; });
    py::class_<Vexlor::UnitCodeType>(m, "UnitCode", "S7 order code and version.")
        .def_readonly("code", &Vexlor::UnitCodeType::code)
        .def_readonly("version", &Vexlor::UnitCodeType::version);
    // The status stays a bare number with no enumeration behind it, so a value without a known
    // meaning still reaches Python unchanged.
    py::class_<Vexlor::UnitStatusType>(m, "UnitStatus", "S7 CPU status.")
        .def_readonly("status", &Vexlor::UnitStatusType::status,
                      "the CPU status number as the controller reports it (8: run)");
    py::class_<Vexlor::CPUInfoType>(m, "CPUInfo", "S7 CPU identification.")
        .def_readonly("module_name", &Vexlor::CPUInfoType::moduleName)
        .def_readonly("module_type_name", &Vexlor::CPUInfoType::moduleTypeName)
        .def_readonly("serial_number", &Vexlor::CPUInfoType::serialNumber)
        .def_readonly("as_name", &Vexlor::CPUInfoType::asName)
        .def_readonly("copyright", &Vexlor::CPUInfoType::copyright);
    py::class_<Vexlor::CPInfoType>(m, "CPInfo", "S7 communication processor limits.")
        .def_readonly("max_pdu_length", &Vexlor::CPInfoType::maxPduLength)
        .def_readonly("max_connections", &Vexlor::CPInfoType::maxConnections)
        .def_readonly("max_mpi_rate", &Vexlor::CPInfoType::maxMPIRate)
        .def_readonly("max_bus_rate", &Vexlor::CPInfoType::maxBusRate);
}

// Gives what setReconnectDelays accepts, None or three numbers, so the property can be copied from
// one configuration to another whichever schedule is in use.
py::object reconnectDelaysOf(const Vexlor::ClusterConfig& config) {
    // Asked first, because None is the only sign of the classic schedule in Python; a tuple would
    // be taken for the doubling one when assigned back.
    if (config.hasClassicReconnectDelays()) return py::none();
    return py::make_tuple(config.getReconnectFirst(), config.getReconnectCap(),
                          config.getReconnectJitter());
}

void setReconnectDelays(Vexlor::ClusterConfig& config, const py::object& delays) {
    // None is a value here, not a missing argument: it goes back to the classic schedule, also
    // after a tuple was set. The return merely ends the function, since the call yields nothing.
    if (delays.is_none()) return config.setClassicReconnectDelays();
    // Needs a sequence of exactly three numbers; integers are accepted as doubles. Anything else
    // raises RuntimeError, because the conversion happens in the body and not while pybind11
    // matches the arguments, and it does so before the configuration is touched.
    const auto [first, cap, jitter] = delays.cast<std::tuple<double, double, double>>();
    // Set in one call, so the three are judged together. By the property's description (1, 30,
    // 0.2) asks for waits of 1, 2, 4, 8, 16 and then 30 s, each varied by up to a fifth.
    config.setReconnectDelays(first, cap, jitter);
}

// The order idle, interval, count is the one setKeepAlive unpacks; the two must change together,
// since three ints in another order would still compile. Python gets a new tuple, so a single
// number is changed by assigning all three.
std::tuple<int, int, int> keepAliveOf(const Vexlor::ClusterConfig& config) {
    return {config.getKeepAliveIdle(), config.getKeepAliveInterval(), config.getKeepAliveCount()};
}

// Here pybind11 converts the argument before the call, so a wrong length or a float among the
// numbers raises TypeError and the function is not entered.
void setKeepAlive(Vexlor::ClusterConfig& config, const std::tuple<int, int, int>& keepAlive) {
    const auto [idle, interval, count] = keepAlive;
    // With (4, 2, 3) an idle link whose peer has vanished is given up after about 4 + 3 * 2 = 10
    // s: 4 s of silence, then three unanswered probes 2 s apart.
    config.setKeepAlive(idle, interval, count);
}

// The properties act on the object Python holds, and Cluster.configuration hands out a copy. So
// cluster.configuration.reply_timeout = 5 changes a temporary that is then lost; take the copy
// into a variable, change it and assign it back to the cluster.
void bindConfig(py::module_& m) {
    using Vexlor::ClusterConfig;
    // With the default constructor bound, a script can also start from the library's defaults
    // instead of a cluster's present settings. Most properties name the library's getter and
    // setter directly; the reconnect and keep-alive ones need the helpers above, as they join
    // several numbers in one value.
    py::class_<ClusterConfig>(m, "ClusterConfig",
                              "Design-wide settings, read by each controller when it first "
                              "obtains its connection. Out-of-range values raise "
                              "PARAM_INCORRECT_ARGUMENTS.")
        .def(py::init<>())
        .def_property("shared_connection", &ClusterConfig::getSharedConnection,
                      &ClusterConfig::setSharedConnection,
                      "controllers of one host share one connection")
        .def_property("connect_timeout", &ClusterConfig::getConnectTimeout,
                      &ClusterConfig::setConnectTimeout, "seconds a TCP connection may take")
        .def_property("reply_timeout", &ClusterConfig::getReplyTimeout,
                      &ClusterConfig::setReplyTimeout, "seconds a reply may take")
        .def_property("transfer_timeout", &ClusterConfig::getTransferTimeout,
                      &ClusterConfig::setTransferTimeout,
                      "seconds one whole transfer may take, however many requests it needs")
        .def_property("reconnect_delays", &reconnectDelaysOf, &setReconnectDelays,
                      "None: the classic schedule (2 s three times, 20 s three times, then "
                      "60 s); or (first, cap, jitter): first seconds, doubling up to cap, "
                      "each varied at random by up to the jitter fraction")
        .def_property("keep_alive", &keepAliveOf, &setKeepAlive,
                      "TCP keep-alive as (idle s, interval s, probes); default (4, 2, 3)")
        .def_property("first_request_last", &ClusterConfig::getFirstRequestLast,
                      &ClusterConfig::setFirstRequestLast,
                      "a block write of several requests sends its first request last")
        .def_property("modbus_transactions", &ClusterConfig::getModbusTransactions,
                      &ClusterConfig::setModbusTransactions,
                      "Modbus transactions kept in flight on a link, 1 (default) to 16")
        .def_property("s7_rack", &ClusterConfig::getS7Rack, &ClusterConfig::setS7Rack,
                      "0 to 7, or -1: the controller model's table")
        .def_property("s7_slot", &ClusterConfig::getS7Slot, &ClusterConfig::setS7Slot,
                      "0 to 31, or -1: the controller model's table")
        .def_property("s7_pdu_size", &ClusterConfig::getS7PduSize, &ClusterConfig::setS7PduSize,
                      "the PDU size asked for, 240 to 960")
        .def_property("s7_engine", &ClusterConfig::getS7Engine, &ClusterConfig::setS7Engine);
}

}  // namespace

void bindTypes(py::module_& m) {
    // First, because pybind11 writes the signatures in its docstrings at registration: a type
    // already registered appears there under its Python name, a later one under its C++ name.
    bindEnumerations(m);
    // Plain dicts from name to number, filled once when the module is loaded. The Python side
    // builds its IntEnums from them, so both attribute names are a contract with it.
    m.attr("_error_codes") = namesOf(errorCodes);
    m.attr("_error_categories") = namesOf(errorCategories);
    bindRecords(m);
    bindConfig(m);
}

}  // namespace VexlorPython
