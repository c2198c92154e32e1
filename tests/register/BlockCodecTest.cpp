// A block's import and export through the runs worked out when the device is built give
// exactly what the registers' own conversions give, register by register, for every
// family and format: values, time stamps and the bytes sent.
#include <gtest/gtest.h>
#include <vexlor/interface/equipment/Context.h>

#include <string>
#include <vector>

#include "TestPeers.h"
#include "RegisterTestSupport.h"

namespace register_test {
namespace {

using Vexlor::DeviceTestPeer;
using Vexlor::PLCTestPeer;

constexpr uint8_t SENTINEL = 0xEE;
// Differs from the stamp {1, 1} of the clearing import, so a block import that left the stamps
// alone would show.
constexpr timeval RECEIVED{5, 6};

Bytes patternImage() {
    Bytes image(BLOCK_BYTES);
    // Neighbouring bytes differ by 37 (11, 48, 85, ...) and, 37 being odd, a value returns after
    // 256 bytes at the earliest, so swapped or shifted bytes change what is read.
    for (size_t k = 0; k < image.size(); ++k) image[k] = static_cast<uint8_t>(k * 37 + 11);
    return image;
}

// What a client reads of the block's registers: every element's text, the raw numbers,
// the time stamp.
std::vector<std::string> received(const Vexlor::Device& device, const std::string& block) {
    std::vector<std::string> seen;
    for (const Register* r : device.getRegisterCollection(block)) {
        std::string text = r->getName() + ":";
        for (uint32_t i = 0; i < r->getDimension1(); ++i)
            for (uint32_t j = 0; j < r->getDimension2(); ++j)
                text += r->getInputValAsString(i, j) + '|';
        // Texts are already complete in the element loop, so the raw dump is added for the other
        // formats alone.
        if (r->getFormat() != Vexlor::String) text += r->dumpInputVal(false);
        const timeval stamp = r->getTimeStamp();
        text += "@" + std::to_string(stamp.tv_sec) + "." + std::to_string(stamp.tv_usec);
        seen.push_back(text);
    }
    return seen;
}

// The image comes by value because a numeric import converts its bytes in place; the caller's
// bytes stay as they were.
void importEach(const Vexlor::Device& device, const std::string& block, Bytes image,
                const timeval& ts) {
    for (Register* r : device.getRegisterCollection(block))
        RegisterTestPeer::importFrom(*r, image.data(), ts);
}

Bytes exportEach(const Vexlor::Device& device, const std::string& block) {
    // Bytes that no register covers keep the sentinel, so gaps take part in the comparison of two
    // images.
    Bytes image(BLOCK_BYTES, SENTINEL);
    for (Register* r : device.getRegisterCollection(block))
        RegisterTestPeer::exportTo(*r, image.data());
    return image;
}

class BlockCodecTest : public FamilyTest {
protected:
    // Dates may be encoded as local time, so the zone is fixed for the length of a test.
    ScopedTimeZone zone_{"Europe/Zurich"};
};

// The reference comes first, register by register; the block transfer must then reproduce it from
// the same bytes and the same stamp.
TEST_F(BlockCodecTest, BlockTransfersMatchTheRegistersOwnConversions) {
    for (const Family& family : allFamilies()) {
        SCOPED_TRACE(family.name);
        Vexlor::Device& dev = *device(family);
        Vexlor::Block* in = PLCTestPeer::block(*dev.getPLC(), "rw", Vexlor::Input);
        Vexlor::Block* out = PLCTestPeer::block(*dev.getPLC(), "rw", Vexlor::Output);

        importEach(dev, "rw", patternImage(), RECEIVED);
        const std::vector<std::string> expected = received(dev, "rw");
        // Zeros and another stamp replace the reference values, otherwise an import that did
        // nothing would still match.
        importEach(dev, "rw", Bytes(BLOCK_BYTES, 0), timeval{1, 1});
        Bytes image = patternImage();
        DeviceTestPeer::importRegisters(dev, in, image.data(), RECEIVED);
        EXPECT_EQ(received(dev, "rw"), expected);

        // Both exports below send the values just received, so one comparison covers every
        // register of the block without setting values by hand.
        dev.copyInToOut("rw");
        Bytes sent(BLOCK_BYTES, SENTINEL);
        DeviceTestPeer::exportRegisters(dev, out, sent.data());
        EXPECT_EQ(sent, exportEach(dev, "rw"));
        // Guards against two exports that agree because neither wrote a byte.
        EXPECT_NE(sent, Bytes(BLOCK_BYTES, SENTINEL));
    }
}

}  // namespace
}  // namespace register_test
