/*
 * Forwards connecting and disconnecting to a library controller looked up once, at construction,
 * by name and parameter file.
 */
#include <vexlor/interface/equipment/Cluster.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/wrapper/Controller.h>
#include <vexlor/wrapper/Design.h>

namespace VexlorWrapper {

// The design is used at once to reach its cluster, so both must exist before a controller is
// built.
Controller::Controller(const std::string& name, const std::string& domain, Design* design,
                       const std::string& parameterFile)
    : _name(name),
      _domain(domain),
      _vexlorPLC(design->getVexlorCluster()->getPLC(name, parameterFile)) {}

Controller::~Controller() = default;

void Controller::connect() { connect(Vexlor::MASTER_SYNCHRO, true); }

void Controller::connect(Vexlor::SynchroMode synchroMode, bool connectNow) {
    _vexlorPLC->connect(synchroMode, connectNow, true);
}

void Controller::disconnect() { _vexlorPLC->disconnect(); }

}  // namespace VexlorWrapper
