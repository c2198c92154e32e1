#include <vexlor/interface/core/VexlorService.h>

#include <vexlor/interface/communication/LinkOpener.h>
#include <vexlor/interface/core/TransferActions.h>
#include <vexlor/interface/equipment/Cluster.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/StringUtilities.h>
#include <vexlor/interface/utility/VexlorException.h>
#include <vexlor/interface/utility/XMLParser.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <libgen.h>
#include <vector>

namespace Vexlor {

Service* Service::instance_ = nullptr;
const std::string Service::semverMajor_ = VEXLOR_SEMVER_MAJOR;
const std::string Service::semverMinor_ = VEXLOR_SEMVER_MINOR;
const std::string Service::semverPatch_ = VEXLOR_SEMVER_PATCH;
bool Service::isShutingDown_ = false;

namespace {

// Stateless: every cluster's controllers build their blocks' actions with it.
constexpr TransferActions transferActions;

// openlog keeps the identity by reference: it must outlive the log, records
// written while the process ends included, so it is never destroyed.
std::string& syslogIdentity() {
    // Built on first use, so it is ready even if a Service is created during static
    // initialisation.
    static std::string* const ident = new std::string();
    return *ident;
}

std::string baseName(const char* path) {
    // The C function basename may change its argument and may return a pointer into it. It
    // therefore gets a writable copy with the closing zero, and the result becomes a std::string
    // before the copy is gone: "/usr/bin/app" gives "app".
    std::vector<char> copy(path, path + std::strlen(path) + 1);
    return ::basename(copy.data());
}

}  // namespace

Service* Service::getInstance(int argc, const char* const argv[]) {
    // Arguments count at creation; later calls ignore theirs.
    if (instance_ != nullptr) return instance_;
    // If the constructor throws, instance_ stays null, and the next call tries again with its own
    // arguments.
    instance_ = new Service(argc, argv);
    VEXLOR_LOG(ALLOC | DIAG) << "VEXLOR Service create";
    XMLParser::init();
    VEXLOR_TRACE("process") << "Version=" << semverMajor_ << "." << semverMinor_ << "."
                            << semverPatch_;
    return instance_;
}

void Service::deleteInstance() {
    // The flag stays set after the release, so repeated calls do nothing until a new Service
    // clears it.
    if (isShutingDown_) return;
    isShutingDown_ = true;
    VEXLOR_LOG(ALLOC | DIAG) << "VEXLOR Resources release";
    // instance_ is cleared after the destructor has finished, so a getInstance call during the
    // release does not create a second Service.
    delete instance_;
    instance_ = nullptr;
}

Service::Service(int argc, const char* const argv[]) {
    isShutingDown_ = false;
    std::string& ident = syslogIdentity();
    // A creation that failed leaves syslog open on the identity it gave: that text
    // must stay as it is (startSyslog would not take a new one anyway).
    if (!Log::syslogIsStarted_)
        ident = argc > 0 && argv != nullptr && argv[0] != nullptr ? baseName(argv[0])
                                                                  : std::string("VEXLOR-Client");
    Log::startSyslog(ident.c_str(), 0);
    // -plcHelp also ends here, since checkArgs answers false for it: the usage goes to stderr and
    // no Service is created. The destructor does not run after this throw.
    if (argv != nullptr && argc > 0 && !setArgs(argc, argv)) {
        printArgs();
        throw VexlorException(VEXLOR_HERE, PARAM_INCORRECT_ARGUMENTS, "");
    }
}

Service::~Service() {
    // The background openings end first: they use the controllers and their connections.
    LinkOpener::shutDown();
    // The shared connections go first: a controller never deletes a connection that it
    // shares.
    PLC::deleteConnection();
    while (!clusterMap_.empty()) clusterMap_.erase(clusterMap_.begin());
    Log::stopSyslog();
}

Cluster* Service::getCluster(const std::string& className, const std::string& classVersion) {
    const std::string key = className + "_" + classVersion;
    const auto found = clusterMap_.find(key);
    if (found != clusterMap_.end()) return found->second.get();
    std::unique_ptr<Cluster> cluster = makeCluster(className, classVersion);
    Cluster* created = cluster.get();
    clusterMap_.emplace(key, std::move(cluster));
    return created;
}

std::unique_ptr<Cluster> Service::makeCluster(const std::string& className,
                                              const std::string& classVersion) {
    return std::unique_ptr<Cluster>(new Cluster(className, classVersion, transferActions));
}

void Service::setArguments(const std::string& usrArgs) {
    // Text before the option is ignored, and everything after its separator becomes one value. In
    // "x -plcLog ERROR" pos is 2, and the value starts at 2 + 8 = 10.
    const std::string::size_type pos = usrArgs.find("-plcLog");
    if (pos == std::string::npos) return;
    const std::string rest = usrArgs.substr(pos + 8);  // the option and one separator
    // The first entry fills the program name's place, so the array has the shape of a command
    // line.
    const char* const args[] = {"dummy", "-plcLog", rest.c_str()};
    if (!setArgs(3, args)) throw VexlorException(VEXLOR_HERE, PARAM_INCORRECT_ARGUMENTS, "");
}

bool Service::setLogTopics(const std::string& topics) { return Log::getTopicsFromString(topics); }

bool Service::checkArgs(int argc, const char* const argv[]) {
    if (argv == nullptr || argc <= 1) return true;
    // The option must match in full; null entries are skipped.
    for (int i = 0; i < argc; ++i)
        if (argv[i] != nullptr && std::string(argv[i]) == "-plcHelp") return false;
    return true;
}

bool Service::setArgs(int argc, const char* const argv[]) {
    // A request for help wins: the log arguments are then not applied.
    if (!checkArgs(argc, argv)) return false;
    return Log::setLogArguments(argc, argv);
}

std::string Service::whichArgs() { return "-plcHelp\n" + Log::getLogArguments() + "\n"; }

void Service::printArgs() {
    Log::writeAlways(SETUP, "\nVEXLOR expected arguments: \n" + whichArgs());
}

SynchroType Service::whichSynchroType(std::string type) {
    SynchroType synchro = No;
    // An unknown name raises an exception, so a returned No was really asked for.
    if (!findSynchroType(type, synchro))
        throw VexlorException(VEXLOR_HERE, DATA_UNKNOWN_SYNCHRO_TYPE, type);
    return synchro;
}

bool Service::fileExists(const std::string& filename) {
    struct stat info {};
    // Any kind of entry counts, directories included. stat follows symbolic links, so a link
    // without a target counts as missing.
    if (stat(filename.c_str(), &info) == 0) return true;
    // Saved at once, since later library calls may change errno.
    const int err = errno;
    if (err == ENOENT) return false;
    // Other errors, such as a directory that may not be searched, leave the question open, so they
    // are raised instead of answered with false.
    throw VexlorException(VEXLOR_HERE, err, std::strerror(err));
}

}  // namespace Vexlor
