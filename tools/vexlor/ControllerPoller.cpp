/*
 * Polls the target blocks of one controller in a thread of its own and keeps the results for
 * readers in other threads. Each round waits for its due time, runs the posted tasks, receives the
 * blocks, adds points to the plot history and publishes a new immutable snapshot. Tasks, snapshot,
 * history and the stop flag each have their own mutex, and no transfer runs while one of them is
 * held. The history is matched to registers by position, so the order of targets and registers has
 * to stay the same throughout.
 */
#include "ControllerPoller.h"

#include <vexlor/interface/equipment/VexlorRegister.h>

#include <algorithm>

namespace VexlorCli {

using Vexlor::Register;

namespace {

// Wall-clock time, because it is compared with the registers' time stamps in remember(). The
// pacing and the transfer times use the steady clock instead, which a clock change cannot shift.
double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Plotted: numbers that change over time, not dates or texts.
bool plotted(Vexlor::FormatType format, bool scalar) {
    // The constructor and remember() both select registers with this test. If they chose
    // differently, points would land in the wrong series.
    return scalar && format != Vexlor::String && format != Vexlor::Date;
}

// What the engine said, or what the poller saw when it said nothing.
std::string reasonOf(Vexlor::PLC& plc, int32_t result) {
    const std::string said = plc.getFailureReason();
    if (!said.empty()) return said;
    if (result == Vexlor::COMM_NOT_CONNECTED_YET || !plc.isConnected(false))
        return "the link is not open; it is tried again after 2, 20 or 60 s";
    return "the receive failed (--log ERROR tells why)";
}

}  // namespace

ControllerPoller::ControllerPoller(Vexlor::PLC& plc, std::vector<Target> targets, Seconds interval)
    : plc_(plc),
      targets_(std::move(targets)),
      together_(blocksTogether(plc, targets_)),
      interval_(interval) {
    // A snapshot with the name and address exists before the thread starts, so snapshot() has
    // something to return before the first poll and failed() has something to copy.
    ControllerSnapshot first;
    first.name = plc_.getName();
    first.address = plc_.getIPAddress();
    snapshot_ = std::make_shared<const ControllerSnapshot>(std::move(first));
    // One series per plotted register, by target and then by register. remember() walks the same
    // order without comparing names. No lock is needed, as no other thread runs yet.
    for (const Target& target : targets_)
        for (const Register* reg : target.device->getRegisterCollection(target.block))
            if (plotted(reg->getFormat(), reg->isScalar()))
                history_.push_back({target.device->getLabel(),
                                    target.block,
                                    reg->getName(),
                                    {},
                                    reg->getFormat() == Vexlor::Float32});
    thread_ = std::thread([this] { run(); });
}

ControllerPoller::~ControllerPoller() {
    {
        // The flag is set under the mutex of the wait, so the polling thread cannot miss the
        // wake-up between testing the flag and going to sleep. The join then lasts until a running
        // poll has ended.
        const std::lock_guard<std::mutex> lock(stopMux_);
        stop_ = true;
    }
    stopWake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::shared_ptr<const ControllerSnapshot> ControllerPoller::snapshot() const {
    // The lock covers only the copy of the pointer. A reader keeps its snapshot alive and
    // unchanged while newer ones are published.
    const std::lock_guard<std::mutex> lock(snapshotMux_);
    return snapshot_;
}

std::vector<Series> ControllerPoller::history() const {
    const std::lock_guard<std::mutex> lock(historyMux_);
    return history_;
}

void ControllerPoller::post(std::function<void()> task) {
    const std::lock_guard<std::mutex> lock(taskMux_);
    tasks_.push_back(std::move(task));
}

void ControllerPoller::runTasks() {
    std::vector<std::function<void()>> tasks;
    {
        const std::lock_guard<std::mutex> lock(taskMux_);
        // Swapping the list out lets the tasks run without the lock, so a task may itself call
        // post(); what it adds waits for the next round.
        tasks.swap(tasks_);
    }
    for (const auto& task : tasks) task();
}

void ControllerPoller::run() {
    connect();
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::duration_cast<Clock::duration>(interval_);
    // The due time advances by the interval and not from the end of a poll, so short polls cause
    // no drift. With 1 s, a poll from 0 to 3.4 s sets due to 2.4, the loop step makes it 3.4, and
    // the next poll starts at once; the rounds due at 1, 2 and 3 s are dropped.
    for (auto due = Clock::now();; due += interval) {
        if (!waitUntil(due)) return;
        runTasks();
        try {
            poll();
        } catch (const std::exception& e) {
            // The page tells it; the next poll tries again.
            failed(e.what());
        }
        // A poll that took longer than the interval is not made up for in a burst.
        if (Clock::now() > due + interval) due = Clock::now() - interval;
    }
}

void ControllerPoller::connect() {
    // A refused link is no error here: the receives open it on the library's
    // reconnection schedule, and the page shows it lost meanwhile.
    try {
        plc_.connect(Vexlor::NO_SYNCHRO, true, false);
    } catch (const Vexlor::VexlorException&) {
    }
}

void ControllerPoller::poll() {
    ControllerSnapshot next;
    next.name = plc_.getName();
    next.address = plc_.getIPAddress();
    // Either way the blocks end up in the order of the targets, which remember() relies on.
    if (!receiveTogether(next.blocks)) {
        next.blocks.clear();
        for (const Target& target : targets_) next.blocks.push_back(receive(target));
    }
    // The first failing target gives the reason for the whole snapshot; later ones keep theirs in
    // their own samples.
    for (const BlockSample& sample : next.blocks)
        if (sample.result != 0 && next.reason.empty()) next.reason = sample.reason;
    const bool up = plc_.isConnected(false);
    next.link = up ? LinkState::Up : LinkState::Lost;
    if (!up && next.reason.empty()) next.reason = reasonOf(plc_, Vexlor::COMM_NOT_CONNECTED_YET);
    next.polls = ++polls_;
    next.counts = counts_;
    next.linkStats = plc_.getLinkStats();
    next.updated = now();
    // Has to come before publish(), which takes the snapshot's contents away.
    remember(next);
    publish(std::move(next));
}

BlockSample ControllerPoller::receive(const Target& target) {
    int32_t result = 0;
    std::string reason;
    const auto start = std::chrono::steady_clock::now();
    try {
        result = target.device->recv(target.block);
    } catch (const Vexlor::VexlorException& e) {
        // The exception becomes a result of this target alone, so the remaining targets are still
        // received in the same poll.
        result = e.getCode();
        reason = e.getMessage();
    }
    const Seconds took = std::chrono::steady_clock::now() - start;
    return sampleOf(target, result, reason, took);
}

// The registers of a target after its receive, with the receive's outcome counted.
BlockSample ControllerPoller::sampleOf(const Target& target, int32_t result,
                                       const std::string& reason, Seconds took) {
    BlockSample sample;
    sample.device = target.device->getLabel();
    sample.block = target.block;
    sample.result = result;
    sample.reason = reason;
    // A receive on a closed link moves nothing, whatever it returns.
    if (sample.result == 0 && !plc_.isConnected(false))
        sample.result = Vexlor::COMM_NOT_CONNECTED_YET;
    if (sample.result != 0 && sample.reason.empty()) sample.reason = reasonOf(plc_, sample.result);
    // Recorded after the corrections above, so a receive that returned 0 on a closed link is not
    // counted as a success.
    counts_.record(sample.result, took.count());
    // The registers are listed after a failed receive too, which keeps the samples in step with
    // the history series.
    for (const Register* reg : target.device->getRegisterCollection(target.block)) {
        sample.registers.push_back({reg->getName(), reg->getFormatAsString(),
                                    RegisterValues::received(*reg), reg->getTimeStamp(),
                                    reg->hasOutputAccess() ? "read-write" : "read-only",
                                    reg->getSynchroTypeAsString(),
                                    reg->getFormat() == Vexlor::String ? reg->getLength() : 0});
        // One key per register at the same index, so both lists have to grow together.
        sample.keys.push_back(BlockSample::keyOf(sample.registers.back().values));
    }
    return sample;
}

// Every target in one receive of their blocks when they are every device of each; a
// failure sends each target to a receive of its own, which tells whose it is.
bool ControllerPoller::receiveTogether(std::vector<BlockSample>& samples) {
    if (together_.empty()) return false;
    const auto start = std::chrono::steady_clock::now();
    int32_t result = 0;
    try {
        result = plc_.recv(together_);
    } catch (const Vexlor::VexlorException& e) {
        result = e.getCode();
    }
    // Nothing is counted for a failed joint receive; the single receives that follow record their
    // own outcomes.
    if (result != 0 || !plc_.isConnected(false)) return false;
    // The time is shared out evenly: 60 ms for 3 targets counts as 20 ms each.
    const Seconds took = (std::chrono::steady_clock::now() - start) / targets_.size();
    for (const Target& target : targets_) samples.push_back(sampleOf(target, 0, "", took));
    return true;
}

// The blocks of the targets, once each in their order, when the targets hold every
// device that holds each of them; none otherwise, or for a single target.
std::vector<std::string> ControllerPoller::blocksTogether(Vexlor::PLC& plc,
                                                          const std::vector<Target>& targets) {
    std::vector<std::string> blocks;
    if (targets.size() < 2) return blocks;
    for (const Target& target : targets)
        if (std::find(blocks.begin(), blocks.end(), target.block) == blocks.end())
            blocks.push_back(target.block);
    for (const std::string& block : blocks) {
        const auto targeted = std::count_if(targets.begin(), targets.end(),
                                            [&](const Target& t) { return t.block == block; });
        const std::vector<std::string> labels = plc.getDeviceList();
        const auto holding = std::count_if(labels.begin(), labels.end(), [&](const std::string& l) {
            return plc.getDevice(l)->hasBlock(block);
        });
        // One mismatch gives up the joint receive for all blocks. If three devices hold Status and
        // only two are targets, the list is empty and each target is received alone.
        if (targeted != holding) return {};
    }
    return blocks;
}

void ControllerPoller::failed(const std::string& reason) {
    // Copying the last snapshot keeps its values, poll number and update time, so only the reason
    // changes.
    ControllerSnapshot next = *snapshot();
    next.reason = reason;
    publish(std::move(next));
}

void ControllerPoller::publish(ControllerSnapshot next) {
    auto shared = std::make_shared<const ControllerSnapshot>(std::move(next));
    const std::lock_guard<std::mutex> lock(snapshotMux_);
    snapshot_ = std::move(shared);
}

void ControllerPoller::remember(const ControllerSnapshot& next) {
    // One decision for all series: with polls 0.2 s apart, points are taken at 0, 0.6 and 1.2 s.
    // As lastPoint_ starts at 0, the first poll qualifies.
    const bool step = next.updated - lastPoint_ >= historyStep.count();
    const double oldest = next.updated - historySpan.count();
    const std::lock_guard<std::mutex> lock(historyMux_);
    auto series = history_.begin();
    for (const BlockSample& block : next.blocks) {
        for (const RegisterSample& reg : block.registers) {
            if (!plotted(reg.values.format(), reg.values.isScalar())) continue;
            auto& points = series->points;
            const double epoch = reg.epoch();
            // A register whose time stamp has not moved since its last point adds none, so old
            // values are not drawn again as new ones. Points are placed at that time stamp, not at
            // the time of the poll.
            const bool fresh = epoch > 0 && (points.empty() || points.back().first < epoch);
            if (step && fresh) points.emplace_back(epoch, reg.values.numbers().front());
            while (!points.empty() && points.front().first < oldest) points.pop_front();
            ++series;
        }
    }
    if (step) lastPoint_ = next.updated;
}

bool ControllerPoller::waitUntil(std::chrono::steady_clock::time_point due) {
    std::unique_lock<std::mutex> lock(stopMux_);
    // The wait returns the stop flag, hence the negation. The flag is tested before sleeping, so a
    // due time already past returns at once and still notices a stop.
    return !stopWake_.wait_until(lock, due, [this] { return stop_; });
}

}  // namespace VexlorCli
