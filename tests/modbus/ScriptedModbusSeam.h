#ifndef VEXLOR_TESTS_MODBUS_SCRIPTEDMODBUSSEAM_H
#define VEXLOR_TESTS_MODBUS_SCRIPTEDMODBUSSEAM_H

#include <vexlor/protocol/core/SocketDescriptor.h>
#include <vexlor/protocol/modbus/ModbusSeam.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

namespace vexlor_test {

// A Modbus context's seam with chosen transaction ids (0, 1, 2, ... from the one set)
// whose next opening takes a descriptor handed over beforehand, a socket pair say;
// without one it connects as the library's own seam does.
class ScriptedModbusSeam : public Vexlor::Protocol::ModbusSeam {
public:
    void handOver(int fd) {
        std::lock_guard<std::mutex> lock(mutex_);
        handed_.reset(fd);
    }
    void setNextTransactionId(uint16_t next) noexcept { next_ = next; }

    Vexlor::TransportResult openClient(Vexlor::TcpTransport& transport, const std::string& host,
                                       uint16_t port, double timeoutSeconds) noexcept override {
        Vexlor::SocketDescriptor handed;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            handed = std::move(handed_);
        }
        if (!handed.isOpen()) return system()->openClient(transport, host, port, timeoutSeconds);
        return transport.adopt(std::move(handed));
    }
    uint16_t nextTransactionId() noexcept override { return next_++; }

private:
    std::mutex mutex_;
    Vexlor::SocketDescriptor handed_;
    std::atomic<uint16_t> next_{0};
};

}  // namespace vexlor_test

#endif
