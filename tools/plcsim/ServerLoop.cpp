#include "ServerLoop.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace VexlorSim {

namespace {

// Requests of one client read ahead of their answers at most.
constexpr size_t maxQueued = 64;
constexpr int keepAliveIdle = 4;
constexpr int keepAliveInterval = 2;
constexpr int keepAliveCount = 3;

// Replies leave at once, as a controller's do: with several in flight, Nagle would hold
// each one after the first until the client acknowledges it. A client that reads none
// holds the loop, and every other client, up to the send time-out, then is dropped.
void tuneClient(int fd) noexcept {
    const int one = 1;
    const timeval sendTimeout{2, 0};
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keepAliveIdle, sizeof keepAliveIdle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keepAliveInterval, sizeof keepAliveInterval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &keepAliveCount, sizeof keepAliveCount);
}

// Until the first answer due, to the nanosecond; false when none is in service.
bool nextWait(const std::vector<std::unique_ptr<QueuedClient>>& clients, timespec& wait) {
    bool any = false;
    ServiceQueue::Clock::time_point due;
    for (const auto& client : clients) {
        ServiceQueue::Clock::time_point first;
        if (!client->requests().nextDue(first)) continue;
        if (!any || first < due) due = first;
        any = true;
    }
    if (!any) return false;
    const auto left =
        std::max(ServiceQueue::Clock::duration::zero(), due - ServiceQueue::Clock::now());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    wait = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    return true;
}

}  // namespace

void ServerLoop::start(FileDescriptor listener, MakeClient make, bool lowDescriptors) {
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Vexlor::VexlorException(
            VEXLOR_HERE, std::string("Cannot make the wake-up pipe: ") + std::strerror(errno));
    wakeRead_ = FileDescriptor(wake[0]);
    wakeWrite_ = FileDescriptor(wake[1]);
    listener_ = std::move(listener);
    make_ = std::move(make);
    lowDescriptors_ = lowDescriptors;
    running_ = true;
    thread_ = std::thread(&ServerLoop::run, this);
}

void ServerLoop::stop() noexcept {
    if (!running_) return;
    const char wake = 1;
    // A full pipe already wakes the thread; nothing else can fail here.
    (void)!::write(wakeWrite_.get(), &wake, 1);
    thread_.join();
    listener_ = FileDescriptor();
    wakeRead_ = FileDescriptor();
    wakeWrite_ = FileDescriptor();
    running_ = false;
}

void ServerLoop::run() noexcept {
    std::vector<std::unique_ptr<QueuedClient>> clients;
    std::vector<pollfd> polled;
    // Out of descriptors, the listener stays readable: it waits until a client leaves.
    bool accepting = true;
    for (;;) {
        polled.assign({{wakeRead_.get(), POLLIN, 0},
                       {listener_.get(), static_cast<short>(accepting ? POLLIN : 0), 0}});
        for (const auto& client : clients)
            polled.push_back(
                {client->fd(),
                 static_cast<short>(client->requests().size() < maxQueued ? POLLIN : 0), 0});
        timespec wait{};
        const bool timed = nextWait(clients, wait);
        if (ppoll(polled.data(), polled.size(), timed ? &wait : nullptr, nullptr) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (polled[0].revents != 0) return;
        // Backwards, so that dropping a client keeps the indexes of those still to serve.
        for (size_t i = clients.size(); i-- > 0;) {
            const short events = polled[i + 2].revents;
            // An error (a keep-alive that went unanswered) or a hang-up ends the client.
            const bool gone = (events & (POLLERR | POLLNVAL)) != 0 ||
                              ((events & POLLHUP) != 0 && (events & POLLIN) == 0);
            const bool served = !gone && ((events & POLLIN) == 0 || clients[i]->receive()) &&
                                clients[i]->answerDue();
            if (served) continue;
            clients.erase(clients.begin() + static_cast<ptrdiff_t>(i));
            accepting = true;
        }
        if ((polled[1].revents & POLLIN) != 0) accepting = accept(clients);
    }
}

// One that cannot be accepted waits in the backlog until another leaves: false while the
// process has no descriptor for it.
bool ServerLoop::accept(std::vector<std::unique_ptr<QueuedClient>>& clients) const {
    FileDescriptor client(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client.isOpen()) return errno != EMFILE && errno != ENFILE;
    if (lowDescriptors_ && client.get() >= FD_SETSIZE) return true;
    tuneClient(client.get());
    clients.push_back(make_(std::move(client)));
    return true;
}

}  // namespace VexlorSim
