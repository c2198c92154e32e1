/*
 * Turns SIGINT and SIGTERM into a flag that received() and sleepFor() look at. The flag is shared
 * by the whole process, while each object keeps the handlers it replaced.
 */
#include "StopSignal.h"

#include <algorithm>
#include <thread>

namespace VexlorCli {

namespace {

volatile sig_atomic_t stopRequested = 0;

// Only stores to the flag, since little else is allowed inside a signal handler.
extern "C" void onStopSignal(int) { stopRequested = 1; }

}  // namespace

StopSignal::StopSignal() {
    // Forgets a signal from an earlier use, before the handlers are in place.
    stopRequested = 0;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInt_);
    sigaction(SIGTERM, &action, &previousTerm_);
}

StopSignal::~StopSignal() {
    sigaction(SIGINT, &previousInt_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
}

bool StopSignal::received() noexcept { return stopRequested != 0; }

bool StopSignal::sleepFor(std::chrono::duration<double> duration) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(duration);
    // Short naps, so that a signal ends the wait soon after it came.
    constexpr auto nap = std::chrono::milliseconds(50);
    while (!received()) {
        const auto now = Clock::now();
        if (now >= deadline) return true;
        // A wait of 120 ms naps for about 50, 50 and 20 ms.
        std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, nap));
    }
    return false;
}

}  // namespace VexlorCli
