// The wrapper base classes through the generated AllTypes client: the deploy unit
// and its service, the design's configuration, controllers and devices mapped onto
// the library's objects, and connecting to the simulated controller.
#include <functional>

#include "WrapperTestSupport.h"

namespace {

using namespace Vexlor;
using vexlor_test::allTypesChecksum;
using vexlor_test::allTypesFile;
using vexlor_test::allTypesHost;
using vexlor_test::raisedCode;
using WrapperTest = vexlor_test::WrapperTest;

TEST_F(WrapperTest, GeneratedControllerConnectsWithMastersAndTheChecksum) {
    AllTypesDU::DeployUnit* du = deployUnit();
    EXPECT_EQ(du->getName(), "AllTypesDU");
    EXPECT_EQ(du->getVersion(), "0.1.0");
    AllTypes::Design* design = du->getAllTypes();
    EXPECT_EQ(design->getName(), "AllTypes");
    EXPECT_EQ(design->getVersion(), "0.1.0");
    EXPECT_EQ(design->getDeployUnit(), du);
    EXPECT_EQ(design->getVexlorCluster(), du->getService()->getCluster("AllTypes", "0.1.0"));

    AllTypesDU::Controller controller(design, allTypesFile);
    EXPECT_EQ(controller.getName(), allTypesHost);
    EXPECT_EQ(controller.getDomain(), "");
    PLC* plc = controller.getVexlorPLC();
    EXPECT_EQ(plc->getName(), "siemens_step7device");

    controller.connect();
    EXPECT_TRUE(plc->isEnabled());
    EXPECT_TRUE(plc->isConnected(false));
    EXPECT_EQ(receivedChecksum(*plc), allTypesChecksum);

    ASSERT_EQ(controller.getDeviceMap().size(), 2u);
    for (const char* label : {"testDevice1", "testDevice2"}) {
        VexlorWrapper::Device* device = controller.getDevice(label);
        EXPECT_EQ(device->getLabel(), label);
        EXPECT_EQ(device->getController(), &controller);
        EXPECT_EQ(device->getVexlorDevice(), plc->getDevice(label));
    }
    EXPECT_EQ(controller.getTestDevice1(), controller.getDevice("testDevice1"));
    EXPECT_EQ(controller.getTestDevice2(), controller.getDevice("testDevice2"));
    EXPECT_EQ(raisedCode([&] { controller.getDevice("VexlorHeader"); }), PARAM_UNKNOWN_DEVICE_NAME);

    controller.disconnect();
    EXPECT_FALSE(plc->isEnabled());
}

// The generated device class finds each register when its getter is called: the
// device's own register, and a refusal for one that the controller's file lacks.
TEST_F(WrapperTest, RegisterGettersFindTheDevicesRegisters) {
    AllTypesDU::Controller controller(deployUnit()->getAllTypes(),
                                      vexlor_test::dataFile("alltypes_rw_master.vexlorparam"));
    AllTypes::Device* device = controller.getTestDevice2();
    EXPECT_EQ(device->getAcqUInt32(),
              controller.getVexlorPLC()->getDevice("testDevice2")->getRegister("acqUInt32"));
    EXPECT_NE(device->getAcqUInt32(), controller.getTestDevice1()->getAcqUInt32());
    EXPECT_EQ(raisedCode([&] { device->getAcqUInt8(); }), PARAM_UNKNOWN_REGISTER_NAME);
}

// Both connects compare the checksum the controller holds, whether they download the
// masters or not.
TEST_F(WrapperTest, EveryConnectComparesTheChecksums) {
    const struct {
        const char* name;
        std::function<void(AllTypesDU::Controller&)> connect;
    } cases[] = {
        {"no download", [](AllTypesDU::Controller& c) { c.connect(NO_SYNCHRO, true); }},
        {"master download", [](AllTypesDU::Controller& c) { c.connect(); }},
    };
    simulator_->setChecksum(7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AllTypesDU::Controller controller(deployUnit()->getAllTypes(), allTypesFile);
        EXPECT_EQ(raisedCode([&] { c.connect(controller); }), CONFIG_CLIENT_PLC_NOT_CONSISTENT);
        EXPECT_EQ(receivedChecksum(*controller.getVexlorPLC()), 7u);
        EXPECT_FALSE(controller.getVexlorPLC()->isEnabled());
    }
}

// A wrapper controller only names a library controller: however the host is given,
// it is the same one, and destroying the wrapper leaves it connected.
TEST_F(WrapperTest, WrapperControllersOfOneHostShareTheLibraryController) {
    AllTypes::Design* design = deployUnit()->getAllTypes();
    PLC* plc = nullptr;
    {
        AllTypesDU::Controller generated(design, allTypesFile);
        plc = generated.getVexlorPLC();
        generated.connect();
    }
    EXPECT_TRUE(plc->isEnabled());
    for (const char* host : {"Siemens_Step7Device", "siemens_step7device.test.vexlor", "127.0.0.10",
                             "127.0.0.10:102"}) {
        SCOPED_TRACE(host);
        const VexlorWrapper::Controller controller(host, "TEST", design, allTypesFile);
        EXPECT_EQ(controller.getVexlorPLC(), plc);
    }
    EXPECT_EQ(design->getVexlorCluster()->getPLCMap().size(), 1u);
    EXPECT_TRUE(plc->isEnabled());
    // Another port of the host is another controller.
    const VexlorWrapper::Controller other("Siemens_Step7Device:1102", "TEST", design, allTypesFile);
    EXPECT_NE(other.getVexlorPLC(), plc);
    EXPECT_EQ(other.getVexlorPLC()->getPort(), 1102);
}

TEST_F(WrapperTest, ConfigurationChangesOnlyWhileNoControllerIsConnected) {
    AllTypes::Design* design = deployUnit()->getAllTypes();
    VexlorWrapper::DesignConfig shared;
    shared.setSharedConnection(true);
    design->setConfiguration(shared);
    EXPECT_TRUE(design->getConfiguration().getSharedConnection());
    EXPECT_TRUE(design->getVexlorCluster()->getConfiguration().getSharedConnection());

    // A controller that is built but not connected does not count.
    AllTypesDU::Controller controller(design, allTypesFile);
    design->setConfiguration(VexlorWrapper::DesignConfig());
    EXPECT_FALSE(design->getConfiguration().getSharedConnection());
    design->setConfiguration(shared);

    controller.connect();
    EXPECT_TRUE(controller.getVexlorPLC()->isSharedConnection());
    std::string message;
    EXPECT_EQ(
        raisedCode([&] { design->setConfiguration(VexlorWrapper::DesignConfig()); }, &message),
        COMM_ALREADY_ENABLED);
    EXPECT_EQ(message,
              "Controller connection already enabled: Design configuration must be set before "
              "instantiating any controller! Disable the 'Automatic connect' flag of the deploy "
              "configuration if needed.");
    EXPECT_TRUE(design->getConfiguration().getSharedConnection());

    controller.disconnect();
    design->setConfiguration(VexlorWrapper::DesignConfig());
    EXPECT_FALSE(design->getConfiguration().getSharedConnection());
}

TEST_F(WrapperTest, DeleteInstanceTwiceLeavesTheService) {
    AllTypesDU::DeployUnit* du = deployUnit();
    Service* service = du->getService();
    { const AllTypesDU::Controller controller(du->getAllTypes(), allTypesFile); }

    VexlorWrapper::DeployUnit::deleteInstance();
    VexlorWrapper::DeployUnit::deleteInstance();
    // The service, with the cluster and controller made before, is still the one.
    EXPECT_EQ(service->getCluster("AllTypes", "0.1.0")->getPLCList(), "siemens_step7device");

    AllTypesDU::DeployUnit* again = deployUnit();
    EXPECT_EQ(again->getService(), service);
    EXPECT_EQ(again->getAllTypes()->getVexlorCluster()->getPLCList(), "siemens_step7device");
}

TEST_F(WrapperTest, FirstDeployUnitNeedsLogTopics) {
    EXPECT_EQ(
        raisedCode([] { AllTypesDU::DeployUnit::getInstance("", VexlorWrapper::DeployConfig()); }),
        PARAM_INCORRECT_ARGUMENTS);
    // Neither a deploy unit nor a service was kept: the next call makes the service
    // with its own topics.
    Log::topics_ = COMM;
    AllTypesDU::DeployUnit* du =
        AllTypesDU::DeployUnit::getInstance("ERROR", VexlorWrapper::DeployConfig(false));
    ASSERT_NE(du, nullptr);
    EXPECT_EQ(Log::topics_, ERROR);
    EXPECT_FALSE(du->getGlobalConfig().getAutomaticConnect());
}

TEST_F(WrapperTest, LaterCallsReturnTheDeployUnitAndApplyOnlyNonEmptyTopics) {
    AllTypesDU::DeployUnit* du =
        AllTypesDU::DeployUnit::getInstance("ERROR", VexlorWrapper::DeployConfig(false));

    Log::topics_ = COMM;
    EXPECT_EQ(AllTypesDU::DeployUnit::getInstance("ERROR", VexlorWrapper::DeployConfig()), du);
    EXPECT_EQ(Log::topics_, ERROR);

    Log::topics_ = COMM;
    EXPECT_EQ(AllTypesDU::DeployUnit::getInstance("", VexlorWrapper::DeployConfig()), du);
    EXPECT_EQ(AllTypesDU::DeployUnit::getInstance(VexlorWrapper::DeployConfig()), du);
    EXPECT_EQ(Log::topics_, COMM);
    // The configuration is the first call's until it is set.
    EXPECT_FALSE(du->getGlobalConfig().getAutomaticConnect());
    du->setGlobalConfig(VexlorWrapper::DeployConfig(true));
    EXPECT_TRUE(du->getGlobalConfig().getAutomaticConnect());
}

// The received masters of a read-write block become the values to send of the devices
// that hold it; the header device, first on the controller, does not hold it.
TEST_F(WrapperTest, ReadWriteMastersBesideAHeaderDeviceAreKeptOnAMasterConnect) {
    const std::string file = vexlor_test::dataFile("alltypes_rw_master.vexlorparam");
    serve(file);
    simulator_->poke(3, 0, {0x12, 0x34});  // Setting of testDevice1, then of testDevice2
    simulator_->poke(3, 4, {0x56, 0x78});
    AllTypesDU::Controller controller(deployUnit()->getAllTypes(), file);
    controller.connect();
    PLC* plc = controller.getVexlorPLC();
    EXPECT_TRUE(plc->isConnected(false));
    EXPECT_EQ(receivedChecksum(*plc), allTypesChecksum);
    const std::pair<const char*, uint16_t> kept[] = {{"testDevice1", 0x1234},
                                                     {"testDevice2", 0x5678}};
    for (const auto& [label, value] : kept) {
        const Register* reg = plc->getDevice(label)->getRegister("setUInt16");
        EXPECT_EQ(reg->getValUInt16(), value) << label;
        EXPECT_EQ(reg->getOutputValAsString(), std::to_string(value)) << label;
    }
}

}  // namespace
