/*
 * Measures elapsed time as differences of wall-clock microsecond counts, scaled by a period shared
 * by all counters. getValue() measures from the last reset() and sets the mark from which
 * getDelay() measures.
 */
#include <vexlor/interface/utility/TsCounter.h>

#include <sys/time.h>

namespace Vexlor {

double TsCounter::mPeriod = 0.0;
std::atomic<int64_t> TsCounter::testOffset_{0};

TsCounter::TsCounter(bool inHardware) : mHardware(inHardware), mValueCount(0), mDelayCount(0) {
    // A nonzero period set earlier is kept.
    if (mPeriod == 0.0) calibrateCountPeriod(50, 10);
    reset();
}

void TsCounter::calibrateCountPeriod(uint32_t /*inDelay*/, uint32_t /*inTimes*/) {
    mPeriod = 1e-6;
}

void TsCounter::reset() {
    mValueCount = getCount();
    mDelayCount = 0;
}

uint64_t TsCounter::getCount() const {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    const uint64_t now = static_cast<uint64_t>(tv.tv_sec) * 1000000u +
                         static_cast<uint64_t>(tv.tv_usec);
    // A negative offset wraps modulo 2^64 and so moves the count back.
    return now + static_cast<uint64_t>(testOffset_.load(std::memory_order_relaxed));
}

double TsCounter::getValue(double unit) {
    const uint64_t now = getCount();
    mDelayCount = now;
    // With the period 1e-6, 1500000 counts give 1.5 for unit 1.
    return static_cast<double>(now - mValueCount) * mPeriod * unit;
}

double TsCounter::getDelay(double unit) const {
    return static_cast<double>(getCount() - mDelayCount) * mPeriod * unit;
}

}  // namespace Vexlor
