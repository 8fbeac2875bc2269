// TERM and INT stop the show between two frames. The same signal again
// within 0.5 s is the same stop; a later one ends the show at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "effects/effect.h"
#include "platform/win32/windows.h"
#include "tests/skelvane/show_folder.h"

namespace {

// Raises `first`, and `repeat` (when not 0) `repeatAfterMs` later, in the
// first frame of the show itself: not being visual, it is started by the
// show alone, never by the first picture, the pre-warm or the rehearsal.
class SignallingEffect : public Effect
{
public:
    SignallingEffect() : Effect("SIGNALS") {}
    int Load(const char*) override { return 0; }
    int Start(float) override
    {
        armed_ = true;
        return 0;
    }
    int Stop() override { return 0; }
    int Reset() override { return 0; }
    bool IsVisual() override { return false; }
    int Render(float) override
    {
        if (armed_) {
            armed_ = false;
            raise(first);
            if (repeat) {
                usleep(repeatAfterMs * 1000);
                raise(repeat);
            }
        }
        return 1;
    }

    int first = SIGTERM;
    int repeat = 0;
    unsigned repeatAfterMs = 0;

private:
    bool armed_ = false;
};

SignallingEffect s_signals;

TEST(WinMain, RepeatedStopSignals)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(EnterShowFolder());
    std::ofstream("data/script.txt") << "FXSTART SIGNALS\nWAIT 100\n";
    const char* const atTheFrame = "skelvane: the show was stopped \\(SIGTERM\\) at [0-9]+\\.[0-9] s\\.\n";
    const char* const atOnce = "skelvane: the show was stopped \\(SIGTERM\\)\\.\n$";
    struct Case { int repeat; unsigned afterMs; const char* line; };
    const Case cases[] = {
        {SIGTERM, 50, atTheFrame},
        {SIGTERM, 600, atOnce},
        {SIGINT, 600, atTheFrame},  // the other signal changes nothing
    };
    char commandLine[] = "w";
    for (const Case& c : cases) {
        s_signals.repeat = c.repeat;
        s_signals.repeatAfterMs = c.afterMs;
        EXPECT_EXIT(WinMain(nullptr, nullptr, commandLine, 0), testing::KilledBySignal(SIGTERM), c.line)
            << "then " << c.repeat << " after " << c.afterMs << " ms";
    }
}

} // namespace
