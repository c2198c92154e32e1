/*
 * Forks a child that runs the Modbus servers and ties its life to two pipes. The child sends one
 * byte over the first to say whether its servers started, and the parent waits for that before
 * setting ok_. The second never carries data: the child blocks reading it until the destructor
 * closes the write end.
 */
#include "ChildModbusServer.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "LibmodbusServer.h"

namespace vexlor_test {

ChildModbusServer::ChildModbusServer(int servers, const std::vector<std::string>& refused) {
    int ready[2];
    int stop[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    if (pipe2(stop, O_CLOEXEC) != 0) {
        close(ready[0]);
        close(ready[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        close(stop[1]);  // or the child would keep its own pipe open
        serve(servers, refused, ready[1], stop[0]);
    }
    // With the parent's write end closed, a child that dies before reporting gives end of file
    // here instead of a read that blocks forever.
    close(ready[1]);
    close(stop[0]);
    stopFd_ = stop[1];
    char started = 0;
    ok_ = pid_ > 0 && read(ready[0], &started, 1) == 1 && started == 1;
    close(ready[0]);
}

ChildModbusServer::~ChildModbusServer() {
    // This must precede waitpid, because the child is waiting for this close.
    if (stopFd_ >= 0) close(stopFd_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

void ChildModbusServer::serve(int servers, const std::vector<std::string>& refused, int readyFd,
                              int stopFd) {
    std::vector<std::unique_ptr<LibmodbusServer>> running;
    char started = 1;
    for (int k = 0; k < servers && started == 1; ++k) {
        running.push_back(std::make_unique<LibmodbusServer>());
        running.back()->setRequestLog(false);
        running.back()->fillPattern();
        running.back()->refuseAddresses(refused);
        started = running.back()->start("0.0.0.0", 502, 100, servers > 1) ? 1 : 0;
    }
    if (write(readyFd, &started, 1) == 1 && started == 1) {
        char end = 0;
        while (read(stopFd, &end, 1) < 0 && errno == EINTR) continue;
    }
    for (auto& server : running) server->stop();
    _exit(0);
}

}  // namespace vexlor_test
