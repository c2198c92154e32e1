#ifndef VEXLOR_TESTS_FAULTS_FAULTRELAY_H
#define VEXLOR_TESTS_FAULTS_FAULTRELAY_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexlor_test {

// A TCP relay between the library and a controller: every connection accepted on
// address:port is carried on to upstream:port byte for byte. The test breaks it the way
// a controller or the network would: a reset (RST) of every connection, or the
// controller's end after a number of replies (an orderly close, then refused
// connections until resume()). Protocol-blind, so it plays the same fault for S7 and
// Modbus. One thread; it stops when destroyed, or by itself after 100 s.
class FaultRelay {
public:
    FaultRelay() = default;
    ~FaultRelay();
    FaultRelay(const FaultRelay&) = delete;
    FaultRelay& operator=(const FaultRelay&) = delete;

    bool start(const std::string& address, const std::string& upstream, int port);
    void stop();

    // Resets every connection carried so far; returns once they are gone.
    void resetAll();
    // The next `replies` pieces of data from the controller pass, then every connection
    // is closed and connections are refused.
    void dropAfterReplies(int replies);
    // The same after `bytes` bytes from the controller, however they are split: for
    // replies that follow each other at once, as pipelined requests get them.
    void dropAfterBytes(size_t bytes);
    // Accepts connections again; returns once it does.
    void resume();

private:
    struct Pair {
        int client;
        int server;
    };

    void run();
    void serveCommands();
    void accept();
    void closePairs(bool reset);
    // Carries what `from` has, at most `limit` bytes, to `to`; how many, or 0 when
    // either side is done.
    static size_t carry(int from, int to, size_t limit = 4096);
    // Waits until the relay thread has served every command asked so far.
    void command(std::unique_lock<std::mutex>& lock);
    void wake() const;

    std::string address_;
    std::string upstream_;
    int port_ = 0;
    int listenFd_ = -1;  // the relay thread's once it runs
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::vector<Pair> pairs_;  // the relay thread's alone
    int repliesLeft_ = -1;     // the relay thread's: -1 while no drop is armed
    size_t bytesLeft_ = 0;     // the relay thread's: 0 while no drop is armed

    std::mutex mutex_;  // the commands below and their completion
    std::condition_variable served_;
    int asked_ = 0;
    int done_ = 0;
    bool resetAsked_ = false;
    bool resumeAsked_ = false;
    int dropAsked_ = -1;
    size_t dropBytesAsked_ = 0;
};

}  // namespace vexlor_test

#endif
