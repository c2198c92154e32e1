#ifndef VEXLOR_INTERFACE_COMMUNICATION_CLUSTERCONFIG_H
#define VEXLOR_INTERFACE_COMMUNICATION_CLUSTERCONFIG_H

#include <vexlor/interface/utility/Export.h>

#include <cstdint>
#include <string>

namespace Vexlor {

/// Which client speaks S7: the library's own layer, or Snap7's client (for trusted
/// controllers only: its reply parsing cannot be guarded from outside).
enum class S7Engine { Vexlor = 0, Snap7 = 1 };

/// Design-wide settings of a cluster; the controllers read them when they first
/// obtain their connection. Out-of-range values are refused with PARAM_INCORRECT_ARGUMENTS.
///
/// Threads: a value; one object is changed from one thread at a time.
class VEXLOR_API ClusterConfig {
public:
    static constexpr double defaultConnectTimeout = 2.0;
    static constexpr double defaultReplyTimeout = 2.0;
    static constexpr double defaultTransferTimeout = 30.0;
    static constexpr uint32_t defaultS7PduSize = 960;
    static constexpr uint32_t minS7PduSize = 240;
    static constexpr uint32_t maxS7PduSize = 960;
    /// No rack or slot given: the controller model's table decides.
    static constexpr int fromModel = -1;

    bool getSharedConnection() const noexcept { return sharedConnection; }
    void setSharedConnection(bool sharedConnectionFlag) noexcept {
        sharedConnection = sharedConnectionFlag;
    }

    /// Seconds a TCP connection may take to open, and a reply to arrive.
    double getConnectTimeout() const noexcept { return connectTimeout; }
    void setConnectTimeout(double seconds);
    double getReplyTimeout() const noexcept { return replyTimeout; }
    void setReplyTimeout(double seconds);
    /// The most one whole transfer may take, however many requests or jobs it needs: the
    /// reply time-out for each of them, within this (but at least one reply time-out).
    double getTransferTimeout() const noexcept { return transferTimeout; }
    void setTransferTimeout(double seconds);

    /// S7 rack (0 to 7) and slot (0 to 31) of the CPU, overriding the model table.
    int getS7Rack() const noexcept { return s7Rack; }
    void setS7Rack(int rack);
    int getS7Slot() const noexcept { return s7Slot; }
    void setS7Slot(int slot);

    /// The delays between the automatic re-openings of a link that does not open, each
    /// measured from the end of the attempt before. By default the classic schedule: 2 s
    /// three times, 20 s three times, then every 60 s. With first > 0: first seconds,
    /// doubling after each failed attempt up to cap, each made shorter or longer at random
    /// by up to jitter (a fraction from 0 to 1) so that controllers lost together do not
    /// come back in step. A successful opening starts the schedule again.
    void setReconnectDelays(double first, double cap, double jitter);
    void setClassicReconnectDelays() noexcept { reconnectFirst = 0; }
    bool hasClassicReconnectDelays() const noexcept { return reconnectFirst == 0; }
    double getReconnectFirst() const noexcept { return reconnectFirst; }
    double getReconnectCap() const noexcept { return reconnectCap; }
    double getReconnectJitter() const noexcept { return reconnectJitter; }

    /// TCP keep-alive on every link: after idle seconds without traffic, a probe every
    /// interval seconds, the link lost after count probes unanswered. The defaults find
    /// a peer that died or a cable pulled within about 10 s, without a transfer.
    static constexpr int defaultKeepAliveIdle = 4;
    static constexpr int defaultKeepAliveInterval = 2;
    static constexpr int defaultKeepAliveCount = 3;
    void setKeepAlive(int idleSeconds, int intervalSeconds, int count);
    int getKeepAliveIdle() const noexcept { return keepAliveIdle; }
    int getKeepAliveInterval() const noexcept { return keepAliveInterval; }
    int getKeepAliveCount() const noexcept { return keepAliveCount; }

    /// A block write that takes several requests (S7 jobs, Modbus requests) is not
    /// atomic: a failure leaves the requests before it written, and its text says how many
    /// bytes. With firstRequestLast the block's first request goes last, alone, once the
    /// others have landed, so that a header or sequence word at the block's start changes
    /// only with the rest. Off by default: the requests then go in order.
    bool getFirstRequestLast() const noexcept { return firstRequestLast; }
    void setFirstRequestLast(bool last) noexcept { firstRequestLast = last; }

    /// Modbus transactions kept in flight on a link, 1 (the default) to 16: the requests of
    /// a transfer, and of every device of a device-mode transfer, go that many ahead of
    /// their replies, which are matched by transaction id. For servers that queue requests
    /// (a Schneider Ethernet module takes 8). With more than 1 a reply time-out keeps the
    /// connection once (a second in a row closes it): the late reply is known by its id and
    /// dropped. A server that closes, stays silent or answers busy to requests in flight
    /// falls back to one at a time (a log record; LinkStats::fallBacks). A controller may
    /// override it (PLC::setModbusTransactions).
    static constexpr int maxModbusTransactions = 16;
    int getModbusTransactions() const noexcept { return modbusTransactions; }
    void setModbusTransactions(int transactions);
    /// A transactions setting checked: 1 to 16, refused otherwise.
    static int checkedModbusTransactions(int transactions);

    /// The PDU size asked for when an S7 link opens; the controller may grant less.
    uint32_t getS7PduSize() const noexcept { return s7PduSize; }
    void setS7PduSize(uint32_t bytes);

    S7Engine getS7Engine() const noexcept { return s7Engine; }
    void setS7Engine(S7Engine engine) noexcept { s7Engine = engine; }
    /// "vexlor" or "snap7", in any letter case.
    static S7Engine whichS7Engine(std::string name);
    static std::string getS7EngineAsString(S7Engine engine);

    /// Every setting the same.
    bool operator==(const ClusterConfig& other) const noexcept;
    bool operator!=(const ClusterConfig& other) const noexcept { return !(*this == other); }

private:
    bool sharedConnection{false};
    double connectTimeout{defaultConnectTimeout};
    double replyTimeout{defaultReplyTimeout};
    double transferTimeout{defaultTransferTimeout};
    int s7Rack{fromModel};
    int s7Slot{fromModel};
    uint32_t s7PduSize{defaultS7PduSize};
    double reconnectFirst{0};
    double reconnectCap{0};
    double reconnectJitter{0};
    int keepAliveIdle{defaultKeepAliveIdle};
    int keepAliveInterval{defaultKeepAliveInterval};
    int keepAliveCount{defaultKeepAliveCount};
    bool firstRequestLast{false};
    int modbusTransactions{1};
    S7Engine s7Engine{S7Engine::Vexlor};
};

}  // namespace Vexlor

#endif
