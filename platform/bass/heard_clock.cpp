/*
 * Extrapolates the heard frame from the latest Block report, then bounds it in At.
 */
#include "platform/bass/heard_clock.h"

#include <algorithm>
#include <cmath>

void HeardClock::Block(int64_t first_frame, Clock::time_point heard_at)
{
    timed_ = true;
    timed_frame_ = first_frame;
    timed_at_ = heard_at;
}

int64_t HeardClock::At(Clock::time_point now, int64_t mixed, int rate)
{
    if (!timed_)
        return heard_;
    std::chrono::duration<double> since = now - timed_at_;
    // Before timed_at_ the elapsed time is negative, and floor takes the earlier frame: -0.5 gives
    // -1.
    int64_t frame = timed_frame_ + static_cast<int64_t>(std::floor(since.count() * rate));
    frame = std::min(frame, mixed);
    heard_ = std::max(heard_, frame);
    return heard_;
}

void HeardClock::Reset()
{
    *this = HeardClock();
}
