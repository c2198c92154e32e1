#ifndef VEXLOR_TOOLS_VEXLOR_HEADERDEADLINE_H
#define VEXLOR_TOOLS_VEXLOR_HEADERDEADLINE_H

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace VexlorCli {

// Gives every connection of the web server one deadline for the headers of its next
// request, from its opening or from the end of its last request, that bytes trickling
// in do not renew (the server's own idle time-out does): a connection that misses it is
// shut down, so that slow clients cannot hold the server's connections. Its own thread
// checks twice a second; the server's thread reports the connections' events.
class HeaderDeadline {
public:
    using Clock = std::chrono::steady_clock;

    explicit HeaderDeadline(std::chrono::milliseconds allowed);
    ~HeaderDeadline();
    HeaderDeadline(const HeaderDeadline&) = delete;
    HeaderDeadline& operator=(const HeaderDeadline&) = delete;

    // A connection opened on descriptor fd: its headers are awaited from now.
    void opened(const void* connection, int fd);
    // Its request's headers have arrived.
    void headersArrived(const void* connection);
    // Its request is answered: the next request's headers are awaited from now.
    void requestDone(const void* connection);
    // Before the server closes its descriptor.
    void closed(const void* connection);

private:
    struct Entry {
        int fd;
        Clock::time_point deadline;
        bool awaiting;
    };

    void watch();

    const std::chrono::milliseconds allowed_;
    std::mutex mutex_;  // the entries, and the shutdowns of their descriptors
    std::condition_variable wake_;
    std::map<const void*, Entry> entries_;
    bool stopping_ = false;
    std::thread watcher_;
};

}  // namespace VexlorCli

#endif
