#ifndef VEXLOR_TOOLS_PLCSIM_SERVERLOOP_H
#define VEXLOR_TOOLS_PLCSIM_SERVERLOOP_H

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "FileDescriptor.h"
#include "ServiceQueue.h"

namespace VexlorSim {

// One client of a server loop: its socket, the requests it has sent and not had
// answered, and what the protocol does with them.
class QueuedClient {
public:
    explicit QueuedClient(FileDescriptor socket) noexcept : socket_(std::move(socket)) {}
    virtual ~QueuedClient() = default;
    QueuedClient(const QueuedClient&) = delete;
    QueuedClient& operator=(const QueuedClient&) = delete;

    int fd() const noexcept { return socket_.get(); }
    ServiceQueue& requests() noexcept { return requests_; }
    const ServiceQueue& requests() const noexcept { return requests_; }

    // Reads what has arrived into requests(); false when the client is gone or sent
    // what no controller accepts.
    virtual bool receive() = 0;
    // Answers the requests that are due, in order; false when the client is gone.
    virtual bool answerDue() = 0;

private:
    FileDescriptor socket_;
    ServiceQueue requests_;
};

// The thread of a server: it waits in poll() on its listening socket, its clients and a
// wake-up pipe, until the first answer of a client is due; a client far ahead of its
// answers is read no more until they catch up, as TCP's window holds a controller's. A
// client that vanished without a word (a pulled cable, a killed host) is found by TCP
// keep-alive within about 10 s and dropped.
class ServerLoop {
public:
    using MakeClient = std::function<std::unique_ptr<QueuedClient>(FileDescriptor)>;

    ServerLoop() = default;
    ~ServerLoop() { stop(); }
    ServerLoop(const ServerLoop&) = delete;
    ServerLoop& operator=(const ServerLoop&) = delete;

    // Serves `listener` with clients made by `make`; raises a VexlorException without a
    // wake-up pipe. `lowDescriptors`: clients numbered FD_SETSIZE or more are closed at
    // once (libmodbus reads them with select()).
    void start(FileDescriptor listener, MakeClient make, bool lowDescriptors);
    void stop() noexcept;
    bool isRunning() const noexcept { return running_; }

private:
    void run() noexcept;
    bool accept(std::vector<std::unique_ptr<QueuedClient>>& clients) const;

    FileDescriptor listener_;
    FileDescriptor wakeRead_;
    FileDescriptor wakeWrite_;
    MakeClient make_;
    bool lowDescriptors_ = false;
    std::thread thread_;
    std::atomic<bool> running_{false};
};

}  // namespace VexlorSim

#endif
