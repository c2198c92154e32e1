#ifndef VEXLOR_TOOLS_VEXLOR_CONTROLLERPOLLER_H
#define VEXLOR_TOOLS_VEXLOR_CONTROLLERPOLLER_H

#include <vexlor/vexlor.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ServeSnapshot.h"

namespace VexlorCli {

// Receives blocks of one controller at a fixed pace in a thread of its own and
// publishes what each poll brought as a snapshot. Readers take the last snapshot
// and never wait for a transfer, so that a slow reader cannot hold the polling up.
// The controller is connected in that thread too: a silent host delays no other.
class ControllerPoller {
public:
    struct Target {
        Vexlor::Device* device;
        std::string block;
    };
    using Seconds = std::chrono::duration<double>;
    // How long the plots look back, and how far apart their points are at least.
    static constexpr Seconds historySpan{300.0};
    static constexpr Seconds historyStep{0.5};

    ControllerPoller(Vexlor::PLC& plc, std::vector<Target> targets, Seconds interval);
    ~ControllerPoller();
    ControllerPoller(const ControllerPoller&) = delete;
    ControllerPoller& operator=(const ControllerPoller&) = delete;

    std::shared_ptr<const ControllerSnapshot> snapshot() const;
    Vexlor::PLC& plc() const noexcept { return plc_; }
    // Runs `task` in the polling thread before its next poll: what touches the
    // controller's registers (a write) never meets a receive of them.
    void post(std::function<void()> task);
    std::vector<Series> history() const;

private:
    void run();
    void runTasks();
    void connect();
    void poll();
    BlockSample receive(const Target& target);
    BlockSample sampleOf(const Target& target, int32_t result, const std::string& reason,
                         Seconds took);
    bool receiveTogether(std::vector<BlockSample>& samples);
    static std::vector<std::string> blocksTogether(Vexlor::PLC& plc,
                                                   const std::vector<Target>& targets);
    // A poll that raised: the last snapshot again, with the reason.
    void failed(const std::string& reason);
    void publish(ControllerSnapshot next);
    void remember(const ControllerSnapshot& next);
    // Waits until `due` or until the poller is stopped; false when stopped.
    bool waitUntil(std::chrono::steady_clock::time_point due);

    Vexlor::PLC& plc_;
    const std::vector<Target> targets_;
    // The blocks received in one call when the targets are every device of each.
    const std::vector<std::string> together_;
    const Seconds interval_;
    // Kept by the polling thread only; each snapshot carries a copy.
    TransferCounts counts_;
    uint64_t polls_ = 0;

    std::mutex taskMux_;
    std::vector<std::function<void()>> tasks_;
    mutable std::mutex snapshotMux_;
    std::shared_ptr<const ControllerSnapshot> snapshot_;
    mutable std::mutex historyMux_;
    std::vector<Series> history_;
    double lastPoint_ = 0;

    std::mutex stopMux_;
    std::condition_variable stopWake_;
    bool stop_ = false;
    std::thread thread_;  // last: started once everything else is made
};

}  // namespace VexlorCli

#endif
