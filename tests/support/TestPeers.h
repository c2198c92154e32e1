// The members the library keeps to itself, for the suites, the fuzz targets and the
// benchmarks: the controller's and the device's reserved calls (VEXLOR_INTERNAL: in the
// static library the in-tree programs link, never in the shared one), and the register's
// protected ones, reached as a derived class may reach them. The library's headers name
// no test class.
#ifndef VEXLOR_TESTS_SUPPORT_TESTPEERS_H
#define VEXLOR_TESTS_SUPPORT_TESTPEERS_H

#include <sys/time.h>
#include <vexlor/interface/core/TransferActions.h>
#include <vexlor/interface/equipment/Block.h>
#include <vexlor/interface/equipment/Cluster.h>
#include <vexlor/interface/equipment/Context.h>
#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/equipment/VexlorRegister.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Vexlor {

class PLCTestPeer {
public:
    // A controller made as the cluster makes it, minus the name resolution and the
    // cluster's registry: deleted by its owner, one by one.
    static std::unique_ptr<PLC> make(Cluster* cluster, const std::string& name,
                                     const std::string& address, const std::string& file) {
        static constexpr TransferActions actions;
        return std::unique_ptr<PLC>(new PLC(cluster, name, address, 0, file, actions));
    }
    static Block* block(const PLC& plc, const std::string& name, AccessType accessType) {
        return plc.getBlock(name, accessType);
    }
    static const blockMapType& blockMap(const PLC& plc) { return plc.getBlockMap(); }
    static Device* header(const PLC& plc) { return plc.getHeader(); }
    static const blockVectorType& masterInputBlocks(const PLC& plc) {
        return plc.getMasterInputBlocks();
    }
    static const blockVectorType& slaveOutputBlocks(const PLC& plc) {
        return plc.getSlaveOutputBlocks();
    }
    static void sendAsync(PLC& plc, const std::string& name) { plc.sendAsync(name); }
    static void recvAsync(PLC& plc, const std::string& name) { plc.recvAsync(name); }
    static int32_t waitAsync(PLC& plc) { return plc.waitAsync(); }
};

class DeviceTestPeer {
public:
    static uint64_t address(const Device& device) { return device.getAddress(); }
    // As a one-device transfer moves it (no context given), or under `context`.
    static void importRegisters(Device& device, Block* block, uint8_t* buffer,
                                const timeval& ts = {1, 0}, const Context* context = nullptr) {
        const Context own(&device, false);
        device.importRegisters(block, buffer, ts, context != nullptr ? context : &own);
    }
    static void importRegisters(Device& device, Block* block, uint8_t* buffer,
                                const Context* context) {
        importRegisters(device, block, buffer, {1, 0}, context);
    }
    static void exportRegisters(Device& device, Block* block, uint8_t* buffer,
                                const Context* context = nullptr) {
        const Context own(&device, false);
        device.exportRegisters(block, buffer, context != nullptr ? context : &own);
    }
    static void keepMasterRegisters(Device& device, const std::string& blockName) {
        device.keepMasterRegisters(blockName);
    }
};

class RegisterTestPeer {
public:
    static void setAccessType(Register& r, AccessType accessType) {
        (r.*&Access::setAccessType)(accessType);
    }
    static uint64_t address(const Register& r) { return r.getAddress(); }
    static uint64_t memSize(const Register& r) { return r.getMemSize(); }
    static uint64_t stride(const Register& r) { return (r.*&Access::elementStride)(); }
    // As the device does it: strings through the string pair, the rest by value.
    static void importFrom(Register& r, uint8_t* pBuffer, const timeval& ts = {}) {
        if (r.getFormat() == String)
            (r.*&Access::importString)(pBuffer, ts);
        else
            (r.*&Access::importValue)(pBuffer, ts);
    }
    static void exportTo(Register& r, uint8_t* pBuffer) {
        if (r.getFormat() == String)
            (r.*&Access::exportString)(pBuffer);
        else
            (r.*&Access::exportValue)(pBuffer);
    }
    static void copyValue(Register& r) { (r.*&Access::copyValue)(); }
    static std::string inputBytes(const Register& r, uint64_t maxSize) {
        return (r.*&Access::getValAsByteString)((r.*&Access::pRecvValue_).get(), maxSize);
    }
    static std::string outputBytes(const Register& r, uint64_t maxSize) {
        return (r.*&Access::getValAsByteString)((r.*&Access::pSendValue_).get(), maxSize);
    }

private:
    // Never made: it names the protected members, whose pointers are the register's own.
    struct Access : Register {
        using Register::copyValue;
        using Register::elementStride;
        using Register::exportString;
        using Register::exportValue;
        using Register::getValAsByteString;
        using Register::importString;
        using Register::importValue;
        using Register::pRecvValue_;
        using Register::pSendValue_;
        using Register::setAccessType;
    };
};

}  // namespace Vexlor

#endif
