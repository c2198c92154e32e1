#ifndef VEXLOR_TESTS_MODBUS_CHILDMODBUSSERVER_H
#define VEXLOR_TESTS_MODBUS_CHILDMODBUSSERVER_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace vexlor_test {

// LibmodbusServers on port 502 of every local address in a child process: libmodbus
// waits on a client's socket with select(), which cannot take a descriptor numbered
// 1,024 or more, and the sockets of hundreds of controllers in the client's process
// would push a server's numbers there. Several servers share the port, the kernel
// spreading the connections over them; connections to the `refused` addresses are
// closed at once. The child ends when this object closes its
// pipe, or after 100 s. A child keeps the pipes of the children made before it: end
// them in the reverse order.
class ChildModbusServer {
public:
    explicit ChildModbusServer(int servers = 1, const std::vector<std::string>& refused = {});
    ~ChildModbusServer();
    ChildModbusServer(const ChildModbusServer&) = delete;
    ChildModbusServer& operator=(const ChildModbusServer&) = delete;

    bool ok() const { return ok_; }

private:
    [[noreturn]] static void serve(int servers, const std::vector<std::string>& refused,
                                   int readyFd, int stopFd);

    pid_t pid_ = -1;
    int stopFd_ = -1;
    bool ok_ = false;
};

}  // namespace vexlor_test

#endif
