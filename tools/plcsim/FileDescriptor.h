#ifndef VEXLOR_TOOLS_PLCSIM_FILEDESCRIPTOR_H
#define VEXLOR_TOOLS_PLCSIM_FILEDESCRIPTOR_H

#include <vexlor/protocol/core/SocketDescriptor.h>

namespace VexlorSim {

// Sole owner of one socket or pipe end: the library's own owner serves the simulator too.
using FileDescriptor = Vexlor::SocketDescriptor;

}  // namespace VexlorSim

#endif
