#ifndef VEXLOR_TESTS_MODBUS_MODBUSLISTENER_H
#define VEXLOR_TESTS_MODBUS_MODBUSLISTENER_H

#include <vexlor/protocol/core/SocketDescriptor.h>
#include <vexlor/protocol/core/TcpTransport.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexlor_test {

// The listening side of Modbus/TCP, which the library itself does not have: node 0
// listens, every accepted connection takes the first free node after it, and a node
// whose peer went away is freed again. Frames are read and sent through the library's
// transport.
class ModbusListener {
public:
    // Listens on address:port (non-blocking, so that accepting a connection that has gone
    // again never blocks); false when it cannot.
    bool listen(const char* address, int port);

    // Waits up to timeoutMs on every node; accepts new connections, then reads one frame
    // from the first connection with data: its body (unit id first) into frame (at least
    // 263 bytes), its node and transaction id. The body's length, or -1 after the wait
    // ended or a connection broke (its node freed).
    int receive(int& node, uint8_t* frame, uint16_t& transactionId, int timeoutMs);
    bool reply(int node, const uint8_t* data, size_t length, uint16_t transactionId);

private:
    void accept();
    int readFrame(int node, uint8_t* frame, uint16_t& transactionId,
                  Vexlor::TcpTransport::Deadline deadline);

    struct Connection {
        Vexlor::TcpTransport transport;
        int fd = -1;  // the transport's, for the wait on every node
    };

    Vexlor::SocketDescriptor listener_;
    std::vector<Connection> connections_;  // node n is connections_[n - 1]; closed: free
};

}  // namespace vexlor_test

#endif
