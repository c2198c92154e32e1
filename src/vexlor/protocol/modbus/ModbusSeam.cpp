/*
 * Supplies the default seam: opening goes straight to the transport, and ids come from one atomic
 * counter, so contexts on different threads draw from it without a lock.
 */
#include <vexlor/protocol/modbus/ModbusSeam.h>

#include <atomic>

namespace Vexlor::Protocol {

namespace {

class SystemSeam : public ModbusSeam {
public:
    TransportResult openClient(TcpTransport& transport, const std::string& host, uint16_t port,
                               double timeoutSeconds) noexcept override {
        return transport.connect(host, port, timeoutSeconds);
    }

    // Unsigned atomics wrap: 65535 is followed by 0.
    uint16_t nextTransactionId() noexcept override { return counter_++; }

private:
    std::atomic<uint16_t> counter_{0};
};

}  // namespace

std::shared_ptr<ModbusSeam> ModbusSeam::system() {
    // Initialisation of a function-local static is thread-safe, so concurrent first calls still
    // share one counter.
    static const std::shared_ptr<ModbusSeam> seam = std::make_shared<SystemSeam>();
    return seam;
}

}  // namespace Vexlor::Protocol
