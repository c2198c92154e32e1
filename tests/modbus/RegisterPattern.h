#ifndef VEXLOR_TESTS_MODBUS_REGISTERPATTERN_H
#define VEXLOR_TESTS_MODBUS_REGISTERPATTERN_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "HostileServer.h"
#include "ModbusTestSupport.h"

namespace vexlor_test {

// Expects the host-order image of `bytes` bytes of the hostile server's registers from
// register `start`.
inline void expectRegisterPattern(const std::vector<uint8_t>& buffer, int start, int bytes) {
    for (int i = 0; i < bytes; i += 2) {
        ASSERT_EQ(registerFromImage(&buffer[static_cast<size_t>(i)], 2),
                  HostileServer::registerPattern(start + i / 2))
            << "register " << start + i / 2;
    }
}

}  // namespace vexlor_test

#endif
