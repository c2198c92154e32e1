// What the benchmarks ask of the system: where the threads run, how many descriptors
// the process may hold, what it holds, and names for many test controllers.
#ifndef VEXLOR_BENCH_SUPPORT_BENCHSYSTEM_H
#define VEXLOR_BENCH_SUPPORT_BENCHSYSTEM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vexlor_bench {

// Threads where the launcher put them; client and peers on one CPU; or the measuring
// thread on one CPU and every other thread of the process (peers, workers) on a second.
enum class Placement { AsLaunched, OneCpu, TwoCpus };

// VEXLOR_BENCH_PLACEMENT "one" or "two"; as launched when unset or empty.
Placement placementFromEnvironment();
const char* placementName(Placement placement) noexcept;
// Places the calling thread on the first CPU the process may use, and every other thread
// of the process and its child processes (peers) on the same or the second; empty, or
// why not (a single CPU for two).
std::string placeThreads(Placement placement);

// Raises the soft limit of descriptors to `wanted` (at most the hard limit); the limit
// in force afterwards.
size_t raiseDescriptorLimit(size_t wanted);

struct ProcessFigures {
    size_t descriptors = 0;
    size_t threads = 0;
    size_t residentBytes = 0;
};
// Descriptors leave out the sockets whose local port is one of `peerPorts`: the
// peers' ends of links that this process holds both ends of.
ProcessFigures processFigures(const std::vector<uint16_t>& peerPorts = {});

// Gives the (name, dotted address) pairs names on top of the test namespace's hosts:
// a copy of /etc/hosts with them appended, bound over /etc/hosts. Only inside
// tests/netns-run (its private mount namespace); empty, or why not.
std::string nameHosts(const std::vector<std::pair<std::string, std::string>>& hosts);

}  // namespace vexlor_bench

#endif
