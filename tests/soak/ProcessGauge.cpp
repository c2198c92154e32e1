/*
 * Samples the process's own resource use from /proc/self, so that two samples can be compared for
 * growth.
 */
#include "ProcessGauge.h"

#include <dirent.h>

#include <fstream>
#include <sstream>

namespace vexlor_soak {

namespace {

// Gives -1 if the directory cannot be opened. Names starting with a dot are no descriptors and are
// skipped.
int openDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count - 1;  // the directory's own descriptor
}

}  // namespace

ProcessGauge ProcessGauge::now() {
    ProcessGauge gauge;
    gauge.descriptors = openDescriptors();
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line);
        std::string key;
        // For "VmRSS: 2048 kB" the key is read first, then 2048; the unit is ignored.
        fields >> key;
        if (key == "Threads:") fields >> gauge.threads;
        if (key == "VmRSS:") fields >> gauge.residentKiB;
    }
    return gauge;
}

std::string ProcessGauge::describe() const {
    return std::to_string(descriptors) + " descriptors, " + std::to_string(threads) + " threads, " +
           std::to_string(residentKiB / 1024) + " MB";
}

}  // namespace vexlor_soak
