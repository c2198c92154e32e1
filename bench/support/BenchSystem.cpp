/*
 * Controls and inspects the process through Linux interfaces, mostly /proc: it pins threads to
 * CPUs, raises the descriptor limit, counts descriptors, threads and resident memory, and binds an
 * extended hosts file. Placement reads the environment, collects the thread ids of the process and
 * its children, then sets the affinity of each. It sees only threads that exist at that moment, so
 * the peers must be running before placeThreads is called. Errors come back as text, or as zero
 * where a number is returned.
 */
#include "BenchSystem.h"

#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace vexlor_bench {

namespace {

// Takes a process id or "self". A process that is already gone gives an empty list, so callers
// need no special case for it.
std::vector<pid_t> threadsOf(const std::string& process) {
    std::vector<pid_t> tids;
    DIR* tasks = opendir(("/proc/" + process + "/task").c_str());
    if (tasks == nullptr) return tids;
    while (const dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') tids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
    closedir(tasks);
    return tids;
}

// The threads of the child processes, as their parent's threads list them.
std::vector<pid_t> threadsOfChildren() {
    std::vector<pid_t> tids;
    // The kernel keeps a separate children list for each thread, so reading that of the main
    // thread alone would miss children started by others. Grandchildren are not followed.
    for (const pid_t thread : threadsOf("self")) {
        std::ifstream children("/proc/self/task/" + std::to_string(thread) + "/children");
        pid_t child;
        while (children >> child)
            for (const pid_t tid : threadsOf(std::to_string(child))) tids.push_back(tid);
    }
    return tids;
}

// On false, errno still holds the reason, and placeThreads reads it straight away.
bool pin(pid_t tid, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(tid, sizeof set, &set) == 0;
}

// The key includes the colon, so it cannot match the start of a longer field name. strtoull skips
// the blanks before the number and stops at a unit such as kB; a missing field gives 0.
size_t statusField(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0)
            return static_cast<size_t>(std::strtoull(line.c_str() + key.size(), nullptr, 10));
    return 0;
}

// The CPUs the process may use, first two remembered at the first call: a placement
// narrows the mask, and a later one must still see both.
std::vector<int> allowedCpus() {
    static const std::vector<int> cpus = [] {
        std::vector<int> found;
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) != 0) return found;
        for (int cpu = 0; cpu < CPU_SETSIZE && found.size() < 2; ++cpu)
            if (CPU_ISSET(cpu, &set)) found.push_back(cpu);
        return found;
    }();
    return cpus;
}

// The inodes of the TCP sockets of this network namespace bound to one of the ports.
std::set<unsigned long> socketsOnPorts(const std::vector<uint16_t>& ports) {
    std::set<unsigned long> inodes;
    std::ifstream table("/proc/self/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        // The inode is the tenth column, so the nine before it have to be read in order even
        // though only the local address is used.
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        const std::string::size_type colon = local.find(':');
        if (colon == std::string::npos) continue;
        // The local address is hexadecimal, as in 0100007F:01F6, where 01F6 is port 502.
        const auto port =
            static_cast<uint16_t>(std::strtoul(local.c_str() + colon + 1, nullptr, 16));
        if (std::find(ports.begin(), ports.end(), port) != ports.end()) inodes.insert(inode);
    }
    return inodes;
}

}  // namespace

Placement placementFromEnvironment() {
    const char* value = std::getenv("VEXLOR_BENCH_PLACEMENT");
    if (value == nullptr || *value == '\0') return Placement::AsLaunched;
    // Any other non-empty value, a misspelt one included, means one CPU.
    return std::strcmp(value, "two") == 0 ? Placement::TwoCpus : Placement::OneCpu;
}

const char* placementName(Placement placement) noexcept {
    switch (placement) {
        case Placement::OneCpu:
            return "1 CPU";
        case Placement::TwoCpus:
            return "2 CPUs";
        default:
            return "as launched";
    }
}

std::string placeThreads(Placement placement) {
    if (placement == Placement::AsLaunched) return std::string();
    const std::vector<int> cpus = allowedCpus();
    if (cpus.empty()) return "no CPU to run on";
    if (placement == Placement::TwoCpus && cpus.size() < 2) return "only one CPU to run on";
    const int client = cpus[0];
    const int others = placement == Placement::TwoCpus ? cpus[1] : cpus[0];
    const pid_t self = static_cast<pid_t>(gettid());
    // Threads created later are not in this list; they inherit the mask of the thread that creates
    // them.
    std::vector<pid_t> tids = threadsOf("self");
    for (const pid_t tid : threadsOfChildren()) tids.push_back(tid);
    for (const pid_t tid : tids)
        // A thread that ended meanwhile is no failure.
        if (!pin(tid, tid == self ? client : others) && errno != ESRCH)
            return std::string("sched_setaffinity: ") + std::strerror(errno);
    return std::string();
}

// Never lowers the limit. With a soft limit of 1024 and a hard one of 4096, asking for 10000 gives
// 4096 and asking for 512 leaves 1024.
size_t raiseDescriptorLimit(size_t wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min<rlim_t>(wanted, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
        // Read again because setrlimit may have been refused; the caller gets the limit really in
        // force.
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<size_t>(limit.rlim_cur);
}

ProcessFigures processFigures(const std::vector<uint16_t>& peerPorts) {
    ProcessFigures figures;
    // Taken before the descriptor directory is opened, so the table's own stream is closed again
    // and does not enter the count.
    const std::set<unsigned long> peerEnds = socketsOnPorts(peerPorts);
    if (DIR* fds = opendir("/proc/self/fd")) {
        // Listing the directory needs a descriptor of its own, which must not be counted.
        const int own = dirfd(fds);
        while (const dirent* entry = readdir(fds)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
            char target[64] = {};
            const std::string path = std::string("/proc/self/fd/") + entry->d_name;
            unsigned long inode = 0;
            // readlink adds no terminator; the zeroed buffer and the one byte held back provide it
            // for sscanf. Files and pipes fail the socket pattern and are counted, as are client
            // ends, whose local port is not a peer port.
            if (readlink(path.c_str(), target, sizeof target - 1) > 0 &&
                std::sscanf(target, "socket:[%lu]", &inode) == 1 && peerEnds.count(inode) != 0)
                continue;
            ++figures.descriptors;
        }
        closedir(fds);
    }
    figures.threads = statusField("Threads:");
    // The kernel reports VmRSS in units of 1024 bytes.
    figures.residentBytes = statusField("VmRSS:") * 1024;
    return figures;
}

std::string nameHosts(const std::vector<std::pair<std::string, std::string>>& hosts) {
    // Checked before anything is written or mounted, as the bind would otherwise cover the hosts
    // file of the machine itself.
    const char* inNamespace = std::getenv("VEXLOR_IN_NETNS");
    if (inNamespace == nullptr || std::strcmp(inNamespace, "1") != 0)
        return "not inside tests/netns-run";
    std::ostringstream text;
    // Reads the file as currently bound, so names from an earlier call stay in place.
    text << std::ifstream("/etc/hosts").rdbuf();
    for (const auto& [name, address] : hosts) text << address << '\t' << name << '\n';
    const std::string path = "/tmp/vexlor-bench-hosts-" + std::to_string(getpid());
    std::ofstream(path) << text.str();
    const bool bound = mount(path.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
    // Saved at once, because remove may overwrite errno.
    const int err = errno;
    // The bind keeps the file's contents once its name is gone.
    std::remove(path.c_str());
    return bound ? std::string() : std::string("mount /etc/hosts: ") + std::strerror(err);
}

}  // namespace vexlor_bench
