// The test program of the deploy unit AllTypesDU: prints the deploy unit's name,
// builds the controller from fakeParamFile.vexlorparam in the working directory and
// connects with the checksum comparison. It catches nothing: a failure ends the
// process abnormally, after the library has logged it on standard error.
#include <vexlor/wrapper/DeployConfig.h>

#include <iostream>
#include <string>

#include "AllTypesDUController.h"
#include "AllTypesDUDeployUnit.h"

int main() {
    const std::string logTopics = "ERROR";
    const VexlorWrapper::DeployConfig globalConfig;
    AllTypesDU::DeployUnit* du = AllTypesDU::DeployUnit::getInstance(logTopics, globalConfig);
    std::cout << du->getName() << std::endl;
    {
        AllTypesDU::Controller controller(du->getAllTypes(), "fakeParamFile.vexlorparam");
        controller.connect();
    }
    return 0;
}
