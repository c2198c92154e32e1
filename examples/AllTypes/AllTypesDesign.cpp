/*
 * Hands the design's name, version and deploy unit to the wrapper's base class.
 */
#include "AllTypesDesign.h"

#include "AllTypesDUDeployUnit.h"

namespace AllTypes {

Design::Design(AllTypesDU::DeployUnit* deployUnit)
    : VexlorWrapper::Design("AllTypes", "0.1.0", deployUnit) {}

Design::~Design() = default;

}  // namespace AllTypes
