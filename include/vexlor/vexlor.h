#ifndef VEXLOR_VEXLOR_H
#define VEXLOR_VEXLOR_H

// The client interface of the library.
#include <vexlor/interface/communication/ClusterConfig.h>
#include <vexlor/interface/communication/PLCTypes.h>
#include <vexlor/interface/core/ParamModel.h>
#include <vexlor/interface/core/VexlorService.h>
#include <vexlor/interface/equipment/Cluster.h>
#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/FamilyRules.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/equipment/VexlorRegister.h>
#include <vexlor/interface/equipment/VexlorTypes.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/StringUtilities.h>
#include <vexlor/interface/utility/VexlorException.h>
#include <vexlor/wrapper/Controller.h>
#include <vexlor/wrapper/DeployConfig.h>
#include <vexlor/wrapper/DeployUnit.h>
#include <vexlor/wrapper/Design.h>
#include <vexlor/wrapper/DesignConfig.h>
#include <vexlor/wrapper/Device.h>

#endif
