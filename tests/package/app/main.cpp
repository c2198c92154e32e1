// A client built against the unpacked Debian packages: it builds a controller from
// an S7 parameter file, uses a device's registers and, with --connect, talks to the
// controller (the packaged simulator) through the Snap7 client inside the library.
// Usage: app PARAMFILE HOST [--connect]
#include <vexlor/interface/equipment/VexlorRegister.h>
#include <vexlor/vexlor.h>

#include <cstring>
#include <iostream>
#include <string>

namespace {

bool fail(const std::string& what) {
    std::cerr << "app: " << what << '\n';
    return false;
}

// A write-only register refuses to be read, with its documented code and text.
bool refusesRead(Vexlor::Register& reg) {
    try {
        reg.getValUInt16();
    } catch (const Vexlor::VexlorException& ex) {
        const std::string expected = "Trying to read a write-only register: " + reg.getName();
        if (ex.getCode() != Vexlor::DATA_READ_ACCESS_TYPE_MISMATCH)
            return fail("code " + std::to_string(ex.getCode()));
        if (ex.getMessage() != expected) return fail(std::string("message ") + ex.getMessage());
        return true;
    }
    return fail("reading a write-only register did not raise");
}

bool useModel(Vexlor::PLC& plc) {
    if (plc.getBrandID() != Vexlor::Siemens) return fail("brand " + plc.getBrand());
    if (plc.getDeviceList().size() != 3) return fail("device count");
    Vexlor::Device* dev = plc.getDevice("dev1");
    Vexlor::Register* temperature = dev->getRegister("temperature");
    if (temperature->getFormat() != Vexlor::Float32) return fail("temperature format");
    if (temperature->getValFloat32() != 0.0F) return fail("temperature before any receive");
    Vexlor::Register* mode = dev->getRegister("mode");
    mode->setValUInt16(7);
    return mode->isInitialized() && refusesRead(*mode);
}

// No synchronization and no checksum comparison at connect: the header device's
// own receive brings the checksum that the simulator serves.
bool talk(Vexlor::PLC& plc) {
    plc.connect(Vexlor::NO_SYNCHRO, true, false);
    if (!plc.isConnected(false)) return fail("not connected after connect");
    Vexlor::Device* header = plc.getDevice("VexlorHeader");
    if (const int32_t result = header->recv("hdrBlk"); result != 0)
        return fail("recv hdrBlk: " + std::to_string(result));
    const uint32_t checksum = header->getRegister("_checksum")->getValUInt32();
    if (checksum != plc.getLocalChecksum()) return fail("checksum " + std::to_string(checksum));
    Vexlor::Device* dev = plc.getDevice("dev1");
    if (const int32_t result = dev->recv("Acq"); result != 0)
        return fail("recv Acq: " + std::to_string(result));
    if (const int32_t result = dev->send("Setting"); result != 0)
        return fail("send Setting: " + std::to_string(result));
    plc.disconnect();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return fail("usage: app PARAMFILE HOST [--connect]") ? 0 : 2;
    const bool connect = argc > 3 && std::strcmp(argv[3], "--connect") == 0;
    const char* const serviceArgs[] = {"app", "-plcLog", "ERROR"};
    bool ok = false;
    try {
        Vexlor::Service* service = Vexlor::Service::getInstance(3, serviceArgs);
        Vexlor::Cluster* cluster = service->getCluster("TestClass", "1.0.0");
        Vexlor::PLC* plc = cluster->getPLC(argv[2], argv[1]);
        ok = useModel(*plc) && (!connect || talk(*plc));
        if (ok)
            std::cout << "app: " << plc->getName() << (connect ? " connected" : " built") << '\n';
    } catch (const Vexlor::VexlorException& ex) {
        fail(ex.what());
    }
    Vexlor::Service::deleteInstance();
    return ok ? 0 : 1;
}
