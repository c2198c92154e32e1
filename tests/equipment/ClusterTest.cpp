// The clusters of the service and their controllers, found by name or address.
#include "ClusterSettings.h"
#include "EquipmentTestSupport.h"

#include <functional>
#include <limits>
#include <vector>

namespace {

using namespace Vexlor;
using vexlor_test::dataFile;
using vexlor_test::endsWith;
using vexlor_test::raisedCode;

// Drives the service's clusters, their controllers and the cluster configuration through public
// calls, using host names and loopback addresses that the test environment has to resolve. A test
// asks for a Cluster by name and version, asks that for a PLC by identifier and parameter file,
// and then compares pointers, so it checks object identity and not just equal content. Refused
// calls run inside raisedCode, which yields the error code and, on request, the message. A second
// fixture covers deletion of the whole service, and the ClusterConfig test needs no fixture.
class ClusterTest : public vexlor_test::ServiceTest {
protected:
    const std::string example_ = dataFile("example.vexlorparam");
};

// However a controller is named first, every other form of its name finds the same one.
TEST_F(ClusterTest, OneControllerWhateverItIsCalled) {
    const char* const names[] = {"plc-s7-1", "PLC-S7-1", "plc-s7-1.test.vexlor",
                                 "PLC-S7-1.Test.Vexlor", "127.0.0.11"};
    for (const char* first : names) {
        SCOPED_TRACE(first);
        // A cluster of its own for each round makes getPLC build the controller from this form of
        // the name. In a shared cluster, the second round would merely find the controller of the
        // first.
        Cluster* design = cluster(std::string("First-") + first, "1");
        PLC* plc = design->getPLC(first, example_);
        EXPECT_EQ(plc->getName(), "plc-s7-1");
        EXPECT_EQ(plc->getIPAddress(), "127.0.0.11");
        EXPECT_EQ(plc->getCluster(), design);
        for (const char* other : names) EXPECT_EQ(design->getPLC(other, example_), plc) << other;
        EXPECT_EQ(design->getPLCMap().size(), 1u);
        // The key is the short lower-case name even when the first request gave the address or the
        // name with its domain.
        EXPECT_EQ(design->getPLCMap().count("plc-s7-1"), 1u);
    }
}

// A plant controller at an address without a name is named by that address.
TEST_F(ClusterTest, AnAddressWithoutANameNamesItsController) {
    Cluster* design = cluster();
    PLC* plc = design->getPLC("127.0.0.99", example_);
    EXPECT_EQ(plc->getName(), "127.0.0.99");
    EXPECT_EQ(plc->getIPAddress(), "127.0.0.99");
    // The identifier held no port, so 102 is the default. That is why the form with ":102" below
    // finds the same object, and why the list shows the address without a port.
    EXPECT_EQ(plc->getPort(), 102);
    EXPECT_EQ(design->getPLC("127.0.0.99:102", example_), plc);
    EXPECT_EQ(design->getPLCList(), "127.0.0.99");
}

// The port is part of the identity; the protocol's own port is the same as none.
TEST_F(ClusterTest, AnotherPortIsAnotherController) {
    Cluster* design = cluster();
    PLC* plain = design->getPLC("plc-s7-1", example_);
    PLC* other = design->getPLC("plc-s7-1:1102", example_);
    PLC* third = design->getPLC("127.0.0.11:1103", example_);
    EXPECT_NE(plain, other);
    EXPECT_NE(other, third);
    EXPECT_EQ(plain->getPort(), 102);
    EXPECT_EQ(other->getPort(), 1102);
    EXPECT_EQ(third->getPort(), 1103);
    // The name leaves the port out, so all three controllers share it. Only the list appends a
    // port, and only one other than 102.
    EXPECT_EQ(third->getName(), "plc-s7-1");
    const std::pair<const char*, PLC*> cases[] = {{"PLC-S7-1:102", plain},
                                                  {"127.0.0.11", plain},
                                                  {"127.0.0.11:102", plain},
                                                  {"127.0.0.11:1102", other},
                                                  {"plc-s7-1.test.vexlor:1102", other},
                                                  {"plc-s7-1:1103", third}};
    for (const auto& c : cases) EXPECT_EQ(design->getPLC(c.first, example_), c.second) << c.first;
    // Checked after the lookups, because a form that was not recognised would have added a fourth
    // controller here.
    EXPECT_EQ(design->getPLCList(), "plc-s7-1 plc-s7-1:1102 plc-s7-1:1103");
}

TEST_F(ClusterTest, TheConfigurationIsSetBeforeAnyControllerIsEnabled) {
    Cluster* design = cluster();
    ClusterConfig config;
    config.setReplyTimeout(0.5);
    config.setS7Slot(3);
    design->setConfiguration(config);
    EXPECT_EQ(design->getConfiguration().getReplyTimeout(), 0.5);
    PLC* plc = design->getPLC("plc-s7-1", example_);
    design->setConfiguration(config);  // built, not enabled: still allowed
    // Connecting is what fixes the configuration: the same setConfiguration call passed just
    // before, and from here on a different one is refused.
    plc->connect(NO_SYNCHRO, false, false);
    // This changes the local object only; the cluster has to go on reporting slot 3 after the
    // refusal.
    config.setS7Slot(4);
    EXPECT_EQ(raisedCode([&] { design->setConfiguration(config); }), COMM_ALREADY_ENABLED);
    EXPECT_EQ(design->getConfiguration().getS7Slot(), 3);
    // The configuration already set changes nothing: not refused.
    EXPECT_NO_THROW(design->setConfiguration(design->getConfiguration()));
    // Disconnecting lifts the restriction, so the slot 4 refused above is now accepted.
    plc->disconnect();
    design->setConfiguration(config);
    EXPECT_EQ(design->getConfiguration().getS7Slot(), 4);
}

TEST_F(ClusterTest, ControllerOfAnotherDesignIsAnotherObject) {
    PLC* first = cluster("A", "1")->getPLC("plc-s7-1", example_);
    EXPECT_NE(cluster("A", "2")->getPLC("plc-s7-1", example_), first);
    // Asking for "A", "1" again has to return the first cluster, and the address has to find the
    // controller created there by name.
    EXPECT_EQ(cluster("A", "1")->getPLC("127.0.0.11", example_), first);
}

TEST_F(ClusterTest, UnresolvableIdentifiersAreRefused) {
    struct Case {
        const char* id;
        ErrorCode code;
        const char* messageTail;
    };
    // An identifier that starts with a digit is reported as a bad address, as "1plc" is, and
    // others as an unknown host name in lower case. A port has to be plain digits from 1 to 65535;
    // once it is valid, the message names the host alone, as for "no-such-plc:102".
    const Case cases[] = {
        {"", PARAM_UNKNOWN_PLC_HOSTNAME, ": "},
        {"no-such-plc", PARAM_UNKNOWN_PLC_HOSTNAME, ": no-such-plc"},
        {"NO-SUCH-PLC.test.vexlor", PARAM_UNKNOWN_PLC_HOSTNAME, ": no-such-plc.test.vexlor"},
        {"1plc", PARAM_UNKNOWN_IP_ADDRESS, ": 1plc"},
        {"127.0.0", PARAM_UNKNOWN_IP_ADDRESS, ": 127.0.0"},
        {"127.0.0.011", PARAM_UNKNOWN_IP_ADDRESS, ": 127.0.0.011"},
        {"no-such-plc:102", PARAM_UNKNOWN_PLC_HOSTNAME, ": no-such-plc"},
        {"plc-s7-1:", PARAM_INCORRECT_ARGUMENTS,
         "the port of 'plc-s7-1:' is not a number from 1 to 65535"},
        {"plc-s7-1:0", PARAM_INCORRECT_ARGUMENTS, "'plc-s7-1:0' is not a number from 1 to 65535"},
        {"plc-s7-1:65536", PARAM_INCORRECT_ARGUMENTS,
         "'plc-s7-1:65536' is not a number from 1 to 65535"},
        {"plc-s7-1:+102", PARAM_INCORRECT_ARGUMENTS,
         "'plc-s7-1:+102' is not a number from 1 to 65535"},
        {"plc-s7-1:1e3", PARAM_INCORRECT_ARGUMENTS,
         "'plc-s7-1:1e3' is not a number from 1 to 65535"},
        {"127.0.0.99:0102x", PARAM_INCORRECT_ARGUMENTS,
         "'127.0.0.99:0102x' is not a number from 1 to 65535"}};
    // The cases share one cluster, so the empty map at the end shows that no refusal left an entry
    // behind.
    Cluster* design = cluster();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::string message;
        EXPECT_EQ(raisedCode([&] { design->getPLC(c.id, example_); }, &message), c.code);
        EXPECT_TRUE(endsWith(message, c.messageTail)) << message;
    }
    EXPECT_TRUE(design->getPLCMap().empty());
}

