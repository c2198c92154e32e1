// A device of a controller: its registers by name and by block, and the moves between
// its registers and its copy of a block, with the selection of synchronizations.
#include "EquipmentTestSupport.h"

#include <vexlor/interface/equipment/VexlorRegister.h>

#include <array>

namespace {

using namespace Vexlor;
using vexlor_test::dataFile;

using vexlor_test::endsWith;
using vexlor_test::raisedCode;

// The device-mode file: a controller of S7 (big-endian) devices "pump7" and "pump007".
// Sync is read-write with m (master), s (slave), n (none), 16 bits each at 0, 2, 4.
class DeviceTest : public vexlor_test::ServiceTest {
protected:
    // The base SetUp runs first, as controller() works on the service that the fixture provides.
    // Each test then starts from freshly built devices with nothing received or set to send.
    void SetUp() override {
        ServiceTest::SetUp();
        plc_ = controller(dataFile("device-mode.vexlorparam"));
        pump_ = plc_->getDevice("pump7");
    }

    // The direction defaults to Input, which suits imports; an export has to ask for Output
    // explicitly.
    Block* block(const std::string& name, AccessType accessType = Input) const {
        return PLCTestPeer::block(*plc_, name, accessType);
    }
    // This fills the value to send, which is separate from the received value that getValUInt16
    // returns after an import.
    void setToSend(const char* name, uint16_t value) {
        pump_->getRegister(name)->setValUInt16(value);
    }
    // The Sync bytes of the registers' values to send, exported into a buffer of 0xEE.
    std::array<uint8_t, 6> exportedSync(const Context& context) {
        std::array<uint8_t, 6> bytes;
        // The filler makes untouched bytes visible: a register that the export skips leaves 0xEE
        // 0xEE, while one with nothing set to send writes 0x00 0x00.
        bytes.fill(0xEE);
        DeviceTestPeer::exportRegisters(*pump_, block("Sync", Output), bytes.data(), &context);
        return bytes;
    }
    void importSync(std::array<uint8_t, 6> bytes, const Context& context) {
        DeviceTestPeer::importRegisters(*pump_, block("Sync"), bytes.data(), timeval{5, 6},
                                        &context);
    }

