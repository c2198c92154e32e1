#ifndef VEXLOR_TESTS_SOAK_SOAKOPTIONS_H
#define VEXLOR_TESTS_SOAK_SOAKOPTIONS_H

#include <string>
#include <vector>

namespace vexlor_soak {

// What one soak run does: how many controllers of each family, how long, and how
// often a tenth of them is killed and started again.
struct SoakOptions {
    int s7Controllers = 500;
    int mbControllers = 500;
    int controllersPerFarm = 50;  // simulated controllers of one simulator process
    double seconds = 600.0;
    double killEvery = 30.0;  // seconds between two kill rounds
    double downFor = 3.0;     // seconds a killed simulator stays down
    int killPercent = 10;
    int singleThreads = 2;  // client threads of single transfers, beside the group ones
    std::string workDir = ".";

    // The child side: one simulator process serving `farmAddresses` from `farmFile`.
    bool farm = false;
    std::string farmFile;
    std::vector<std::string> farmAddresses;

    static SoakOptions parse(int argc, char** argv);
    static const char* usage() noexcept;
};

}  // namespace vexlor_soak

#endif
