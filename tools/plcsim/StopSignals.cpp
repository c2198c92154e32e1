/*
 * Readies the process's signals for serving: with SIGPIPE ignored, a write to a closed connection
 * returns EPIPE instead of ending it.
 */
#include "StopSignals.h"

#include <pthread.h>

namespace VexlorSim {

sigset_t blockStopSignals() noexcept {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return stopSignals;
}

}  // namespace VexlorSim
