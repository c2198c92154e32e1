// vexlor.Service and vexlor.Cluster.
#include <pybind11/stl.h>
#include <vexlor/vexlor.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Bindings.h"
#include "Transfer.h"

namespace py = pybind11;

namespace VexlorPython {

namespace {

using Vexlor::Cluster;
using Vexlor::Service;

// Reading with >> skips any run of blanks and stops at the end of the text, so "A  B " gives A and
// B without empty entries, and an empty list gives an empty vector.
std::vector<std::string> words(const std::string& list) {
    std::istringstream in(list);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// The service and the era it belongs to are taken together, under inUse() shared: a
// deletion, which ends the era under it held exclusively, comes wholly before or after.
ServiceHandle instance(const std::string& topics) {
    // Static, so the array stays valid however long its pointer is kept; getInstance gets it in
    // the manner of main's arguments, a count of 1 and the program name.
    static const char* const args[] = {"python"};
    // Waits for a deletion under way without the GIL, which the deletion takes again.
    const py::gil_scoped_release release;
    // Declared after the GIL's release and so destroyed before it: inUse() is let go before the
    // GIL is taken again. In the other order this thread would wait for the GIL while holding
    // inUse(), which only the deletion may do.
    const std::shared_lock<std::shared_mutex> use(ServiceLifetime::inUse());
    Service* service = Service::getInstance(1, args);
    // Empty topics leave the log selection as it is, so a plain instance() does not reset what an
    // earlier call chose. The service exists by now: after an unknown topic the exception leaves
    // it in place, and the next call finds it.
    if (!topics.empty() && !service->setLogTopics(topics))
        throw Vexlor::VexlorException(VEXLOR_HERE, Vexlor::PARAM_INCORRECT_ARGUMENTS,
                                      "unknown log topic in '" + topics +
                                          "' (TRACE, DIAG, ERROR, DEBUG, SETUP, ALLOC, RECV, "
                                          "SEND, COMM, DATA, LOCK)");
    // The handle reads the current era in its constructor, which runs before the locals are
    // destroyed and so still under the shared lock. Pointer and era therefore belong together.
    return ServiceHandle(service);
}

// Waits, without the GIL, for the calls running without it; then ends the era and
// deletes with both held, so that neither a call holding the GIL nor one that takes
// inUse() can meet the service half deleted. The controllers' worker threads, joined
// meanwhile, never need the GIL.
void deleteInstance() {
    // Only declared here and locked in the inner block, so that the exclusive hold outlasts that
    // block and covers both the end of the era and the deletion.
    std::unique_lock<std::shared_mutex> use(ServiceLifetime::inUse(), std::defer_lock);
    {
        // Waiting with the GIL held would stop every Python thread until the longest running
        // transfer had finished.
        const py::gil_scoped_release release;
        // The closing brace takes the GIL back with inUse() already held exclusively. That cannot
        // deadlock: no shared holder is left, and a thread that now wants inUse() has given up the
        // GIL before it waits.
        use.lock();
    }
    // Ended first, so a handle is already refused while the service is being freed, and stays
    // refused if the deletion throws. A handle of era 3 meets era 4 from here on; a service made
    // later hands out era 4.
    ServiceLifetime::end();
    Service::deleteInstance();
}

// A group transfer walks the cluster's controllers: none is added meanwhile. Runs
// without the GIL.
template <typename Call>
int32_t onTheMembers(const ClusterHandle& cluster, Call&& call) {
    // Takes inUse() and checks the handle's era first, then membership(). get_plc takes the two in
    // the same order; a reversed order in one of them could deadlock. Held shared, membership()
    // lets several group transfers run side by side.
    return Transfer::withoutGil(cluster, [&](Cluster& c) {
        const std::shared_lock<std::shared_mutex> members(ServiceLifetime::membership());
        return call(c);
    });
}

// The parameter's type picks the overload: &Cluster::send given here is the one that takes just
// the block, while given to groupResults it is the one that also fills a GroupResults.
int32_t groupTransfer(const ClusterHandle& cluster, const std::string& block,
                      int32_t (Cluster::*transfer)(const std::string&)) {
    return onTheMembers(cluster, [&](Cluster& c) { return (c.*transfer)(block); });
}

// The same with every controller's result: (controller, code) pairs in the order of the
// cluster's controller list.
std::vector<std::pair<PLCHandle, int32_t>> groupResults(
    const ClusterHandle& cluster, const std::string& block,
    int32_t (Cluster::*transfer)(const std::string&, Vexlor::GroupResults&)) {
    // A plain C++ list, filled through the lambda's reference while the GIL is released, when no
    // Python object may be touched.
    Vexlor::GroupResults results;
    // The summary code is dropped on purpose: each controller's own code is in results, so a
    // failure shows up in its pair and raises nothing here.
    onTheMembers(cluster, [&](Cluster& c) { return (c.*transfer)(block, results); });
    std::vector<std::pair<PLCHandle, int32_t>> pairs;
    for (const Vexlor::GroupResult& r : results) pairs.emplace_back(PLCHandle(r.plc), r.result);
    return pairs;
}

std::vector<PLCHandle> plcsOf(const ClusterHandle& cluster) {
    std::vector<PLCHandle> plcs;
    for (const auto& entry : cluster->getPLCMap()) plcs.emplace_back(entry.second.get());
    return plcs;
}

void bindServiceClass(py::module_& m) {
    // Python holds a ServiceHandle by value, so collecting the Python object frees the handle and
    // never the service. With no constructor bound, instance() is the way to obtain one.
    py::class_<ServiceHandle>(m, "Service",
                              "The process's entry to the library, one instance; it owns every "
                              "cluster, controller, device and register.")
        .def_static("instance", &instance, py::arg("log") = "",
                    "The service, made on the first call. log: topics written to standard "
                    "error, e.g. \"ERROR,COMM\".")
        .def_static("delete_instance", &deleteInstance,
                    "Releases the service and everything it owns. Objects obtained before "
                    "raise vexlor.Error when used afterwards.")
        .def(
            "get_cluster",
            [](const ServiceHandle& s, const std::string& className,
               const std::string& classVersion) {
                // Runs with the GIL held throughout, which is enough to keep the deletion out, so
                // inUse() is not needed.
                return ClusterHandle(s->getCluster(className, classVersion));
            },
            py::arg("class_name"), py::arg("class_version"),
            "The cluster of one design (class name and version), made on its first request.")
        .def(
            "set_log_topics",
            [](const ServiceHandle& s, const std::string& topics) {
                // An unknown topic comes back as False here, whereas instance() turns the same
                // result into an exception.
                return s->setLogTopics(topics);
            },
            py::arg("topics"), "Selects the log topics; False for an unknown topic.");
}

void bindClusterClass(py::module_& m) {
    py::class_<ClusterHandle>(m, "Cluster", "The controllers that run one design.")
        .def(
            "get_plc",
            [](const ClusterHandle& c, const std::string& host, const std::string& file) {
                return Transfer::withoutGil(c, [&](Cluster& cluster) {
                    // Exclusive, so it waits for running group transfers to end and holds up new
                    // ones. There is one such mutex for the process: building a controller in one
                    // cluster also waits for the transfers of another.
                    const std::unique_lock<std::shared_mutex> members(
                        ServiceLifetime::membership());
                    // Wrapped while inUse() is still held, so the handle gets the era of the
                    // service that built the controller. A PLCHandle is no Python object yet;
                    // pybind11 converts it once the GIL is back.
                    return PLCHandle(cluster.getPLC(host, file));
                });
            },
            py::arg("host"), py::arg("parameter_file"),
            "The controller at host (name or IPv4 address), built from its parameter file on "
            "its first request; afterwards the same object.")
        .def_property_readonly("plcs", &plcsOf)
        .def_property_readonly("class_name",
                               [](const ClusterHandle& c) { return c->getClassName(); })
        .def_property_readonly("class_version",
                               [](const ClusterHandle& c) { return c->getClassVersion(); })
        .def(
            "block_names",
            [](const ClusterHandle& c, Vexlor::AccessType access) {
                // The library gives the names as one blank-separated text; words makes the list
                // that Python sees.
                return words(c->getBlockList(access));
            },
            py::arg("access"))
        .def_property(
            "configuration", [](const ClusterHandle& c) { return c->getConfiguration(); },
            [](const ClusterHandle& c, const Vexlor::ClusterConfig& config) {
                c->setConfiguration(config);
            },
            "A copy of the design's settings; assign a changed copy before any "
            "controller connects (COMM_ALREADY_ENABLED afterwards).")
        .def(
            "send",
            [](const ClusterHandle& c, const std::string& block) {
                return groupTransfer(c, block, &Cluster::send);
            },
            py::arg("block"),
            "Sends the block on every controller in parallel (their worker threads); 0, or the "
            "code of the first controller's failure.")
        .def(
            "recv",
            [](const ClusterHandle& c, const std::string& block) {
                return groupTransfer(c, block, &Cluster::recv);
            },
            py::arg("block"),
            "Receives the block on every controller in parallel (their worker threads); 0, or "
            "the code of the first controller's failure.")
        .def(
            "send_each",
            [](const ClusterHandle& c, const std::string& block) {
                return groupResults(c, block, &Cluster::send);
            },
            py::arg("block"),
            "Sends the block as send does; every controller's result, as (PLC, code) pairs "
            "in the order of the cluster's controllers. A controller whose link is not open "
            "has COMM_NOT_CONNECTED_YET at once and reopens in the background.")
        .def(
            "recv_each",
            [](const ClusterHandle& c, const std::string& block) {
                return groupResults(c, block, &Cluster::recv);
            },
            py::arg("block"),
            "Receives the block as recv does; every controller's result, as (PLC, code) "
            "pairs in the order of the cluster's controllers.")
        .def(
            "copy_in_to_out",
            [](const ClusterHandle& c, const std::string& block) { c->copyInToOut(block); },
            py::arg("block"))
        .def("__eq__", &ClusterHandle::operator==)
        .def("__hash__",
             [](const ClusterHandle& c) { return std::hash<const void*>()(c.address()); })
        .def("__repr__", [](const ClusterHandle& c) {
            // Goes through the handle's check, so the repr of a cluster whose service was deleted
            // raises. Comparison and hash use the bare address and still work then, so such an
            // object can be removed from a set or dict.
            return "<vexlor.Cluster " + c->getClassName() + " " + c->getClassVersion() + ">";
        });
}

}  // namespace

void bindService(py::module_& m) {
    // get_cluster's return type is looked up when it is called, so Cluster may be registered after
    // Service.
    bindServiceClass(m);
    bindClusterClass(m);
}

}  // namespace VexlorPython
