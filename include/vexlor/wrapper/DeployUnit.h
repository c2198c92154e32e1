#ifndef VEXLOR_WRAPPER_DEPLOYUNIT_H
#define VEXLOR_WRAPPER_DEPLOYUNIT_H

#include <vexlor/interface/utility/Export.h>
#include <vexlor/wrapper/DeployConfig.h>

#include <string>

namespace Vexlor {
class Service;
}

namespace VexlorWrapper {

/// Base of a generated deploy unit: the process's single one, its name and version,
/// and the library's service, which it obtains when it is made.
///
/// Threads: getInstance and deleteInstance from one thread at a time, as the service's.
class VEXLOR_API DeployUnit {
public:
    /// Deletes the process's deploy unit, if there is one; the service stays.
    static void deleteInstance();

    const std::string& getName() const noexcept { return _name; }
    const std::string& getVersion() const noexcept { return _version; }
    Vexlor::Service* getService() const noexcept { return _vexlorService; }
    const DeployConfig& getGlobalConfig() const noexcept { return _globalConfig; }
    void setGlobalConfig(const DeployConfig& globalConfig) noexcept;

protected:
    /// Makes the service with the arguments "-plcLog" logTopics if there is none yet:
    /// its syslog identity is then "-plcLog", and empty topics are refused
    /// (PARAM_INCORRECT_ARGUMENTS). An existing service is taken as it is.
    DeployUnit(const std::string& name, const std::string& version, const std::string& logTopics,
               const DeployConfig& globalConfig);
    virtual ~DeployUnit();

    /// Set by the generated deploy unit once it is complete.
    static DeployUnit* _instance;

private:
    DeployUnit(const DeployUnit&) = delete;
    DeployUnit& operator=(const DeployUnit&) = delete;

    const std::string _name;
    const std::string _version;
    DeployConfig _globalConfig;
    Vexlor::Service* _vexlorService;
};

}  // namespace VexlorWrapper

#endif