TEST_F(ClusterTest, AControllerThatFailsIsNotKept) {
    Cluster* design = cluster();
    // The appended "x" has to give a path where no file exists. This failure and the next concern
    // the same controller, once by name and once by address.
    EXPECT_EQ(raisedCode([&] { design->getPLC("plc-s7-2", dataFile("rabbit.vexlorparam") + "x"); }),
              UNEXPECTED_ERROR);
    EXPECT_EQ(raisedCode([&] {
                  design->getPLC("127.0.0.12", dataFile("string-without-length.vexlorparam"));
              }),
              UNEXPECTED_ERROR);
    EXPECT_TRUE(design->getPLCMap().empty());
    EXPECT_EQ(design->getPLCList(), "");

    // The same name now loads with a good file, which would not work if a half-built controller
    // had stayed in the map.
    PLC* plc = design->getPLC("plc-s7-2", example_);
    EXPECT_EQ(plc->getIPAddress(), "127.0.0.12");
    EXPECT_EQ(design->getPLC("127.0.0.12", example_), plc);
}

TEST_F(ClusterTest, ControllerAndBlockLists) {
    Cluster* design = cluster();
    EXPECT_EQ(design->getPLCList(), "");
    EXPECT_EQ(design->getBlockList(Input), "");

    // The controllers are requested out of key order, and the second by address, so the sorted
    // list can come neither from the order of creation nor from the text of the requests.
    design->getPLC("siemens_step7device", example_);
    design->getPLC("127.0.0.20", dataFile("device-mode.vexlorparam"));
    design->getPLC("PLC-S7-3", example_);
    // In key order; the list of blocks is the first controller's.
    EXPECT_EQ(design->getPLCList(), "plc-mb-1 plc-s7-3 siemens_step7device");
    EXPECT_EQ(design->getBlockList(InOut), "Empty Sync");
    EXPECT_EQ(design->getBlockList(Input), "State");
    EXPECT_EQ(design->getBlockList(Output), "Cmd");
}

