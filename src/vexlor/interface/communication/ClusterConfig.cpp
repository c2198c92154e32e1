/*
 * Checks and stores the timing, addressing and protocol settings of a cluster's links, and turns
 * the S7 engine to and from its text name. The setters test their arguments before they assign, so
 * a call that raises PARAM_INCORRECT_ARGUMENTS leaves the configuration as it was. A bound on a
 * single value sits in a checker that returns the value or throws; arguments that are judged
 * together are tested in their setter. Comparison goes over the stored fields, whichever way they
 * were set.
 */
#include <vexlor/interface/communication/ClusterConfig.h>
#include <vexlor/interface/utility/StringUtilities.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <cmath>
#include <tuple>

namespace Vexlor {

namespace {

// A day is far beyond any controller's answer and keeps the milliseconds in range.
constexpr double maxTimeout = 86400.0;

// Hands the accepted value back unchanged, so that a setter can check and assign in one
// expression. Zero, negative values, NaN and the infinities are refused, while 86400.0 itself
// passes.
double checkedTimeout(double seconds, const char* what) {
    if (std::isfinite(seconds) && seconds > 0.0 && seconds <= maxTimeout) return seconds;
    throw VexlorException(VEXLOR_HERE, PARAM_INCORRECT_ARGUMENTS,
                          " " + std::string(what) + " of " + StringUtilities::toShortText(seconds) +
                              " s is outside 0 to 86400 s");
}

// The marker fromModel passes before the range is looked at, so a position can be left to the
// model. With a last of 7, both 0 and 7 pass and 8 throws.
int checkedPosition(int value, int last, const char* what) {
    if (value == ClusterConfig::fromModel || (value >= 0 && value <= last)) return value;
    throw VexlorException(VEXLOR_HERE, PARAM_INCORRECT_ARGUMENTS,
                          " " + std::string(what) + " " + std::to_string(value) +
                              " is outside 0 to " + std::to_string(last));
}

}  // namespace

void ClusterConfig::setConnectTimeout(double seconds) {
    connectTimeout = checkedTimeout(seconds, "A connection time-out");
}

void ClusterConfig::setReplyTimeout(double seconds) {
    replyTimeout = checkedTimeout(seconds, "A reply time-out");
}

void ClusterConfig::setTransferTimeout(double seconds) {
    transferTimeout = checkedTimeout(seconds, "A transfer time-out");
}

void ClusterConfig::setReconnectDelays(double first, double cap, double jitter) {
    // Called for the throw alone: nothing may be stored until all three arguments have passed, or
    // a refused call would leave a mixed schedule.
    checkedTimeout(first, "A first reconnection delay");
    checkedTimeout(cap, "A longest reconnection delay");
    // A cap equal to the first delay is accepted: the doubling in Connection::scheduleNext is then
    // cut at once, and 5 s with a cap of 5 s stays at 5 s before the jitter.
    if (cap < first)
        throw VexlorException(VEXLOR_HERE, PARAM_INCORRECT_ARGUMENTS,
                              " A longest reconnection delay of " +
                                  StringUtilities::toShortText(cap) + " s is below the first of " +
                                  StringUtilities::toShortText(first) + " s");
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
    // The jitter is a share of the delay: 0.2 on a base of 10 s gives waits between 8 and 12 s.
    if (!(jitter >= 0.0 && jitter <= 1.0))
        throw VexlorException(VEXLOR_HERE, PARAM_INCORRECT_ARGUMENTS,
                              " A reconnection jitter of " + StringUtilities::toShortText(jitter) +
                                  " is outside 0 to 1");
    reconnectFirst = first;
    reconnectCap = cap;
    reconnectJitter = jitter;
}

void ClusterConfig::setKeepAlive(int idleSeconds, int intervalSeconds, int count) {
    // The kernel's own bounds: 1 to 32,767 seconds, 1 to 127 probes.
    if (idleSeconds < 1 || idleSeconds > 32767 || intervalSeconds < 1 || intervalSeconds > 32767 ||
        count < 1 || count > 127)
        throw VexlorException(VEXLOR_HERE, PARAM_INCORRECT_ARGUMENTS,
                              " A keep-alive of " + std::to_string(idleSeconds) + " s idle, " +
                                  std::to_string(intervalSeconds) + " s interval, " +
                                  std::to_string(count) +
                                  " probes is outside 1 to 32767 s and 1 to 127 probes");
    keepAliveIdle = idleSeconds;
    keepAliveInterval = intervalSeconds;
    keepAliveCount = count;
}

void ClusterConfig::setS7Rack(int rack) { s7Rack = checkedPosition(rack, 7, "S7 rack"); }

void ClusterConfig::setS7Slot(int slot) { s7Slot = checkedPosition(slot, 31, "S7 slot"); }

void ClusterConfig::setS7PduSize(uint32_t bytes) {
    // The message spells the bounds out as digits, so a change of minS7PduSize or maxS7PduSize has
    // to be repeated there.
    if (bytes < minS7PduSize || bytes > maxS7PduSize)
        throw VexlorException(
            VEXLOR_HERE, PARAM_INCORRECT_ARGUMENTS,
            " An S7 PDU size of " + std::to_string(bytes) + " bytes is outside 240 to 960");
    s7PduSize = bytes;
}

int ClusterConfig::checkedModbusTransactions(int transactions) {
    if (transactions >= 1 && transactions <= maxModbusTransactions) return transactions;
    throw VexlorException(VEXLOR_HERE, PARAM_INCORRECT_ARGUMENTS,
                          " " + std::to_string(transactions) +
                              " Modbus transactions in flight is outside 1 to " +
                              std::to_string(maxModbusTransactions));
}

void ClusterConfig::setModbusTransactions(int transactions) {
    modbusTransactions = checkedModbusTransactions(transactions);
}

// The name is taken by value, so lowering its case leaves the caller's string alone: "SNAP7" and
// "Snap7" both match.
S7Engine ClusterConfig::whichS7Engine(std::string name) {
    StringUtilities::toLower(name);
    if (name == "vexlor") return S7Engine::Vexlor;
    if (name == "snap7") return S7Engine::Snap7;
    throw VexlorException(VEXLOR_HERE, PARAM_INCORRECT_ARGUMENTS,
                          " Unknown S7 engine: " + name + " (vexlor, snap7)");
}

// Whatever is not Snap7 reads as "vexlor", so a further engine needs its own branch here and in
// whichS7Engine, which takes both of these names back.
std::string ClusterConfig::getS7EngineAsString(S7Engine engine) {
    return engine == S7Engine::Snap7 ? "snap7" : "vexlor";
}

bool ClusterConfig::operator==(const ClusterConfig& other) const noexcept {
    const auto fields = [](const ClusterConfig& c) {
        // The ties hold references, so nothing is copied, and the doubles compare exactly. A new
        // field must join this list, or two configurations that differ only in it count as equal.
        return std::tie(c.sharedConnection, c.connectTimeout, c.replyTimeout, c.transferTimeout,
                        c.s7Rack, c.s7Slot, c.s7PduSize, c.reconnectFirst, c.reconnectCap,
                        c.reconnectJitter, c.keepAliveIdle, c.keepAliveInterval, c.keepAliveCount,
                        c.firstRequestLast, c.modbusTransactions, c.s7Engine);
    };
    return fields(*this) == fields(other);
}

}  // namespace Vexlor
