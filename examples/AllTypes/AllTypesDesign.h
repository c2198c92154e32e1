/*
 * Ties the wrapper's design class to one deploy unit class.
 */
#ifndef ALLTYPES_DESIGN_H
#define ALLTYPES_DESIGN_H

#include <vexlor/wrapper/Design.h>

namespace AllTypesDU {
// Declared only, since its header includes this one.
class DeployUnit;
}

namespace AllTypes {

// The design AllTypes, version 0.1.0.
class Design : public VexlorWrapper::Design {
public:
    explicit Design(AllTypesDU::DeployUnit* deployUnit);
    ~Design() override;
};

}  // namespace AllTypes

#endif
