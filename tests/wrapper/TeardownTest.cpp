// The end of the service: the shared connections go first, each once, then the
// clusters in key order with their controllers, which leave a shared connection
// alone.
#include <gtest/gtest.h>

#include "WrapperTestSupport.h"

namespace {

using namespace Vexlor;
using vexlor_test::allTypesFile;
using vexlor_test::allTypesHost;
using WrapperTest = vexlor_test::WrapperTest;

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST_F(WrapperTest, ServiceDeletesTheSharedConnectionOnceBeforeTheControllers) {
    AllTypesDU::DeployUnit* du = deployUnit();
    VexlorWrapper::DesignConfig shared;
    shared.setSharedConnection(true);
    // A second design on the same controller; its key sorts after AllTypes_0.1.0.
    VexlorWrapper::Design other("Other", "1", du);
    du->getAllTypes()->setConfiguration(shared);
    other.setConfiguration(shared);

    AllTypesDU::Controller first(du->getAllTypes(), allTypesFile);
    const VexlorWrapper::Controller second(allTypesHost, "", &other, allTypesFile);
    first.connect();
    ASSERT_NE(first.getVexlorPLC(), second.getVexlorPLC());
    ASSERT_EQ(second.getVexlorPLC()->getConnection(), first.getVexlorPLC()->getConnection());

    // A connection's end shows as the end of its state mutex.
    Log::topics_ = ALLOC | DEBUG;
    testing::internal::CaptureStderr();
    VexlorWrapper::DeployUnit::deleteInstance();
    Service::deleteInstance();
    const std::string log = testing::internal::GetCapturedStderr();
    Log::topics_ = 0;

    EXPECT_EQ(occurrences(log, "Mutex (delete): connMux"), 1u) << log;
    EXPECT_EQ(occurrences(log, "PLC (delete): siemens_step7device"), 2u);
    const char* const inOrder[] = {"Mutex (delete): connMux", "CLUSTER (delete): AllTypes/0.1.0",
                                   "PLC (delete): siemens_step7device", "CLUSTER (delete): Other/1",
                                   "PLC (delete): siemens_step7device"};
    std::string::size_type at = 0;
    for (const char* record : inOrder) {
        const std::string::size_type found = log.find(record, at);
        ASSERT_NE(found, std::string::npos) << record << " in order in:\n" << log;
        at = found + 1;
    }
}

}  // namespace
