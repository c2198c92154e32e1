// Waiting for the links that group transfers open in the background.
#ifndef VEXLOR_TESTS_SUPPORT_OPENINGWAIT_H
#define VEXLOR_TESTS_SUPPORT_OPENINGWAIT_H

#include <vexlor/interface/communication/LinkOpener.h>

#include <chrono>
#include <thread>

namespace vexlor_test {

// Waits up to `seconds` until no link opens in the background any more (a group
// transfer asks for the openings of the links it finds closed); whether it came.
inline bool openingsEnded(double seconds = 10.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!Vexlor::LinkOpener::isIdle()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace vexlor_test

#endif
