// vexlor-soak: many controllers, simulated by processes of this program, under group and
// single transfers from several threads while a tenth of them is killed and restarted.
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>

#include "SimFarm.h"
#include "SoakFleet.h"
#include "SoakOptions.h"

namespace {

// Two channels a controller, and the simulators' side for in-process peers as well.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// The fleet's names over /etc/hosts, inside the test namespace's private mounts only.
void bindHosts(const vexlor_soak::SoakFleet& fleet, const std::string& dir) {
    const std::string path = dir + "/soak-hosts";
    std::ofstream(path) << fleet.hostsText();
    if (mount(path.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
        throw std::runtime_error("cannot bind " + path + " over /etc/hosts");
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const vexlor_soak::SoakOptions options = vexlor_soak::SoakOptions::parse(argc, argv);
        if (options.farm) return vexlor_soak::runFarm(options.farmFile, options.farmAddresses);
        const char* inNamespace = std::getenv("VEXLOR_IN_NETNS");
        if (inNamespace == nullptr || std::string(inNamespace) != "1") {
            std::cerr << "vexlor-soak: run it inside tests/netns-run\n" << options.usage();
            return 2;
        }
        raiseDescriptorLimit();
        vexlor_soak::SoakFleet fleet(options);
        bindHosts(fleet, options.workDir);
        const bool passed = fleet.run();
        std::cout << fleet.summary() << (passed ? "\nsoak: passed" : "\nsoak: FAILED") << std::endl;
        return passed ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "vexlor-soak: " << e.what() << '\n';
        return 2;
    }
}
