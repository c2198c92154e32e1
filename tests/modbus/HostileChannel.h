#ifndef VEXLOR_TESTS_MODBUS_HOSTILECHANNEL_H
#define VEXLOR_TESTS_MODBUS_HOSTILECHANNEL_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "HostileServer.h"
#include "ModbusChannel.h"
#include "ModbusTestSupport.h"

namespace vexlor_test {

// What the tests of a channel against the hostile server share.

// Expects the host-order image of `bytes` bytes of the hostile server's registers from
// register `start`.
inline void expectRegisterPattern(const std::vector<uint8_t>& buffer, int start, int bytes) {
    for (int i = 0; i < bytes; i += 2) {
        ASSERT_EQ(registerFromImage(&buffer[static_cast<size_t>(i)], 2),
                  HostileServer::registerPattern(start + i / 2))
            << "register " << start + i / 2;
    }
}

// A channel to the hostile server, open.
class HostileChannel : public ::testing::Test {
protected:
    void SetUp() override {
        VEXLOR_REQUIRE_TEST_NAMESPACE();
        Vexlor::Protocol::IeInit();
        ASSERT_TRUE(server_.start(HOSTILE_PLC_IP));
        cid_ = openModbusChannel(HOSTILE_PLC);
        ASSERT_GE(cid_, 0);
    }
    void TearDown() override {
        if (cid_ >= 0) Vexlor::Protocol::IeMdbClose(cid_);
    }

    HostileServer server_;
    int cid_ = -1;
};

}  // namespace vexlor_test

#endif
