#ifndef VEXLOR_TESTS_SOAK_SIMFARM_H
#define VEXLOR_TESTS_SOAK_SIMFARM_H

#include <string>
#include <vector>

namespace vexlor_soak {

// The child side of a simulator process: serves one parameter file on every address
// until SIGTERM, SIGINT or SIGKILL. Writes "ready" on standard output once all serve.
int runFarm(const std::string& paramFile, const std::vector<std::string>& addresses);

}  // namespace vexlor_soak

#endif
