#ifndef VEXLOR_INTERFACE_CORE_VEXLORSERVICE_H
#define VEXLOR_INTERFACE_CORE_VEXLORSERVICE_H

#include <vexlor/interface/equipment/VexlorTypes.h>
#include <vexlor/interface/utility/Export.h>

#include <map>
#include <memory>
#include <string>

namespace Vexlor {

class Cluster;

/// Clusters by class name, "_" and class version.
using clusterMapType = std::map<std::string, std::unique_ptr<Cluster>>;

/// The process-wide entry of the library, made by the first getInstance.
/// Threads: getInstance, deleteInstance, getCluster and the settings from one thread at
/// a time (normally the client's main thread), never while a transfer runs; the
/// static queries from any thread.
class VEXLOR_API Service {
public:
    static Service* getInstance(int argc, const char* const argv[]);
    static void deleteInstance();

    void setArguments(const std::string& usrArgs);
    bool setLogTopics(const std::string& topics);

    /// The cluster of one design, made on its first request; the service owns it.
    Cluster* getCluster(const std::string& className, const std::string& classVersion);
    /// A cluster no service keeps, for controllers that are built to be looked at (the
    /// file model) and end with their owner; it needs no service.
    static std::unique_ptr<Cluster> makeCluster(const std::string& className,
                                                const std::string& classVersion);

    static std::string getSemverMajor() { return semverMajor_; }
    static std::string getSemverMinor() { return semverMinor_; }
    static std::string getSemverPatch() { return semverPatch_; }

    static SynchroType whichSynchroType(std::string type);
    static bool withInputAccess(AccessType accessType) noexcept {
        return Vexlor::withInputAccess(accessType);
    }
    static bool withOutputAccess(AccessType accessType) noexcept {
        return Vexlor::withOutputAccess(accessType);
    }
    static bool fileExists(const std::string& filename);

    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

private:
    Service(int argc, const char* const argv[]);
    virtual ~Service();

    static bool checkArgs(int argc, const char* const argv[]);
    static bool setArgs(int argc, const char* const argv[]);
    static std::string whichArgs();
    static void printArgs();

    static Service* instance_;
    static const std::string semverMajor_;
    static const std::string semverMinor_;
    static const std::string semverPatch_;
    static bool isShutingDown_;

    clusterMapType clusterMap_;
};

}  // namespace Vexlor

#endif
