#ifndef VEXLOR_TOOLS_VEXLOR_STOPSIGNAL_H
#define VEXLOR_TOOLS_VEXLOR_STOPSIGNAL_H

#include <signal.h>

#include <chrono>

namespace VexlorCli {

// SIGINT and SIGTERM end a repeated read between two samples instead of killing the
// process in a transfer: the controller is then disconnected as on a normal end.
// The previous handlers come back when the object goes.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    static bool received() noexcept;
    // Sleeps up to `duration`; false when a stop signal came first.
    static bool sleepFor(std::chrono::duration<double> duration);

private:
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
};

}  // namespace VexlorCli

#endif
