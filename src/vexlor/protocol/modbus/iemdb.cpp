/*
 * Maps channel numbers onto the master level's nodes and folds its detailed results into a few
 * IeError numbers. It keeps no state of its own: the table and the contexts live below, so
 * IeMdbInit has to come before a channel is opened. Opening takes a node, applies the link's
 * settings and proves the server with a test read; the channel it returns is what the transfer and
 * status calls take. A failed transfer returns only a coarse error, and its cause stays in the
 * channel's context for IeMdbLastFailure.
 */
#include <vexlor/protocol/modbus/iemdb.h>
#include <vexlor/protocol/modbus/mb_master.h>
#include <vexlor/protocol/modbus/mb_tcp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace Vexlor::Protocol {

static constexpr int FIRST_CHANNEL_COUNT = 64;
static constexpr int UNIT_ID = 1;
static constexpr struct timespec REPLY_TIMEOUT = {2, 0};

int IeMdbInit() { return modbus_init(FIRST_CHANNEL_COUNT) < 0 ? IE_SYSTEM_ERROR : IE_OK; }

int IeMdbChannelLimit() { return modbus_node_limit(); }

int IeMdbExit() {
    modbus_done();
    return IE_OK;
}

// The shorter of a time-out and what is left until `by`.
static struct timespec within(const struct timespec& timeout, TcpTransport::Deadline by,
                              bool& byFirst) {
    const auto own =
        std::chrono::seconds(timeout.tv_sec) + std::chrono::nanoseconds(timeout.tv_nsec);
    // Without a deadline, left equals own, so byFirst stays false and the time-out is used
    // unchanged.
    const auto left = by == TcpTransport::Deadline::max() ? own : by - TcpTransport::Clock::now();
    byFirst = left < own;
    // A deadline already past gives a negative rest, which is raised to 0 because a timespec must
    // not be negative. With a time-out of 2 s and 0.5 s left, byFirst is true and the result is
    // {0, 500000000}.
    const auto chosen =
        std::max(std::chrono::nanoseconds(0),
                 std::chrono::duration_cast<std::chrono::nanoseconds>(byFirst ? left : own));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(chosen);
    return {static_cast<time_t>(seconds.count()), static_cast<long>((chosen - seconds).count())};
}

int IeMdbOpenLink(const char* address, uint16_t port, int32_t baseAddress, const IeMdbLink& link,
                  MbFailure* failure) {
    if (failure != nullptr) *failure = MbFailure{};
    if (address == nullptr) return IE_BAD_PARAMETER;
    const int nd = modbus_connect(address, port);
    if (nd == MB_TABLE_FULL) return IE_CHANNEL_TABLE_FULL;
    if (nd < 0) return IE_SYSTEM_ERROR;
    bool connectBound = false;
    const struct timespec connectTimeout = within(link.connectTimeout, link.openBy, connectBound);
    // The settings go in before the test read, since a context connects on its first request and
    // would otherwise open with its defaults. One refused setting gives the node back, so no
    // half-configured channel stays in the table.
    if (modbus_set_connect_timeout(nd, &connectTimeout) < 0 ||
        modbus_set_transfer_timeout(nd, link.transferTimeout) < 0 ||
        modbus_set_keep_alive(nd, link.keepAlive) < 0 ||
        modbus_set_counters(nd, link.counters) < 0 ||
        modbus_set_first_request_last(nd, link.firstRequestLast) < 0 ||
        modbus_set_transactions(nd, link.transactions) < 0 || modbus_set_unit(nd, UNIT_ID) < 0) {
        modbus_close(nd);
        return IE_BAD_PARAMETER;
    }
    // The test read opens the connection and proves that the server answers; the
    // opening's deadline, when it comes first, is the connection time-out's.
    uint8_t probe[2];
    // Cleared so that a value left by an earlier call does not pass for the reason this probe
    // failed.
    errno = 0;
    bool probeBound = false;
    const struct timespec probeTimeout = within(link.replyTimeout, link.openBy, probeBound);
    // baseAddress counts bytes and the read counts words: 200 becomes word 100, and the two bytes
    // of probe hold that one register.
    if (read_bdata(nd, baseAddress / 2, sizeof probe, probe, &probeTimeout) < 0) {
        // Copied before the close, because the failure is looked up through nd.
        if (failure != nullptr) {
            *failure = IeMdbLastFailure(nd);
            // Only a silence cut short by the opening's deadline is renamed; a refusal or a system
            // error keeps its cause.
            if (probeBound && failure->cause == MbCause::ReplyTimeout)
                failure->cause = MbCause::OpeningDeadline;
        }
        modbus_close(nd);
        return IE_CONNECTION_FAILED;
    }
    return nd;
}

int IeMdbClose(int cid) { return modbus_close(cid) < 0 ? IE_DISCONNECTION_REQUESTED : IE_OK; }

bool IeMdbIsLinkOpen(int cid) {
    // The local shared_ptr keeps the context alive through the call, even if the channel is closed
    // meanwhile.
    const std::shared_ptr<ModbusContext> context = modbus_context(cid);
    return context != nullptr && context->isLinkOpen();
}

bool IeMdbTakeFallBack(int cid) {
    const std::shared_ptr<ModbusContext> context = modbus_context(cid);
    return context != nullptr && context->takeFallBack();
}

MbFailure IeMdbLastFailure(int cid) {
    const std::shared_ptr<ModbusContext> context = modbus_context(cid);
    return context != nullptr ? context->lastFailure() : MbFailure{};
}

int IeMBreadData(int cid, uint16_t dataOfs, uint16_t dataSize, void* dataBuffer,
                 const struct timespec* replyTimeout) {
    // Answered before cid is looked at, so a size of 0 succeeds even on a channel that is not
    // open.
    if (dataSize == 0) return IE_OK;
    // Null must be replaced here: to a context, a null reply time-out means waiting forever.
    const struct timespec* timeout = replyTimeout != nullptr ? replyTimeout : &REPLY_TIMEOUT;
    return read_bdata(cid, dataOfs, dataSize, dataBuffer, timeout) < 0 ? IE_COMMUNICATION_BROKEN
                                                                       : IE_OK;
}

int IeMBwriteData(int cid, uint16_t dataOfs, uint16_t dataSize, const void* dataBuffer,
                  const struct timespec* replyTimeout) {
    if (dataSize == 0) return IE_OK;
    const struct timespec* timeout = replyTimeout != nullptr ? replyTimeout : &REPLY_TIMEOUT;
    return write_bdata(cid, dataOfs, dataSize, dataBuffer, timeout) < 0 ? IE_COMMUNICATION_BROKEN
                                                                        : IE_OK;
}

int IeMBreadAreas(int cid, MbArea* areas, size_t count, const struct timespec* replyTimeout) {
    // A count of 0 has no shortcut here, unlike a size of 0 in the single transfers; it is passed
    // on.
    const struct timespec* timeout = replyTimeout != nullptr ? replyTimeout : &REPLY_TIMEOUT;
    return read_areas(cid, areas, count, timeout) < 0 ? IE_COMMUNICATION_BROKEN : IE_OK;
}

int IeMBwriteAreas(int cid, MbArea* areas, size_t count, const struct timespec* replyTimeout) {
    const struct timespec* timeout = replyTimeout != nullptr ? replyTimeout : &REPLY_TIMEOUT;
    return write_areas(cid, areas, count, timeout) < 0 ? IE_COMMUNICATION_BROKEN : IE_OK;
}

}  // namespace Vexlor::Protocol
