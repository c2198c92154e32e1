/*
 * Checks that TsCounter follows the wall clock in microseconds and scales elapsed time by its
 * argument: 1 for seconds, 1000 for milliseconds, 1e6 for microseconds. The test clock is static,
 * so the fixture resets it after each case.
 */
#include <gtest/gtest.h>
#include <sys/time.h>
#include <vexlor/interface/utility/TsCounter.h>

using namespace Vexlor;

namespace {

class TsCounterTest : public testing::Test {
protected:
    void TearDown() override { TsCounter::resetTestClock(); }
};

TEST_F(TsCounterTest, CountsMicrosecondsOfTheWallClock) {
    const TsCounter counter(false);
    timeval before{};
    gettimeofday(&before, nullptr);
    const uint64_t count = counter.getCount();
    const uint64_t wall =
        static_cast<uint64_t>(before.tv_sec) * 1000000u + static_cast<uint64_t>(before.tv_usec);
    EXPECT_GE(count, wall);
    EXPECT_LT(count - wall, 1000000u);
    EXPECT_DOUBLE_EQ(TsCounter::getCountPeriod(), 1e-6);
}

// getValue counts from reset() and sets the mark; getDelay counts from the mark
// and leaves it.
TEST_F(TsCounterTest, ValueMarksAndDelayMeasuresFromTheMark) {
    TsCounter counter(true);
    TsCounter::advanceTestClock(2000000);
    const double seconds = counter.getValue(1);
    EXPECT_GE(seconds, 2.0);
    EXPECT_LT(seconds, 5.0);

    TsCounter::advanceTestClock(1500000);
    const double first = counter.getDelay(1000);
    const double second = counter.getDelay(1000);
    EXPECT_GE(first, 1500.0);
    EXPECT_LT(first, 5000.0);
    // Had the first getDelay() moved the mark, the second would be near zero.
    EXPECT_GE(second, first);
    EXPECT_LT(second, 5000.0);

    // The clock was advanced by 3.5 s in total, so a value still counted from construction would
    // exceed the 3 s bound.
    counter.reset();
    EXPECT_LT(counter.getValue(1e6), 3000000.0);  // microseconds since the reset
}

}  // namespace
