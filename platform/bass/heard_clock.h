#pragma once

// The output frame being heard, worked out from the latest block the output
// took and when it said that block's first frame is heard. It never goes
// back (a block heard later than the last one foretold holds it) and never
// passes what was mixed (an output that stalls holds it).

#include <chrono>
#include <cstdint>

class HeardClock
{
public:
    typedef std::chrono::steady_clock Clock;

    // The output took a block whose first frame, first_frame, is heard at heard_at.
    void Block(int64_t first_frame, Clock::time_point heard_at);
    // The frame heard at now, of mixed frames in all, at rate frames a second.
    int64_t At(Clock::time_point now, int64_t mixed, int rate);
    // The frame held, where the output says nothing more (paused, stopped).
    int64_t Held() const { return heard_; }
    void Reset();

private:
    bool timed_ = false;
    int64_t timed_frame_ = 0;
    Clock::time_point timed_at_;
    int64_t heard_ = 0;
};
