/*
 * Holds the process-wide era counter and the two locks shared by handles and GIL-free calls, and
 * raises the error for a handle whose era has ended.
 */
#include "ServiceLifetime.h"

#include <vexlor/interface/utility/VexlorException.h>

namespace VexlorPython {

std::atomic<uint64_t> ServiceLifetime::era_{0};
std::shared_mutex ServiceLifetime::inUse_;
std::shared_mutex ServiceLifetime::membership_;

void ServiceLifetime::refuse() {
    throw Vexlor::VexlorException(VEXLOR_HERE, Vexlor::UNEXPECTED_ERROR,
                                  "this object belongs to a service that was deleted; obtain "
                                  "it again from Service.instance()");
}

}  // namespace VexlorPython
