// Sets and reads back the speed and mode of pump1 on a simulated controller:
//   vexlor sim python/examples/pump.vexlorparam --address 127.0.0.1 --port 1102
#include <vexlor/vexlor.h>

#include <iostream>

int main() {
    try {
        Vexlor::Service* service = Vexlor::Service::getInstance(0, nullptr);
        Vexlor::PLC* plc = service->getCluster("Pump", "1.0")
                               ->getPLC("127.0.0.1:1102", "python/examples/pump.vexlorparam");
        plc->connect(Vexlor::NO_SYNCHRO, true, true);  // open now, compare checksums
        Vexlor::Device* pump = plc->getDevice("pump1");
        pump->getRegister("speed")->setValUInt16(1450);
        pump->getRegister("mode")->setValString("auto");
        if (pump->send("Setting") != 0 || pump->recv("Setting") != 0) {
            std::cerr << "transfer failed: " << plc->getFailureReason() << '\n';
            return 1;
        }
        std::cout << "speed: " << pump->getRegister("speed")->getValUInt16()
                  << " mode: " << pump->getRegister("mode")->getValString() << '\n';
        Vexlor::Service::deleteInstance();
    } catch (const Vexlor::VexlorException& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}
