#ifndef VEXLOR_PROTOCOL_MODBUS_IEMDB_H
#define VEXLOR_PROTOCOL_MODBUS_IEMDB_H

// Interface level of the Modbus/TCP client layer, as the Modbus connection uses it: one
// channel per TCP connection, unit id 1. The
// functions return IE_OK (or a channel) on success and an IeError otherwise; they never
// throw.

#include <vexlor/protocol/core/TcpTransport.h>
#include <vexlor/protocol/core/ie_error.h>
#include <vexlor/protocol/modbus/mb_error.h>
#include <vexlor/protocol/modbus/mb_master.h>

#include <cstdint>
#include <ctime>
#include <memory>

namespace Vexlor::Protocol {

// How a channel reaches its server: the time-outs of its connection and of every reply,
// and the most one whole transfer may take.
struct IeMdbLink {
    struct timespec connectTimeout;
    struct timespec replyTimeout;
    double transferTimeout = 30.0;
    TcpTransport::KeepAlive keepAlive{};
    // When the whole opening (connection and probe read) must be done; none: each has its
    // own time-out alone.
    TcpTransport::Deadline openBy = TcpTransport::Deadline::max();
    // A write of several requests sends its first one last.
    bool firstRequestLast = false;
    // Where the channel's requests and round trips are counted; none: nowhere.
    std::shared_ptr<LinkCounters> counters{};
    // Transactions in flight at once, 1 to MB_MAX_TRANSACTIONS.
    int transactions = 1;
};

// The channel table: 64 channels at first, more as they are taken; IE_OK, or
// IE_SYSTEM_ERROR (-1) when it exists already.
int IeMdbInit();
int IeMdbExit();
// The limit of channels open at once in force: the one set (modbus_set_node_limit), or
// the descriptor limit when lower or none is set.
int IeMdbChannelLimit();

// A channel to the server at address (a dotted IPv4 address: the controller's name as
// it resolved, nothing is resolved again here) and port, with the time-outs of `link`,
// proven by reading the register at word baseAddress / 2. The channel, or
// IE_BAD_PARAMETER (-2: no address), IE_CHANNEL_TABLE_FULL (-107), IE_SYSTEM_ERROR (-1:
// not an IPv4 address, no memory for a channel), IE_CONNECTION_FAILED (-3: no connection,
// no valid reply), where *failure (when given) tells why, as IeMdbLastFailure does for a
// transfer.
int IeMdbOpenLink(const char* address, uint16_t port, int32_t baseAddress, const IeMdbLink& link,
                  MbFailure* failure);
// IE_OK, or IE_DISCONNECTION_REQUESTED (-4) for a channel outside the table.
int IeMdbClose(int cid);
// Whether the channel's connection is open: after a failed transfer, false when the
// failure closed it (silence, a broken link, a reply that breaks the rules), true after
// the server's own refusal (a Modbus exception reply).
bool IeMdbIsLinkOpen(int cid);
// Why the channel's last transfer failed: the server's exception and its code, a reply
// that breaks the rules, the server's close, which time-out passed, or the system's error.
MbFailure IeMdbLastFailure(int cid);

// Whether the channel's server fell back to one transaction at a time since last asked.
bool IeMdbTakeFallBack(int cid);

// dataSize bytes from word address dataOfs, in host order; IE_OK, or
// IE_COMMUNICATION_BROKEN (-6) with errno telling the system's reason (ETIMEDOUT for
// silence, 0 for a reply that is not valid). See read_bdata and write_bdata for odd
// sizes. A size of 0 sends nothing. replyTimeout null: 2 s.
int IeMBreadData(int cid, uint16_t dataOfs, uint16_t dataSize, void* dataBuffer,
                 const struct timespec* replyTimeout = nullptr);
int IeMBwriteData(int cid, uint16_t dataOfs, uint16_t dataSize, const void* dataBuffer,
                  const struct timespec* replyTimeout = nullptr);
// Several areas at once, up to the channel's transactions in flight: IE_OK when the link
// stayed in step (an area the server refused has its failure), IE_COMMUNICATION_BROKEN
// otherwise (the areas not done have the link's failure).
int IeMBreadAreas(int cid, MbArea* areas, size_t count, const struct timespec* replyTimeout);
int IeMBwriteAreas(int cid, MbArea* areas, size_t count, const struct timespec* replyTimeout);

}  // namespace Vexlor::Protocol

#endif
