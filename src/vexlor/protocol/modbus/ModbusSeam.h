#ifndef VEXLOR_PROTOCOL_MODBUS_MODBUSSEAM_H
#define VEXLOR_PROTOCOL_MODBUS_MODBUSSEAM_H

#include <vexlor/protocol/core/TcpTransport.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Vexlor::Protocol {

// Where a Modbus context meets the system: how its client connection opens and which
// transaction id its next request carries. The library's own seam connects over TCP and
// numbers the requests of the whole process 0, 1, 2, ..., wrapping after 65535; a test
// hands over a socket pair or chooses the ids instead.
class ModbusSeam {
public:
    virtual ~ModbusSeam() = default;

    virtual TransportResult openClient(TcpTransport& transport, const std::string& host,
                                       uint16_t port, double timeoutSeconds) noexcept = 0;
    virtual uint16_t nextTransactionId() noexcept = 0;

    // The library's own, shared by every context that is given no other.
    static std::shared_ptr<ModbusSeam> system();
};

}  // namespace Vexlor::Protocol

#endif
