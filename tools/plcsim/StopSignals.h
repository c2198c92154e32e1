#ifndef VEXLOR_TOOLS_PLCSIM_STOPSIGNALS_H
#define VEXLOR_TOOLS_PLCSIM_STOPSIGNALS_H

#include <signal.h>

namespace VexlorSim {

// SIGINT and SIGTERM blocked in the calling thread, and SIGPIPE ignored; the set to
// sigwait on. Called before any server thread exists, so that the threads inherit the
// mask and only the sigwait takes a stop signal.
sigset_t blockStopSignals() noexcept;

}  // namespace VexlorSim

#endif