    PLC* plc_ = nullptr;
    Device* pump_ = nullptr;
};

TEST_F(DeviceTest, AddressesAndRegistersByName) {
    // Leading zeros in the label do not count, so "pump7" and "pump007" both give address 7 yet
    // stay two separate devices.
    EXPECT_EQ(DeviceTestPeer::address(*pump_), 7u);
    EXPECT_EQ(DeviceTestPeer::address(*plc_->getDevice("pump007")), 7u);

    EXPECT_EQ(pump_->getRegisterList(), "m s n a b c");
    EXPECT_EQ(pump_->getRegister("b")->getFormat(), Int32);
    EXPECT_EQ(pump_->getRegister("b")->getDevice(), pump_);
    // Lookup is exact: another letter case, a trailing space, the empty name and a block's name
    // are all refused. For the empty name the message simply ends in ": ".
    for (const char* name : {"M", "m ", "", "Sync"}) {
        SCOPED_TRACE(name);
        std::string message;
        EXPECT_EQ(raisedCode([&] { pump_->getRegister(name); }, &message),
                  PARAM_UNKNOWN_REGISTER_NAME);
        EXPECT_TRUE(endsWith(message, ": " + std::string(name))) << message;
    }
}

TEST_F(DeviceTest, RegistersByBlock) {
    const registerListType& sync = pump_->getRegisterCollection("Sync");
    ASSERT_EQ(sync.size(), 3u);
    // Comparing pointers shows that the collection holds the very registers that getRegister
    // returns, not copies.
    EXPECT_EQ(sync[0], pump_->getRegister("m"));
    EXPECT_EQ(sync[1], pump_->getRegister("s"));
    EXPECT_EQ(sync[2], pump_->getRegister("n"));
    for (Register* reg : sync) EXPECT_EQ(reg->getBlockName(), "Sync");
    // A known block without registers gives an empty collection, whereas an unknown name raises an
    // exception.
    EXPECT_TRUE(pump_->getRegisterCollection("Empty").empty());
    EXPECT_EQ(pump_->getRegisterCollection("Cmd").front(), pump_->getRegister("c"));
}

TEST_F(DeviceTest, UnknownBlockNamesAreRefusedByEveryBlockOperation) {
    // "sync" in other letter case is another block.
    const std::function<void()> operations[] = {
        [&] { pump_->getRegisterCollection("sync"); }, [&] { pump_->copyInToOut("sync"); },
        [&] { DeviceTestPeer::keepMasterRegisters(*pump_, "sync"); }};
    for (const auto& operation : operations) {
        std::string message;
        EXPECT_EQ(raisedCode(operation, &message), PARAM_UNKNOWN_BLOCK_NAME);
        EXPECT_NE(message.find(": sync (device " + pump_->getLabel() + " of controller "),
                  std::string::npos)
            << message;
    }

    // A block of the controller that this device's class lacks.
    PLC* other = controller(dataFile("example.vexlorparam"));
    // The block itself is valid here, so the refusal must come from looking it up in the device's
    // own class.
    Block* acq = PLCTestPeer::block(*other, "Acq", Input);
    Device* header = other->getDevice("VexlorHeader");
    uint8_t bytes[36] = {};
    const Context context(nullptr, false);
    EXPECT_EQ(raisedCode([&] {
                  DeviceTestPeer::importRegisters(*header, acq, bytes, timeval{}, &context);
              }),
              PARAM_UNKNOWN_BLOCK_NAME);
    EXPECT_EQ(raisedCode([&] { DeviceTestPeer::exportRegisters(*header, acq, bytes, &context); }),
              PARAM_UNKNOWN_BLOCK_NAME);
}

TEST_F(DeviceTest, ImportTakesOnlyRetentiveRegistersForASynchronization) {
    struct Case {
        const char* device;
        bool forSynchronization;
        std::array<uint16_t, 3> expected;  // m, s, n
    };
    // Each case uses its own device, so values imported by the first cannot satisfy the second.
    // Big-endian bytes 0x01 0x02 become 0x0102 in m; n stays 0 when the synchronization skips it.
    const Case cases[] = {{"pump7", true, {0x0102, 0x0304, 0}},
                          {"pump007", false, {0x0102, 0x0304, 0x0506}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        Device* device = plc_->getDevice(c.device);
        std::array<uint8_t, 6> bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
        const Context context(device, c.forSynchronization);
        DeviceTestPeer::importRegisters(*device, block("Sync"), bytes.data(), timeval{5, 6},
                                        &context);
        const char* names[] = {"m", "s", "n"};
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(device->getRegister(names[i])->getValUInt16(), c.expected[i]) << names[i];
        EXPECT_EQ(device->getRegister("m")->getTimeStamp().tv_usec, 6);
        // A skipped register keeps its zero time stamp as well as its old value.
        EXPECT_EQ(device->getRegister("n")->getTimeStamp().tv_usec, c.forSynchronization ? 0 : 6);
    }
}

TEST_F(DeviceTest, ExportTakesOnlyRetentiveRegistersForASynchronization) {
    setToSend("m", 0x0102);
    setToSend("s", 0x0304);
    setToSend("n", 0x0506);
    // The flag decides the selection, not the device: true with a null device leaves out n, and
    // false with pump_ takes all three. The second export also shows that the first did not use up
    // the values to send.
    EXPECT_EQ(exportedSync(Context(nullptr, true)),
              (std::array<uint8_t, 6>{0x01, 0x02, 0x03, 0x04, 0xEE, 0xEE}));
    EXPECT_EQ(exportedSync(Context(pump_, false)),
              (std::array<uint8_t, 6>{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}));
}

TEST_F(DeviceTest, CopyInToOutAndKeepMasterRegisters) {
    const Context all(nullptr, false);
    importSync({0x00, 0x11, 0x00, 0x22, 0x00, 0x33}, all);
    // This must precede copyInToOut, which would already have filled s and n. Only the master m
    // takes its received 0x0011 as the value to send; s and n still export 0.
    DeviceTestPeer::keepMasterRegisters(*pump_, "Sync");
    EXPECT_EQ(exportedSync(all), (std::array<uint8_t, 6>{0x00, 0x11, 0x00, 0x00, 0x00, 0x00}));
    // The full copy ignores the master, slave and none selection, so s and n now send 0x0022 and
    // 0x0033 too.
    pump_->copyInToOut("Sync");
    EXPECT_EQ(exportedSync(all), (std::array<uint8_t, 6>{0x00, 0x11, 0x00, 0x22, 0x00, 0x33}));

    // One-direction blocks have nothing to copy: State holds a master register "a" with
    // no value to send, Cmd a slave with nothing received.
    pump_->copyInToOut("State");
    // No assertion is needed for these calls: an exception from one of them would fail the test.
    DeviceTestPeer::keepMasterRegisters(*pump_, "State");
    pump_->copyInToOut("Cmd");
    DeviceTestPeer::keepMasterRegisters(*pump_, "Cmd");

    // A block without registers: nothing happens.
    pump_->copyInToOut("Empty");
    DeviceTestPeer::keepMasterRegisters(*pump_, "Empty");
    // The single marker byte must survive both calls, since an empty block has nothing to write.
    uint8_t none[1] = {0xAB};
    DeviceTestPeer::importRegisters(*pump_, block("Empty"), none, timeval{}, &all);
    DeviceTestPeer::exportRegisters(*pump_, block("Empty", Output), none, &all);
    EXPECT_EQ(none[0], 0xAB);
}

}  // namespace
