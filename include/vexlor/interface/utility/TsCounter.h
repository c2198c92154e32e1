#ifndef VEXLOR_INTERFACE_UTILITY_TSCOUNTER_H
#define VEXLOR_INTERFACE_UTILITY_TSCOUNTER_H

#include <vexlor/interface/utility/Export.h>

#include <atomic>
#include <cstdint>

namespace Vexlor {

/// Microsecond time base of the log prefixes and the reconnection delays.
///
/// Threads: one counter from one thread at a time.
class VEXLOR_API TsCounter {
public:
    explicit TsCounter(bool inHardware = true);

    static void calibrateCountPeriod(uint32_t inDelay, uint32_t inTimes);
    static double getCountPeriod() { return mPeriod; }
    static void setCountPeriod(double period) { mPeriod = period; }

    void reset();
    uint64_t getCount() const;
    double getValue(double unit);
    double getDelay(double unit) const;

    /// Test seam: every counter reads the wall clock moved by this many
    /// microseconds, so delays of minutes can be tested without waiting.
    static void advanceTestClock(int64_t microseconds) { testOffset_ += microseconds; }
    static void resetTestClock() { testOffset_ = 0; }

private:
    [[maybe_unused]] bool mHardware;  // selects nothing: both settings read one clock
    uint64_t mValueCount;
    std::atomic<uint64_t> mDelayCount;
    static double mPeriod;
    static std::atomic<int64_t> testOffset_;
};

}  // namespace Vexlor

#endif
