// Clocks and sleeping. Both counters start near zero when the program does,
// so that a counter value in seconds keeps its precision as a float.
// WIN32_CLOCK_SPEED=N (a number above 0) makes both run N times as fast as
// the wall clock, so that a test sees a long show through in a short time.
#include <cstdlib>
#include <ctime>

#include "platform/win32/windows.h"

namespace {

int64_t MonotonicNanoseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

const int64_t s_origin = MonotonicNanoseconds();

int64_t ElapsedNanoseconds()
{
    static const double speed = [] {
        const char* setting = std::getenv("WIN32_CLOCK_SPEED");
        if (!setting)
            return 1.0;
        char* end = nullptr;
        double value = std::strtod(setting, &end);
        return end != setting && *end == '\0' && value > 0.0 && value <= 1000.0 ? value : 1.0;
    }();
    int64_t elapsed = MonotonicNanoseconds() - s_origin;
    return speed == 1.0 ? elapsed : static_cast<int64_t>(static_cast<double>(elapsed) * speed);
}

} // namespace

BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (!count)
        return FALSE;
    count->QuadPart = ElapsedNanoseconds();
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (!frequency)
        return FALSE;
    frequency->QuadPart = 1000000000;
    return TRUE;
}

DWORD timeGetTime()
{
    return static_cast<DWORD>(ElapsedNanoseconds() / 1000000);
}

void Sleep(DWORD milliseconds)
{
    timespec wait;
    wait.tv_sec = milliseconds / 1000;
    wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000;
    while (nanosleep(&wait, &wait) != 0) {
    }
}
