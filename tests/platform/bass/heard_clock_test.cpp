#include "platform/bass/heard_clock.h"

#include <gtest/gtest.h>

namespace {

constexpr int kRate = 44100;

HeardClock::Clock::time_point At(HeardClock::Clock::time_point t0, double ms)
{
    return t0 + std::chrono::duration_cast<HeardClock::Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

}  // namespace

// Between blocks the frame runs on at the rate, up to what was mixed.
TEST(HeardClock, RunsOnFromItsBlockUpToWhatWasMixed)
{
    HeardClock clock;
    const auto t0 = HeardClock::Clock::now();
    EXPECT_EQ(clock.At(t0, 0, kRate), 0);
    clock.Block(0, At(t0, 20));
    EXPECT_EQ(clock.At(At(t0, 10), 1024, kRate), 0) << "heard before the block's first frame";
    EXPECT_EQ(clock.At(At(t0, 30), 1024, kRate), 441);
    EXPECT_EQ(clock.At(At(t0, 100), 1024, kRate), 1024) << "past what was mixed";
}

// An output that stalled, then comes back saying its next block is heard
// later than the held frame claimed (its buffer full again): the frame waits
// there until the new block catches up, and never goes back.
TEST(HeardClock, ABlockHeardLaterThanForetoldHoldsTheFrame)
{
    HeardClock clock;
    const auto t0 = HeardClock::Clock::now();
    clock.Block(0, t0);
    EXPECT_EQ(clock.At(At(t0, 500), 1024, kRate), 1024);
    // 1024 frames mixed; the next block, from frame 1024, is heard 35 ms from 500 ms
    clock.Block(1024, At(t0, 535));
    for (double ms : {500.0, 510.0, 530.0, 535.0})
        EXPECT_EQ(clock.At(At(t0, ms), 2048, kRate), 1024) << "at " << ms << " ms";
    EXPECT_EQ(clock.At(At(t0, 545), 2048, kRate), 1024 + 441);
    clock.Reset();
    EXPECT_EQ(clock.At(At(t0, 600), 2048, kRate), 0);
}
