// A short client of the deploy unit AllTypesDU. It connects to the controller, receives
// the readable blocks of both devices and prints every register, gives new values to
// the registers of the read-write and the write-only block and sends them, then
// receives the read-write block again: what comes back is what the controller holds.
//
// The parameter file puts a header device and the two design devices on one
// controller. An all-device transfer needs every device to hold the block, and the
// header device holds none of the design's blocks, so the blocks move device by
// device.
#include <vexlor/vexlor.h>

#include <cstdint>
#include <ctime>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "AllTypesDUController.h"
#include "AllTypesDUDeployUnit.h"

namespace {

using Vexlor::Register;

const char* const readableBlocks[] = {"Acquisition", "Setting"};
const char* const writableBlocks[] = {"Setting", "Command"};

// A transfer returns 0, or the code of the failure it caught and logged.
void check(int32_t result, const std::string& what) {
    if (result != 0) throw std::runtime_error(what + " failed with code " + std::to_string(result));
}

void receiveAndPrint(Vexlor::Device& device, const std::string& block) {
    check(device.recv(block), device.getLabel() + ": receive " + block);
    std::cout << "== " << device.getLabel() << ", block " << block << " received\n";
    for (const Register* reg : device.getRegisterCollection(block)) reg->printVal();
}

// Sets every element of a register, whatever its shape, to make(element number).
template <typename T, typename Make>
void fill(Register& reg, void (Register::*setScalar)(T),
          void (Register::*setArray)(const T*, uint32_t),
          void (Register::*setArray2D)(const T*, uint32_t, uint32_t), Make make) {
    const uint32_t dim1 = reg.getDimension1();
    const uint32_t dim2 = reg.getDimension2();
    std::vector<T> values;
    for (uint32_t k = 0; k < dim1 * dim2; ++k) values.push_back(make(k));
    if (reg.isScalar())
        (reg.*setScalar)(values[0]);
    else if (reg.isSingleArray())
        (reg.*setArray)(values.data(), dim1);
    else
        (reg.*setArray2D)(values.data(), dim1, dim2);
}

// New values of the register's format, different for each device (seed).
void setNewValues(Register& reg, int seed) {
    const auto number = [seed](uint32_t k) { return 10 * seed + static_cast<int>(k); };
    // Controller dates carry whole seconds only.
    const double now = static_cast<double>(std::time(nullptr));
    switch (reg.getFormat()) {
        case Vexlor::uInt8:
            fill<uint8_t>(reg, &Register::setValUInt8, &Register::setValUInt8Array,
                          &Register::setValUInt8Array2D,
                          [&](uint32_t k) { return static_cast<uint8_t>(number(k)); });
            break;
        case Vexlor::Int8:  // printed as characters
            fill<int8_t>(reg, &Register::setValInt8, &Register::setValInt8Array,
                         &Register::setValInt8Array2D,
                         [&](uint32_t k) { return static_cast<int8_t>('A' + number(k) % 26); });
            break;
        case Vexlor::uInt16:
            fill<uint16_t>(reg, &Register::setValUInt16, &Register::setValUInt16Array,
                           &Register::setValUInt16Array2D,
                           [&](uint32_t k) { return static_cast<uint16_t>(1000 + number(k)); });
            break;
        case Vexlor::Int16:
            fill<int16_t>(reg, &Register::setValInt16, &Register::setValInt16Array,
                          &Register::setValInt16Array2D,
                          [&](uint32_t k) { return static_cast<int16_t>(-1000 - number(k)); });
            break;
        case Vexlor::uInt32:
            fill<uint32_t>(reg, &Register::setValUInt32, &Register::setValUInt32Array,
                           &Register::setValUInt32Array2D,
                           [&](uint32_t k) { return static_cast<uint32_t>(100000 + number(k)); });
            break;
        case Vexlor::Int32:
            fill<int32_t>(reg, &Register::setValInt32, &Register::setValInt32Array,
                          &Register::setValInt32Array2D,
                          [&](uint32_t k) { return -100000 - number(k); });
            break;
        case Vexlor::Float32:
            fill<float>(reg, &Register::setValFloat32, &Register::setValFloat32Array,
                        &Register::setValFloat32Array2D,
                        [&](uint32_t k) { return static_cast<float>(number(k)) + 0.5f; });
            break;
        case Vexlor::Date:
            fill<double>(reg, &Register::setValDate, &Register::setValDateArray,
                         &Register::setValDateArray2D,
                         [&](uint32_t k) { return now + 60.0 * number(k); });
            break;
        case Vexlor::uInt64:
            fill<uint64_t>(reg, &Register::setValUInt64, &Register::setValUInt64Array,
                           &Register::setValUInt64Array2D, [&](uint32_t k) {
                               return uint64_t{10000000000} + static_cast<uint64_t>(number(k));
                           });
            break;
        case Vexlor::Int64:
            fill<int64_t>(reg, &Register::setValInt64, &Register::setValInt64Array,
                          &Register::setValInt64Array2D,
                          [&](uint32_t k) { return int64_t{-10000000000} - number(k); });
            break;
        case Vexlor::Float64:
            fill<double>(reg, &Register::setValFloat64, &Register::setValFloat64Array,
                         &Register::setValFloat64Array2D,
                         [&](uint32_t k) { return number(k) + 0.25; });
            break;
        case Vexlor::String:  // at most string-len (10) characters
            fill<std::string>(reg, &Register::setValString, &Register::setValStringArray,
                              &Register::setValStringArray2D,
                              [&](uint32_t k) { return "text-" + std::to_string(number(k)); });
            break;
    }
}

// Registers of a read-write block whose received values differ from those sent.
int mismatches(const Vexlor::Device& device, const std::string& block) {
    int count = 0;
    for (const Register* reg : device.getRegisterCollection(block))
        for (uint32_t i = 0; i < reg->getDimension1(); ++i)
            for (uint32_t j = 0; j < reg->getDimension2(); ++j)
                if (reg->getInputValAsString(i, j) != reg->getOutputValAsString(i, j)) {
                    std::cout << "!! " << device.getLabel() << "/" << reg->getName() << "[" << i
                              << "][" << j << "] received " << reg->getInputValAsString(i, j)
                              << ", sent " << reg->getOutputValAsString(i, j) << "\n";
                    ++count;
                }
    return count;
}

int run() {
    AllTypesDU::DeployUnit* du =
        AllTypesDU::DeployUnit::getInstance("ERROR", VexlorWrapper::DeployConfig());
    AllTypesDU::Controller controller(du->getAllTypes(), "fakeParamFile.vexlorparam");
    // Master synchronization, then the checksum comparison with the file's.
    controller.connect();
    const Vexlor::PLC* plc = controller.getVexlorPLC();
    std::cout << "Connected to " << plc->getName() << " (" << plc->getIPAddress() << "), checksum "
              << plc->getLocalChecksum() << "\n";

    for (const auto& entry : controller.getDeviceMap())
        for (const char* block : readableBlocks)
            receiveAndPrint(*entry.second->getVexlorDevice(), block);

    int seed = 1;
    for (const auto& entry : controller.getDeviceMap()) {
        Vexlor::Device& device = *entry.second->getVexlorDevice();
        for (const char* block : writableBlocks) {
            for (Register* reg : device.getRegisterCollection(block)) setNewValues(*reg, seed);
            check(device.send(block), device.getLabel() + ": send " + block);
            std::cout << "== " << device.getLabel() << ", block " << block << " sent\n";
        }
        ++seed;
    }

    // Received again, the read-write block shows what the controller took.
    int wrong = 0;
    for (const auto& entry : controller.getDeviceMap()) {
        Vexlor::Device& device = *entry.second->getVexlorDevice();
        receiveAndPrint(device, "Setting");
        wrong += mismatches(device, "Setting");
    }
    std::cout << (wrong == 0 ? "The controller holds every value sent.\n"
                             : "The controller differs in " + std::to_string(wrong) + " values.\n");
    controller.disconnect();
    return wrong == 0 ? 0 : 1;
}

}  // namespace

int main() {
    int status = 1;
    try {
        status = run();
    } catch (const std::exception& e) {  // a VexlorException has been logged already
        std::cerr << "alltypes-client: " << e.what() << "\n";
    }
    VexlorWrapper::DeployUnit::deleteInstance();
    Vexlor::Service::deleteInstance();
    return status;
}
