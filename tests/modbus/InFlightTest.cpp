// A channel that keeps several transactions in flight, against a server of ours that
// answers requests in order and sees whether the next one waits behind the one it serves:
// the values exact, a late reply dropped by its id, and the servers that will not take
// requests in flight met with one at a time.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <vexlor/protocol/core/LinkCounters.h>
#include <vexlor/protocol/core/vexlor.h>
#include <vexlor/protocol/modbus/iemdb.h>
#include <vexlor/protocol/modbus/mb_master.h>
#include <vexlor/protocol/modbus/mb_tcp.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "HostileChannel.h"
#include "HostileServer.h"
#include "ModbusChannel.h"
#include "ModbusTestSupport.h"

using namespace Vexlor::Protocol;
using namespace vexlor_test;

namespace {

constexpr int START = 10;
constexpr int BYTES = 2000;  // 8 read requests of 125 registers, 9 write requests
constexpr struct timespec REPLY_TIMEOUT = {0, 300000000};

// Whether another request is in the socket behind the one being served.
bool nextRequestWaits(int fd, int ms) {
    struct pollfd entry = {fd, POLLIN, 0};
    if (poll(&entry, 1, ms) <= 0) return false;
    uint8_t byte;
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

std::vector<uint8_t> exceptionReply(const HostileRequest& request, uint8_t code) {
    return {static_cast<uint8_t>(request.transactionId >> 8),
            static_cast<uint8_t>(request.transactionId & 0xFF),
            0,
            0,
            0,
            3,
            request.unit,
            static_cast<uint8_t>(request.function | 0x80),
            code};
}

class InFlightTest : public HostileChannel {
protected:
    void SetUp() override {
        HostileChannel::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(modbus_set_transactions(cid_, 8), MB_OK);
        ASSERT_EQ(modbus_set_counters(cid_, counters_), MB_OK);
    }

    // `behaviour` for every request from now on.
    void armEvery(Behaviour behaviour) {
        every_ = [this, behaviour](int fd, const HostileRequest& request) {
            server_.arm(every_);
            return behaviour(fd, request);
        };
        server_.arm(every_);
    }
    // `pipelined` for a request with another waiting behind it, a sane reply otherwise.
    void armWhenPipelined(Behaviour pipelined) {
        armEvery([pipelined](int fd, const HostileRequest& request) {
            if (nextRequestWaits(fd, 20)) return pipelined(fd, request);
            return HostileServer::sendAll(fd, HostileServer::saneReply(request));
        });
    }
    int read(int start, std::vector<uint8_t>& buffer) {
        return IeMBreadData(cid_, static_cast<uint16_t>(start),
                            static_cast<uint16_t>(buffer.size()), buffer.data(), &REPLY_TIMEOUT);
    }

    Behaviour every_;
    std::shared_ptr<Vexlor::LinkCounters> counters_ = std::make_shared<Vexlor::LinkCounters>();
};

TEST_F(InFlightTest, RequestsGoAheadOfTheirRepliesAndTheValuesAreExact) {
    std::atomic<int> behindAnother{0};
    armEvery([&behindAnother](int fd, const HostileRequest& request) {
        if (nextRequestWaits(fd, 50)) ++behindAnother;
        return HostileServer::sendAll(fd, HostileServer::saneReply(request));
    });
    std::vector<uint8_t> buffer(BYTES + 2, 0xEE);
    const Vexlor::LinkStats before = counters_->snapshot();
    ASSERT_EQ(IeMBreadData(cid_, START, BYTES, buffer.data(), &REPLY_TIMEOUT), IE_OK);
    expectRegisterPattern(buffer, START, BYTES);
    EXPECT_EQ(buffer[BYTES], 0xEE);
    EXPECT_GE(behindAnother.load(), 6);  // one at a time, none would wait

    const std::vector<uint8_t> values(BYTES, 0x5A);
    ASSERT_EQ(IeMBwriteData(cid_, START, BYTES, values.data(), &REPLY_TIMEOUT), IE_OK);
    const Vexlor::LinkStats after = counters_->snapshot();
    EXPECT_EQ(after.requests - before.requests, 8u + 9u);
    EXPECT_LT(after.roundTrips - before.roundTrips, 8u);
    EXPECT_EQ(after.fallBacks, 0u);
    EXPECT_EQ(modbus_context(cid_)->transactions(), 8);
}

// Areas of several devices share the transactions; the one the server refuses fails
// alone, with the server's code, and the link stays in step for the others.
TEST_F(InFlightTest, ARefusedAreaFailsAloneAndTheOthersArrive) {
    constexpr int refusedAt = 3000;
    armEvery([](int fd, const HostileRequest& request) {
        if (request.address == refusedAt)
            return HostileServer::sendAll(fd, exceptionReply(request, 2));
        return HostileServer::sendAll(fd, HostileServer::saneReply(request));
    });
    std::vector<std::vector<uint8_t>> buffers(4, std::vector<uint8_t>(600, 0xEE));
    const int starts[4] = {100, 1000, refusedAt, 5000};
    MbArea areas[4];
    for (int a = 0; a < 4; ++a) {
        areas[a].start = starts[a];
        areas[a].count = 600;
        areas[a].dest = buffers[static_cast<size_t>(a)].data();
    }
    ASSERT_EQ(IeMBreadAreas(cid_, areas, 4, &REPLY_TIMEOUT), IE_OK);
    for (int a = 0; a < 4; ++a) {
        SCOPED_TRACE(a);
        EXPECT_EQ(areas[a].done, starts[a] != refusedAt);
        if (areas[a].done) expectRegisterPattern(buffers[static_cast<size_t>(a)], starts[a], 600);
    }
    EXPECT_EQ(areas[2].failure.cause, MbCause::Exception);
    EXPECT_EQ(areas[2].failure.exception, 2);
    EXPECT_TRUE(IeMdbIsLinkOpen(cid_));
}

// The reply that comes after its time-out is known by its id and dropped: the next
// transaction takes its own reply, on the same connection. A second silence in a row
// closes it.
TEST_F(InFlightTest, ALateReplyIsDroppedAndTheNextTransactionIsRight) {
    const int connections = server_.connections();
    server_.arm([](int fd, const HostileRequest& request) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return HostileServer::sendAll(fd, HostileServer::saneReply(request));
    });
    std::vector<uint8_t> late(4, 0xEE);
    errno = 0;
    EXPECT_EQ(read(100, late), IE_COMMUNICATION_BROKEN);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(IeMdbLastFailure(cid_).cause, MbCause::ReplyTimeout);
    EXPECT_TRUE(IeMdbIsLinkOpen(cid_));
    EXPECT_EQ(late, std::vector<uint8_t>(4, 0xEE));

    std::vector<uint8_t> next(4);
    ASSERT_EQ(read(200, next), IE_OK);
    expectRegisterPattern(next, 200, 4);
    EXPECT_EQ(counters_->snapshot().lateReplies, 1u);
    EXPECT_EQ(server_.connections(), connections);

    // Silent for longer than two time-outs: the second request waits behind the first.
    server_.arm([](int, const HostileRequest&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        return true;
    });
    EXPECT_EQ(read(300, next), IE_COMMUNICATION_BROKEN);
    EXPECT_TRUE(IeMdbIsLinkOpen(cid_));
    EXPECT_EQ(read(300, next), IE_COMMUNICATION_BROKEN);
    EXPECT_FALSE(IeMdbIsLinkOpen(cid_));
    ASSERT_EQ(read(400, next), IE_OK);
    expectRegisterPattern(next, 400, 4);
}

struct FallBackCase {
    const char* name;
    Behaviour pipelined;  // what the server does with a request that has another behind it
};

void PrintTo(const FallBackCase& c, std::ostream* out) { *out << c.name; }

class InFlightFallBack : public InFlightTest, public ::testing::WithParamInterface<FallBackCase> {};

// The transfer still arrives whole, one transaction at a time from the fall-back on.
TEST_P(InFlightFallBack, TakesOneAtATimeAndStillTransfers) {
    armWhenPipelined(GetParam().pipelined);
    std::vector<uint8_t> buffer(BYTES, 0xEE);
    ASSERT_EQ(read(START, buffer), IE_OK);
    expectRegisterPattern(buffer, START, BYTES);
    EXPECT_EQ(modbus_context(cid_)->transactions(), 1);
    EXPECT_TRUE(IeMdbTakeFallBack(cid_));
    EXPECT_FALSE(IeMdbTakeFallBack(cid_));
    EXPECT_EQ(counters_->snapshot().fallBacks, 1u);

    std::vector<uint8_t> again(BYTES, 0xEE);
    ASSERT_EQ(read(START + 1, again), IE_OK);
    expectRegisterPattern(again, START + 1, BYTES);
    EXPECT_EQ(counters_->snapshot().fallBacks, 1u);
}

// Reads whatever waits in the socket and forgets it.
void dropWaiting(int fd) {
    uint8_t bytes[4096];
    while (recv(fd, bytes, sizeof bytes, MSG_DONTWAIT) > 0) {
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, InFlightFallBack,
    ::testing::Values(
        FallBackCase{"ClosesTheConnection", [](int, const HostileRequest&) { return false; }},
        FallBackCase{"AnswersBusy",
                     [](int fd, const HostileRequest& request) {
                         return HostileServer::sendAll(fd, exceptionReply(request, 6));
                     }},
        FallBackCase{"DropsTheRequestsBehind",
                     [](int fd, const HostileRequest& request) {
                         dropWaiting(fd);
                         return HostileServer::sendAll(fd, HostileServer::saneReply(request));
                     }}),
    [](const ::testing::TestParamInfo<FallBackCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