TEST_F(ClusterTest, BlockWhoseNameIsPartOfAnotherIsStillListed) {
    // The new name "AcqData" contains "Acq". Looking for "Acq" as plain text in the list built so
    // far would find it there and drop the second block.
    vexlor_test::EditedFile file("example.vexlorparam", {{"name=\"hdrBlk\"", "name=\"AcqData\""}});
    EXPECT_EQ(cluster()->getPLC("plc-s7-1", file.path())->getName(), "plc-s7-1");
    EXPECT_EQ(cluster()->getBlockList(Input), "AcqData Acq");
    EXPECT_EQ(cluster()->getBlockList(Output), "Setting");
}

TEST_F(ClusterTest, IdentityOfTheCluster) {
    Cluster* design = cluster("Pumps", "2.1");
    EXPECT_EQ(design->getClassName(), "Pumps");
    EXPECT_EQ(design->getClassVersion(), "2.1");
    EXPECT_FALSE(design->getHostName().empty());
    // The host name comes without its domain, so it holds no dot.
    EXPECT_EQ(design->getHostName().find('.'), std::string::npos);
    EXPECT_FALSE(design->getConfiguration().getSharedConnection());
    vexlor_test::configure(design, [&](Vexlor::ClusterConfig& c) { c.setSharedConnection(true); });
    EXPECT_TRUE(cluster("Pumps", "2.1")->getConfiguration().getSharedConnection());
}

TEST_F(ClusterTest, RegistryKeysJoinNameAndVersion) {
    Cluster* first = cluster("A_B", "1");
    EXPECT_EQ(cluster("A_B", "1"), first);
    // Both pairs join to "A_B_1", so the second request finds the first cluster, which keeps the
    // name and version it was created with.
    EXPECT_EQ(cluster("A", "B_1"), first);
    EXPECT_EQ(first->getClassName(), "A_B");
    EXPECT_EQ(first->getClassVersion(), "1");
    EXPECT_NE(cluster("A_B", "2"), first);
}

