#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/windows.h"

namespace {

TEST(Win32Clock, CountersRunForwardFromNearZero)
{
    LARGE_INTEGER frequency, a, b;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 1000000000);
    QueryPerformanceCounter(&a);
    DWORD ms = timeGetTime();
    Sleep(20);
    QueryPerformanceCounter(&b);
    EXPECT_GE(b.QuadPart - a.QuadPart, 20000000);
    EXPECT_GE(timeGetTime() - ms, 20u);
    // Small enough that a float of the seconds keeps a fine resolution.
    EXPECT_LT(a.QuadPart, 3600LL * 1000000000);
}

// The counters' pace against the wall clock over one sleep, as the range
// that the wall-clock readings around each counter reading allow: a pause
// of the process between two readings widens the range, never moves it off.
struct SpeedRange {
    double low, high;
};

SpeedRange CounterSpeed(DWORD* milliseconds)
{
    using Clock = std::chrono::steady_clock;
    LARGE_INTEGER a, b;
    auto a_before = Clock::now();
    QueryPerformanceCounter(&a);
    auto a_after = Clock::now();
    DWORD ms = timeGetTime();
    Sleep(50);
    *milliseconds = timeGetTime() - ms;
    auto b_before = Clock::now();
    QueryPerformanceCounter(&b);
    auto b_after = Clock::now();
    auto nanoseconds = [](Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); };
    double counted = static_cast<double>(b.QuadPart - a.QuadPart);
    return {counted / nanoseconds(b_after - a_before), counted / nanoseconds(b_before - a_after)};
}

// WIN32_CLOCK_SPEED, read by a fresh process: a number above 0 is the
// counters' speed, anything else leaves them at the wall clock's.
TEST(Win32Clock, SpeedSetting)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case { const char* setting; double speed; };
    for (const Case& c : {Case{"8", 8.0}, Case{"2.5", 2.5}, Case{"0.5", 0.5}, Case{"0", 1.0}, Case{"-3", 1.0},
                          Case{"8x", 1.0}, Case{"", 1.0}, Case{"5000", 1.0}}) {
        EXPECT_EXIT(
            {
                setenv("WIN32_CLOCK_SPEED", c.setting, 1);
                // The narrowest of a few tries: one paused inside a reading says little.
                DWORD ms = 0;
                SpeedRange speed = CounterSpeed(&ms);
                for (int i = 0; i < 5 && speed.high > 1.05 * speed.low; ++i)
                    speed = CounterSpeed(&ms);
                bool ok = speed.low <= c.speed * 1.001 && c.speed <= speed.high * 1.001 &&
                          speed.high < 1.5 * speed.low && ms + 1 >= static_cast<DWORD>(50 * c.speed);
                if (!ok)
                    std::fprintf(stderr, "speed %.4f-%.4f, %u ms\n", speed.low, speed.high, static_cast<unsigned>(ms));
                std::exit(ok ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << "WIN32_CLOCK_SPEED=" << c.setting;
    }
}

std::vector<std::string> Search(const char* pattern)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(pattern, &found);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do
        names.push_back(found.cFileName);
    while (FindNextFileA(h, &found));
    EXPECT_TRUE(FindClose(h));
    return names;
}

TEST(Win32Files, SearchIsSortedAndMatchesLikeWindows)
{
    const char* tmp = std::getenv("TEST_TMPDIR");
    std::string dir = std::string(tmp ? tmp : "/tmp") + "/search";
    mkdir(dir.c_str(), 0755);
    for (const char* n : {"zeta.txt", "Alpha.TXT", "beta.txt", "a.b.txt", "notes.md", "sub.txt.bak"})
        std::ofstream(dir + "/" + n) << "x";
    mkdir((dir + "/folder.txt").c_str(), 0755);
    EXPECT_EQ(Search((dir + "/*.txt").c_str()),
              (std::vector<std::string>{"Alpha.TXT", "a.b.txt", "beta.txt", "folder.txt", "zeta.txt"}));
    EXPECT_EQ(Search((dir + "//b?ta.*").c_str()), (std::vector<std::string>{"beta.txt"}));
    EXPECT_TRUE(Search((dir + "/*.tga").c_str()).empty());
    EXPECT_TRUE(Search((dir + "/missing/*").c_str()).empty());
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((dir + "/folder.txt").c_str(), &found);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    FindClose(h);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    EXPECT_EQ(_chdir(dir.c_str()), 0);
    EXPECT_EQ(Search("n*").size(), 1u);
    EXPECT_NE(_chdir("no-such-folder"), 0);
    EXPECT_EQ(_chdir(previous), 0);
}

TEST(Win32MessageBox, OneLineOnStandardErrorAndOnlyOnce)
{
    Win32ForgetShownMessages();
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(nullptr, "Script Runtime Error", "Error", MB_OK), IDOK);
    EXPECT_EQ(MessageBoxA(nullptr, "Script Runtime Error", "Error", MB_OK), IDOK);
    MessageBoxA(nullptr, "Error parsing script. Quitting\n", "ERROR", MB_ICONERROR);
    MessageBoxA(nullptr, "Script Runtime Error", "Error", MB_OK);
    MessageBoxA(nullptr, "Script Runtime Error", "ERROR", MB_OK);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Error: Script Runtime Error\nERROR: Error parsing script. Quitting\nERROR: Script Runtime Error\n");
}

} // namespace
