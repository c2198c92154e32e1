#ifndef VEXLOR_TESTS_SOAK_PROCESSGAUGE_H
#define VEXLOR_TESTS_SOAK_PROCESSGAUGE_H

#include <cstdint>
#include <string>

namespace vexlor_soak {

// What this process holds at one moment: open descriptors, threads, resident memory.
struct ProcessGauge {
    int descriptors = 0;
    int threads = 0;
    uint64_t residentKiB = 0;

    static ProcessGauge now();
    std::string describe() const;
};

}  // namespace vexlor_soak

#endif
