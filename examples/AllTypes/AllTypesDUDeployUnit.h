#ifndef ALLTYPESDU_DEPLOYUNIT_H
#define ALLTYPESDU_DEPLOYUNIT_H

#include <vexlor/wrapper/DeployConfig.h>
#include <vexlor/wrapper/DeployUnit.h>

#include <memory>
#include <string>

#include "AllTypesDesign.h"

namespace AllTypesDU {

// The deploy unit AllTypesDU, version 0.1.0, which runs the design AllTypes.
class DeployUnit : public VexlorWrapper::DeployUnit {
public:
    // The process's deploy unit, made on the first call. Later calls return it and
    // hand non-empty log topics to the service; they give none if the process's
    // deploy unit is of another class.
    static DeployUnit* getInstance(const std::string& logTopics,
                                   const VexlorWrapper::DeployConfig& globalConfig);
    // The same with the topic ERROR when the deploy unit is made.
    static DeployUnit* getInstance(const VexlorWrapper::DeployConfig& globalConfig);

    AllTypes::Design* getAllTypes() const noexcept { return _AllTypes.get(); }

private:
    DeployUnit(const std::string& logTopics, const VexlorWrapper::DeployConfig& globalConfig);
    ~DeployUnit() override;

    std::unique_ptr<AllTypes::Design> _AllTypes;
};

}  // namespace AllTypesDU

#endif
