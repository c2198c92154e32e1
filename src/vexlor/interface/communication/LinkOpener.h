#ifndef VEXLOR_INTERFACE_COMMUNICATION_LINKOPENER_H
#define VEXLOR_INTERFACE_COMMUNICATION_LINKOPENER_H

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace Vexlor {

class Connection;
class LinkPeer;

// Opens links in the background, off the path of the group transfers: a group meets a
// member whose link is not open, answers it with COMM_NOT_CONNECTED_YET at once and asks
// for its opening here. One thread of the process runs the openings of links that wait
// through the fiber loop side by side, each on a fiber, and the others one after the
// other; every opening keeps the link's reconnection schedule and runs its
// synchronization, as an opening on demand does.
//
// Thread safety: every call may come from any thread. forget() waits for an opening of
// the connection or peer under way, so that neither is used after its owner deletes it.
// The thread starts with the first request and ends with shutDown(), which the service
// calls at its end before its controllers go.
class LinkOpener {
public:
    // The link's opening, unless one is asked for or under way already.
    static void request(Connection* conn, LinkPeer* peer);
    // Before a connection or a peer is deleted: its requests are dropped, and an opening
    // of it under way is waited for.
    static void forget(const Connection* conn);
    static void forget(const LinkPeer* peer);
    // The openings under way end, the others are dropped, and the thread with them.
    static void shutDown();
    // Whether no opening is asked for or under way.
    static bool isIdle();

    LinkOpener();
    ~LinkOpener();
    LinkOpener(const LinkOpener&) = delete;
    LinkOpener& operator=(const LinkOpener&) = delete;

private:
    struct Request {
        Connection* conn;
        LinkPeer* peer;
        std::exception_ptr failure;
    };

    // The opener of the process while it has one; none before the first request.
    static std::shared_ptr<LinkOpener> current(bool make);
    void enqueue(Connection* conn, LinkPeer* peer);
    bool hasWork();
    void stop();
    void run();
    void openAll(std::vector<Request>& batch);
    static void openOne(void* request);
    template <typename Match>
    void forgetWhere(Match match);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Request> pending_;
    std::vector<Request> underWay_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace Vexlor

#endif