class ServiceTeardownTest : public vexlor_test::ServiceTest {
protected:
    void TearDown() override {
        // The topics are static and outlast the test, so they are cleared here as well in case the
        // body ends before it does so itself.
        Log::topics_ = 0;
        ServiceTest::TearDown();
    }
};

// Clusters go in key order, each with its controllers and their devices, and a new
// service starts with none.
TEST_F(ServiceTeardownTest, DeletingTheServiceDeletesTheClusters) {
    // B is created before A, so that deletion in key order differs from deletion in order of
    // creation.
    cluster("B", "1")->getPLC("plc-s7-1", dataFile("example.vexlorparam"));
    cluster("A", "1")->getPLC("plc-mb-1", dataFile("device-mode.vexlorparam"));
    // Logging starts once both controllers are built, which keeps the records of their
    // construction out of the captured text.
    Log::topics_ = ALLOC;
    testing::internal::CaptureStderr();
    Service::deleteInstance();
    const std::string log = testing::internal::GetCapturedStderr();
    Log::topics_ = 0;

    const char* const inOrder[] = {"CLUSTER (delete): A/1",    "PLC (delete): plc-mb-1",
                                   "Device (delete): pump007", "CLUSTER (delete): B/1",
                                   "PLC (delete): plc-s7-1",   "Device (delete): dev2"};
    std::string::size_type at = 0;
    for (const char* record : inOrder) {
        // Each search starts where the previous record was found, so the records have to appear in
        // this order while others may stand between them.
        const std::string::size_type found = log.find(record, at);
        ASSERT_NE(found, std::string::npos) << record << " in order in:\n" << log;
        at = found;
    }

    // The fixture keeps the service in service_, so the new instance has to be stored there before
    // the fixture is used again.
    service_ = Service::getInstance(0, nullptr);
    EXPECT_EQ(cluster("B", "1")->getPLCList(), "");
}

// Settings out of range are refused and leave the configuration as it was.
TEST(ClusterConfigTest, SettingsOutOfRangeAreRefused) {
    ClusterConfig config;
    // The setters act on one shared object, so the checks after the loop would show a change made
    // by any of them. Rack 8, slot 32 and PDU sizes 239 and 961 lie one step outside the range.
    // NaN needs its own case because comparisons such as "value <= 0" are false for it.
    const std::vector<std::function<void()>> refused = {
        [&] { config.setConnectTimeout(0.0); },
        [&] { config.setReplyTimeout(-1.0); },
        [&] { config.setReplyTimeout(std::numeric_limits<double>::quiet_NaN()); },
        [&] { config.setConnectTimeout(86401.0); },
        [&] { config.setS7Rack(8); },
        [&] { config.setS7Slot(32); },
        [&] { config.setS7Slot(-2); },
        [&] { config.setS7PduSize(239); },
        [&] { config.setS7PduSize(961); },
        [&] { ClusterConfig::whichS7Engine("snap8"); },
    };
    for (const auto& set : refused) EXPECT_EQ(raisedCode(set), PARAM_INCORRECT_ARGUMENTS);
    EXPECT_EQ(config.getConnectTimeout(), ClusterConfig::defaultConnectTimeout);
    EXPECT_EQ(config.getReplyTimeout(), ClusterConfig::defaultReplyTimeout);
    EXPECT_EQ(config.getS7Rack(), ClusterConfig::fromModel);
    EXPECT_EQ(config.getS7Slot(), ClusterConfig::fromModel);
    EXPECT_EQ(config.getS7PduSize(), 960u);
    EXPECT_EQ(config.getS7Engine(), S7Engine::Vexlor);

    // The limits themselves are accepted: rack 7, slot 31 and PDU size 240.
    config.setS7Rack(7);
    config.setS7Slot(31);
    config.setS7PduSize(240);
    config.setReplyTimeout(0.25);
    EXPECT_EQ(config.getS7Rack(), 7);
    EXPECT_EQ(config.getS7Slot(), 31);
    EXPECT_EQ(config.getS7PduSize(), 240u);
    EXPECT_EQ(config.getReplyTimeout(), 0.25);
    EXPECT_EQ(ClusterConfig::whichS7Engine("SNAP7"), S7Engine::Snap7);
    EXPECT_EQ(ClusterConfig::getS7EngineAsString(S7Engine::Vexlor), "vexlor");
}

}  // namespace
