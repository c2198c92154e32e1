// Error texts, the reachability test, refused openings and the address helpers.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <vexlor/protocol/core/vexlor.h>
#include <vexlor/protocol/modbus/mb_tcp.h>
#include <vexlor/protocol/modbus/sin_util.h>

#include <string>

#include "ModbusChannel.h"
#include "ModbusTestSupport.h"

using namespace Vexlor::Protocol;
using namespace vexlor_test;

namespace {

// The numbers just past a run of known ones, -8 and -108, and the positive 1 must all give the
// generic text, so a lookup that runs beyond its table would show here.
TEST(ModbusErrorMessages, GiveTheTextOfEveryNumber) {
    const std::pair<int, std::string> texts[] = {
        {0, "No error"},
        {-1, "[RFC lib.] function system error"},
        {-2, "[IE/RFC lib.] bad parameter(s) value/format"},
        {-3, "[RFC lib.] PLC connection failed"},
        {-4, "[RFC lib.] PLC disconnection requested"},
        {-5, "[RFC lib.] communication (connect/send/recv) timeout occurred"},
        {-6, "[RFC lib.] PLC communication broken"},
        {-7, "[RFC lib.] PLC data frame error"},
        {-8, "Unknown IE error"},
        {-100, "[IE lib.] deferred commands buffer overflow"},
        {-101, "[IE lib.] deferred replies empty"},
        {-102, "[IE lib.] monitoring descriptor out of limit"},
        {-103, "[IE lib.] PLC does not reply to ping"},
        {-104, "[IE lib.] pair PLC/FEC not found in the config. file"},
        {-105, "[IE lib.] block size exceed PLC memory allocation"},
        {-106, "[IE lib.] PLC hostname unknown"},
        {-107, "[IE lib.] Modbus channel table full"},
        {-108, "Unknown IE error"},
        {-200, "[PLC] equipment id (devclass+eqp) unknown"},
        {-201, "[PLC] get data buffer overflow"},
        {-202, "[PLC] DB unknown or get/set access violation"},
        {-203, "[PLC] bad monitoring descriptor or already used"},
        {-204, "[PLC] monitoring record allocation failed"},
        {-205, "[PLC] monitoring record unallocation failed"},
        {-206, "[PLC] PLC date and time setting failed"},
        {-207, "[PLC] PLC keep-alive transactions failed"},
        {1, "Unknown IE error"},
    };
    // The expected text is a std::string, so the comparison is by content, not by pointer.
    for (const auto& [number, text] : texts) EXPECT_EQ(IeGetErrorMessage(number), text) << number;
}

// Any reply from the host's network stack counts as an answer, a refused connection included; only
// a missing route or silence gives -5. An unknown name gives -106 unless an address comes with it.
TEST(ModbusPing, TellsAnsweringHostsFromSilentOnes) {
    VEXLOR_REQUIRE_TEST_NAMESPACE();
    // Must come before the probes: with the address made unreachable the failure is immediate,
    // which the 0.5 s limit of that row relies on.
    ASSERT_TRUE(makeUnreachable(UNREACHABLE_PLC_IP));
    // The listeners stand on port 102, not on the Modbus port 502, since that is where the probe
    // is answered or left waiting.
    Listener silent(SILENT_PLC_IP, 102, true);
    ASSERT_TRUE(silent.ok());
    Listener listening(REAL_PLC_IP, 102, false);
    ASSERT_TRUE(listening.ok());
    // Either pointer may be null, and a row with both null expects the bad-parameter code -2.
    struct Case {
        const char* hostName;
        const char* plcIP;
        int expected;
        double maxSeconds;
    };
    const Case cases[] = {
        {REAL_PLC, nullptr, 0, 0.5},
        {REFUSING_PLC, nullptr, 0, 0.5},           // a refusal is an answer too
        {nullptr, REFUSING_PLC_IP, 0, 0.5},        //
        {"localhost", nullptr, 0, 0.5},            //
        {"no-such-plc", REFUSING_PLC_IP, 0, 0.5},  // the address stands in for the name
        {UNREACHABLE_PLC, nullptr, -5, 0.5},       // no route
        {SILENT_PLC, nullptr, -5, 1.8},            // 1 s without an answer
        {nullptr, nullptr, -2, 0.5},               //
        {nullptr, REAL_PLC, -2, 0.5},              // plcIP must be dotted
        {"no-such-plc", nullptr, -106, 0.5},
    };
    for (const Case& c : cases) {
        // Null pointers are replaced by a dash, because a std::string cannot be built from one.
        SCOPED_TRACE(std::string(c.hostName ? c.hostName : "-") + " " + (c.plcIP ? c.plcIP : "-"));
        Stopwatch watch;
        EXPECT_EQ(IeRfcPing(c.hostName, c.plcIP), c.expected);
        // Only an upper limit is checked: 1.8 s leaves room for the 1 s wait on the silent host,
        // and 0.5 s shows that the other rows do not wait for it.
        EXPECT_LE(watch.seconds(), c.maxSeconds);
    }
}

// Opening reports -3 for an unknown name, a refusal, a missing route and silence alike, where the
// ping tells them apart; only a missing host gives -2.
TEST(ModbusOpen, FailsForHostsThatCannotServe) {
    VEXLOR_REQUIRE_TEST_NAMESPACE();
    IeInit();
    ASSERT_TRUE(makeUnreachable(UNREACHABLE_PLC_IP));
    // This time the silent listener is on port 502, the one a channel connects to.
    Listener silent(SILENT_PLC_IP, 502, true);
    ASSERT_TRUE(silent.ok());
    struct Case {
        const char* hostName;
        const char* plcIP;
        int expected;
        double minSeconds;
        double maxSeconds;
    };
    // Only the silent host has a lower time limit: 1.8 s shows that the opening waited for an
    // answer, while the rest must fail within 0.5 s.
    const Case cases[] = {
        {nullptr, nullptr, -2, 0, 0.5},         {"no-such-plc", nullptr, -3, 0, 0.5},
        {REFUSING_PLC, nullptr, -3, 0, 0.5},    {nullptr, REFUSING_PLC_IP, -3, 0, 0.5},
        {UNREACHABLE_PLC, nullptr, -3, 0, 0.5}, {SILENT_PLC, nullptr, -3, 1.8, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostName ? c.hostName : (c.plcIP ? c.plcIP : "-"));
        Stopwatch watch;
        // The opening takes a single string, so the address is passed where there is no name; with
        // both null it receives null, the case that expects -2.
        EXPECT_EQ(openModbusChannel(c.hostName != nullptr ? c.hostName : c.plcIP), c.expected);
        EXPECT_GE(watch.seconds(), c.minSeconds);
        EXPECT_LE(watch.seconds(), c.maxSeconds);
    }
}

// Closing an invalid channel gives -4 and a transfer on one gives -6, for a number below the table
// as for one above it.
TEST(ModbusChannels, OutsideTheTableAreRefused) {
    IeInit();
    EXPECT_EQ(IeMdbClose(-1), -4);
    EXPECT_EQ(IeMdbClose(64), -4);
    uint8_t buffer[2] = {};
    EXPECT_EQ(IeMBreadData(-1, 0, 2, buffer), -6);
    EXPECT_EQ(IeMBwriteData(64, 0, 2, buffer), -6);
    // A length of zero succeeds even on channel -1, so the empty transfer is recognised before the
    // channel number is looked at.
    EXPECT_EQ(IeMBreadData(-1, 0, 0, buffer), 0);  // nothing to send
    // IeInit above has already set up the table, so a second set-up is refused.
    EXPECT_EQ(modbus_init(64), MB_FAILED);         // once per process
}

// The layer takes the address the controller's name resolved to and resolves nothing
// again: a name is refused before any traffic, a dotted address taken as it stands.
TEST(ModbusAddresses, TheLayerTakesAResolvedAddressOnly) {
    IeInit();
    // No server is started for this address: a node is handed out without a connection being made.
    const int node = modbus_connect("127.0.0.9", 1502);
    ASSERT_GE(node, 0);
    EXPECT_EQ(modbus_close(node), MB_OK);
    // Besides names, the list holds a dotted form with only three parts, which some system parsers
    // would complete to four, and an IPv6 address; both are refused.
    for (const char* notAnAddress : {"localhost", REAL_PLC, "127.0.0", "", "::1"})
        EXPECT_EQ(modbus_connect(notAnAddress, 502), MB_FAILED) << notAnAddress;
    EXPECT_EQ(modbus_connect(nullptr, 502), MB_FAILED);
    const IeMdbLink link{{0, 200000000}, {0, 200000000}};
    // The two refusals carry different codes: a name that is not an address is a system error, a
    // null pointer a bad parameter.
    EXPECT_EQ(IeMdbOpenLink("localhost", 502, 0, link, nullptr), IE_SYSTEM_ERROR);
    EXPECT_EQ(IeMdbOpenLink(nullptr, 502, 0, link, nullptr), IE_BAD_PARAMETER);
}

}  // namespace
