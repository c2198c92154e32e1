// A client of the generated pumps deployment: gives each pump new settings through
// the register getters of the generated device class, sends them, receives them
// back and prints what came back, one line a pump.
#include <vexlor/vexlor.h>

#include <cstdint>
#include <iostream>

#include "PumpDUController.h"
#include "PumpDUDeployUnit.h"

namespace {

bool transfer(Pump::Device& pump) {
    Vexlor::Device& device = *pump.getVexlorDevice();
    return device.send("Setting") == 0 && device.recv("Setting") == 0 && device.recv("Status") == 0;
}

void print(const Pump::Device& pump) {
    int16_t limits[3] = {};
    pump.getLimits()->getValInt16Array(limits, 3);
    std::cout << pump.getLabel() << " limits " << limits[0] << "," << limits[1] << "," << limits[2]
              << " target " << pump.getTarget()->getValFloat32() << " label '"
              << pump.getLabelRegister()->getValString() << "'\n";
}

}  // namespace

int main() {
    PumpDU::DeployUnit* du =
        PumpDU::DeployUnit::getInstance("ERROR", VexlorWrapper::DeployConfig());
    int status = 0;
    {
        PumpDU::Controller controller(du->getPump(), "s7-pumps.vexlorparam");
        controller.connect();
        int16_t seed = 1;
        for (Pump::Device* pump : {controller.getPump1(), controller.getPump2()}) {
            const int16_t limits[3] = {seed, static_cast<int16_t>(-seed),
                                       static_cast<int16_t>(10 * seed)};
            pump->getLimits()->setValInt16Array(limits, 3);
            pump->getTarget()->setValFloat32(1.5f * seed);
            if (!transfer(*pump)) status = 1;
            print(*pump);
            ++seed;
        }
        controller.disconnect();
    }
    VexlorWrapper::DeployUnit::deleteInstance();
    Vexlor::Service::deleteInstance();
    return status;
}
