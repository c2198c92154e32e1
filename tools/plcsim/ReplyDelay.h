#ifndef VEXLOR_TOOLS_PLCSIM_REPLYDELAY_H
#define VEXLOR_TOOLS_PLCSIM_REPLYDELAY_H

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace VexlorSim {

// The pause a server takes before each reply. A stopping server interrupts it,
// so that no reply holds up the stop.
class ReplyDelay {
public:
    void set(std::chrono::milliseconds delay);
    std::chrono::milliseconds get() const;

    // Waits the delay, or less when interrupted.
    void wait();
    // Ends every wait; later waits return at once until resume().
    void interrupt();
    void resume();

private:
    mutable std::mutex mutex_;
    std::condition_variable wakeUp_;
    std::chrono::milliseconds delay_{0};
    bool interrupted_ = false;
};

}  // namespace VexlorSim

#endif
