#ifndef VEXLOR_WRAPPER_DESIGNCONFIG_H
#define VEXLOR_WRAPPER_DESIGNCONFIG_H

#include <vexlor/interface/communication/ClusterConfig.h>

namespace VexlorWrapper {

/// A design's settings are those of its cluster.
using DesignConfig = Vexlor::ClusterConfig;

}  // namespace VexlorWrapper

#endif
