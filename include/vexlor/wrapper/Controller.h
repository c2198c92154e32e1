#ifndef VEXLOR_WRAPPER_CONTROLLER_H
#define VEXLOR_WRAPPER_CONTROLLER_H

#include <vexlor/interface/equipment/VexlorTypes.h>
#include <vexlor/interface/utility/Export.h>

#include <string>

namespace Vexlor {
class PLC;
}

namespace VexlorWrapper {

class Design;

/// Base of a generated controller: a host of the deployment, mapped onto the library
/// controller that the design's cluster keeps for it. Destroying the wrapper leaves
/// that controller and its connection as they are.
///
/// Threads: as the library controller's.
class VEXLOR_API Controller {
public:
    /// name: host name or dotted address; the domain is kept for the client only.
    Controller(const std::string& name, const std::string& domain, Design* design,
               const std::string& parameterFile);
    virtual ~Controller();

    const std::string& getName() const noexcept { return _name; }
    const std::string& getDomain() const noexcept { return _domain; }
    Vexlor::PLC* getVexlorPLC() const noexcept { return _vexlorPLC; }

    /// Master synchronization, connect now, compare the checksums.
    void connect();
    /// The checksums are always compared.
    void connect(Vexlor::SynchroMode synchroMode, bool connectNow);
    void disconnect();

private:
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    const std::string _name;
    const std::string _domain;
    Vexlor::PLC* _vexlorPLC;
};

}  // namespace VexlorWrapper

#endif
