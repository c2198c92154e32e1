/*
 * Opens links on one background thread, which the first request starts. A request goes into
 * pending_; the thread moves all that wait there into underWay_ as one batch, opens them without
 * holding mutex_ and then clears the batch. openerMutex guards just the process's pointer, mutex_
 * the two queues and stopping_. Whoever drops a connection or a peer waits on done_ until the
 * batch under way no longer names it.
 */
#include <vexlor/interface/communication/Connection.h>
#include <vexlor/interface/communication/LinkOpener.h>
#include <vexlor/interface/utility/FiberLoop.h>

#include <algorithm>

namespace Vexlor {

namespace {

std::mutex openerMutex;  // the process's opener pointer
std::shared_ptr<LinkOpener> opener;

}  // namespace

// The caller's shared_ptr keeps the opener alive even when shutDown() swaps the pointer out in the
// meantime.
std::shared_ptr<LinkOpener> LinkOpener::current(bool make) {
    const std::lock_guard<std::mutex> lock(openerMutex);
    if (!opener && make) opener = std::make_shared<LinkOpener>();
    return opener;
}

void LinkOpener::request(Connection* conn, LinkPeer* peer) { current(true)->enqueue(conn, peer); }

void LinkOpener::forget(const Connection* conn) {
    if (const std::shared_ptr<LinkOpener> o = current(false))
        o->forgetWhere([conn](const Request& r) { return r.conn == conn; });
}

void LinkOpener::forget(const LinkPeer* peer) {
    if (const std::shared_ptr<LinkOpener> o = current(false))
        o->forgetWhere([peer](const Request& r) { return r.peer == peer; });
}

void LinkOpener::shutDown() {
    std::shared_ptr<LinkOpener> ending;
    {
        const std::lock_guard<std::mutex> lock(openerMutex);
        ending.swap(opener);
    }
    // Stopped outside openerMutex: the join lasts as long as the batch under way, and current()
    // would block its callers for that time.
    if (ending) ending->stop();
}

bool LinkOpener::isIdle() {
    const std::shared_ptr<LinkOpener> o = current(false);
    return !o || !o->hasWork();
}

bool LinkOpener::hasWork() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return !pending_.empty() || !underWay_.empty();
}

// thread_ is the last member declared, so the mutex, the conditions and the queues exist before
// run() uses them.
LinkOpener::LinkOpener() : thread_([this] { run(); }) {}

LinkOpener::~LinkOpener() { stop(); }

void LinkOpener::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        pending_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void LinkOpener::enqueue(Connection* conn, LinkPeer* peer) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        const auto same = [conn](const Request& r) { return r.conn == conn; };
        if (std::any_of(pending_.begin(), pending_.end(), same) ||
            std::any_of(underWay_.begin(), underWay_.end(), same))
            return;
        pending_.push_back({conn, peer, nullptr});
    }
    wake_.notify_one();
}

template <typename Match>
void LinkOpener::forgetWhere(Match match) {
    std::unique_lock<std::mutex> lock(mutex_);
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(), match), pending_.end());
    // The wait releases mutex_, which run() needs to end the batch. underWay_ is cleared as a
    // whole, so a match waits for the entire batch, not just for its own opening.
    done_.wait(lock, [&] { return std::none_of(underWay_.begin(), underWay_.end(), match); });
}

void LinkOpener::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        if (stopping_) {
            done_.notify_all();
            return;
        }
        // Requests that arrive during the batch collect in pending_ for the next round. underWay_
        // must keep its size until loop.run() returns, as the loop is given pointers to its
        // elements.
        underWay_.assign(pending_.begin(), pending_.end());
        pending_.clear();
        lock.unlock();
        openAll(underWay_);
        lock.lock();
        underWay_.clear();
        done_.notify_all();
    }
}

// The links that wait through the loop open side by side; a failure of one (a slave
// register without a value) stays its own: the next transfer on it meets it again.
void LinkOpener::openAll(std::vector<Request>& batch) {
    FiberLoop& loop = FiberLoop::ofThisThread();
    for (Request& request : batch) {
        if (request.conn->isLoopSafe())
            loop.add(&openOne, &request, &request.failure);
        else
            openOne(&request);
    }
    loop.run();
}

void LinkOpener::openOne(void* opaque) {
    const Request& request = *static_cast<Request*>(opaque);
    try {
        request.conn->doOpen(request.peer);
    } catch (...) {
        // Logged where it was raised; the opening is asked for again by the next group.
    }
}

}  // namespace Vexlor
