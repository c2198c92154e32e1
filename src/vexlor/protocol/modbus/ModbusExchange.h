#ifndef VEXLOR_PROTOCOL_MODBUS_MODBUSEXCHANGE_H
#define VEXLOR_PROTOCOL_MODBUS_MODBUSEXCHANGE_H

#include <cstddef>
#include <cstdint>

namespace Vexlor::Protocol {

// What the reply to one request of an exchange said.
enum class MbTake {
    Taken,    // it answered its request
    Refused,  // the server refused it in a frame of its own: the stream stays in step
    Busy,     // the server refused it as busy (exception 6): it may take fewer at once
    Broken,   // it does not answer its request: the stream is not to be trusted
};

// The requests of one transfer, which a context sends up to its transactions in flight
// ahead of their replies (ModbusContext::exchangeAll). Requests are numbered from 0 and
// sent in that order; a request may be sent again after the server fell back to one
// transaction at a time.
class ModbusExchange {
public:
    virtual ~ModbusExchange() = default;

    virtual size_t requests() const noexcept = 0;
    // Request `index` from its unit id on into request (room for the largest one); its
    // length, or 0 to leave it out (the area it belongs to has failed already).
    virtual size_t build(size_t index, uint8_t* request) noexcept = 0;
    // Whether the request goes only once every request before it is answered.
    virtual bool alone(size_t index) const noexcept = 0;
    // The reply to request `index`, unit id first. mayRetry: a busy server's refusal
    // would have the request sent again (Busy); otherwise it is a refusal like another.
    virtual MbTake take(size_t index, const uint8_t* reply, int length, bool mayRetry) noexcept = 0;
};

}  // namespace Vexlor::Protocol

#endif
