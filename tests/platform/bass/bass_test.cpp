#include "platform/bass/bass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <portaudio.h>

#include "platform/bass/audio_output.h"
#include "platform/bass/offline_output.h"
#include "platform/bass/stream_channel.h"
#include "tests/platform/bass/test_module.h"

namespace {

constexpr int kOrders = 5;
// The real-time outputs play a shorter module: three orders cross two order
// boundaries, and each order costs 0.6 s of wall clock.
constexpr int kPlayedOrders = 3;

std::string TempPath(const std::string& name)
{
    const char* dir = std::getenv("TEST_TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/" + name;
}

std::string RunCommand(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    int status = pclose(pipe);
    return status == 0 ? output : "failed: " + output;
}

std::vector<unsigned char> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Rows reported by the sync, from the audio thread.
// order * 64 + row of a module position
constexpr int kRowsInABlock = 3;  // a module's position is the row its 1024-frame block began in
int RowIndex(QWORD position)
{
    return static_cast<int>((position & 0xFFFF) * 64 + (position >> 16 & 0xFFFF));
}

struct Rows
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<int, int>> seen;
    std::vector<DWORD> channels;
    std::vector<std::chrono::steady_clock::time_point> times;

    void Clear()
    {
        std::lock_guard<std::mutex> hold(lock);
        seen.clear();
        channels.clear();
        times.clear();
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return seen.size();
    }
    std::vector<std::pair<int, int>> Copy()
    {
        std::lock_guard<std::mutex> hold(lock);
        return seen;
    }
    // waits (bounded) until the row (order, row) has been seen
    bool WaitFor(int order, int row)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(30), [&] {
            return std::find(seen.begin(), seen.end(), std::make_pair(order, row)) != seen.end();
        });
    }
    bool WaitForCount(size_t count)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(30), [&] { return seen.size() >= count; });
    }
};

Rows rows;

void CALLBACK OnRow(HSYNC, DWORD channel, DWORD data, DWORD user)
{
    EXPECT_EQ(user, 77u);
    std::lock_guard<std::mutex> hold(rows.lock);
    rows.seen.emplace_back(static_cast<int>(data & 0xFFFF), static_cast<int>(data >> 16));
    rows.channels.push_back(channel);
    rows.times.push_back(std::chrono::steady_clock::now());
    rows.changed.notify_all();
}

// The first place where two row lists differ, for the failure message.
std::string FirstDifference(const std::vector<std::pair<int, int>>& got,
                            const std::vector<std::pair<int, int>>& want)
{
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    auto text = [](const std::vector<std::pair<int, int>>& list, size_t at) {
        return at < list.size() ? std::to_string(list[at].first) + "," + std::to_string(list[at].second)
                                : std::string("end");
    };
    return "at " + std::to_string(i) + ": got " + text(got, i) + " want " + text(want, i) + " (" +
           std::to_string(got.size()) + " rows, want " + std::to_string(want.size()) + ")";
}

std::vector<std::pair<int, int>> AllRowsFrom(int order, int row, int orders = kOrders)
{
    std::vector<std::pair<int, int>> all;
    for (int o = order; o < orders; ++o)
        for (int r = o == order ? row : 0; r < 64; ++r)
            all.emplace_back(o, r);
    return all;
}

// The output under test: the silent clock (device 0), or the default output
// (the silent clock too where the test finds no sound device).
class BassTest : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(BASS_Init(GetParam(), 44100, 0, nullptr), TRUE);
        module_bytes_ = MakeTestModule(kPlayedOrders);
        rows.Clear();
    }
    void TearDown() override { BASS_Free(); }

    HMUSIC LoadModule()
    {
        HMUSIC music = BASS_MusicLoad(TRUE, module_bytes_.data(), 0, static_cast<DWORD>(module_bytes_.size()), 0x2000);
        EXPECT_NE(music, 0u);
        EXPECT_NE(BASS_ChannelSetSync(music, BASS_SYNC_MUSICPOS, 0xFFFFFFFF, OnRow, 77), 0u);
        return music;
    }

    std::vector<unsigned char> module_bytes_;
};

INSTANTIATE_TEST_SUITE_P(Outputs, BassTest, ::testing::Values(0, -1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("SilentClock") : std::string("DefaultOutput");
                         });

TEST(TestModule, OpenmptReadsTheGeneratedModule)
{
    std::string path = TempPath("generated.mod");
    std::vector<unsigned char> bytes = MakeTestModule(kOrders);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    std::string info = RunCommand("openmpt123 --info '" + path + "' 2>&1");
    EXPECT_NE(info.find("ProTracker"), std::string::npos) << info;
    EXPECT_NE(info.find("Orders.....: 5"), std::string::npos) << info;
    EXPECT_NE(info.find("Patterns...: 5"), std::string::npos) << info;
}

TEST_P(BassTest, EveryRowIsReportedInOrder)
{
    HMUSIC music = LoadModule();
    ASSERT_EQ(BASS_Start(), TRUE);
    ASSERT_EQ(BASS_MusicPlayEx(music, 0, 0, FALSE), TRUE);
    ASSERT_TRUE(rows.WaitFor(kPlayedOrders - 1, 63));
    std::vector<std::pair<int, int>> all = AllRowsFrom(0, 0, kPlayedOrders);
    EXPECT_EQ(rows.Copy(), all) << FirstDifference(rows.Copy(), all);
    std::lock_guard<std::mutex> hold(rows.lock);
    for (DWORD channel : rows.channels)
        ASSERT_EQ(channel, music);
}

TEST_P(BassTest, PlayingFromAnOrderAndRowReportsItFirst)
{
    HMUSIC music = LoadModule();
    ASSERT_EQ(BASS_Start(), TRUE);
    ASSERT_EQ(BASS_MusicPlayEx(music, 1 | (16u << 16), 0, FALSE), TRUE);
    ASSERT_TRUE(rows.WaitFor(kPlayedOrders - 1, 63));
    std::vector<std::pair<int, int>> all = AllRowsFrom(1, 16, kPlayedOrders);
    EXPECT_EQ(rows.Copy(), all) << FirstDifference(rows.Copy(), all);
    EXPECT_EQ(BASS_MusicPlayEx(music, 9, 0, FALSE), FALSE);  // no such order
}

TEST_P(BassTest, PlayingFromASecond)
{
    HMUSIC music = LoadModule();
    ASSERT_EQ(BASS_Start(), TRUE);
    ASSERT_EQ(BASS_MusicPlayEx(music, 0xFFFF0000u | 1, 0, FALSE), TRUE);
    ASSERT_TRUE(rows.WaitForCount(1));
    std::pair<int, int> first = rows.Copy().front();
    // 255 BPM at speed 1: a row lasts 2.5 / 255 s
    int index = first.first * 64 + first.second;
    EXPECT_NEAR(index, 255 / 2.5, 2.0);
}

TEST_P(BassTest, PauseHoldsTheModuleAndStartResumesIt)
{
    HMUSIC music = LoadModule();
    ASSERT_EQ(BASS_Start(), TRUE);
    ASSERT_EQ(BASS_MusicPlayEx(music, 0, 0, FALSE), TRUE);
    ASSERT_TRUE(rows.WaitFor(1, 0));
    ASSERT_EQ(BASS_Pause(), TRUE);
    // rows heard before the pause may still be on their way, none after it
    QWORD at = BASS_ChannelGetPosition(music);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(BASS_ChannelGetPosition(music), at);
    std::vector<std::pair<int, int>> seen = rows.Copy();
    ASSERT_FALSE(seen.empty());
    EXPECT_LE(seen.back().first * 64 + seen.back().second, RowIndex(at) + kRowsInABlock);
    ASSERT_EQ(BASS_Start(), TRUE);
    ASSERT_TRUE(rows.WaitFor(kPlayedOrders - 1, 63));
    std::vector<std::pair<int, int>> all = AllRowsFrom(0, 0, kPlayedOrders);
    EXPECT_EQ(rows.Copy(), all) << FirstDifference(rows.Copy(), all);  // nothing restarted, nothing skipped
}

TEST_P(BassTest, StopStopsEveryChannelAndFreeWhilePlayingIsSafe)
{
    HMUSIC music = LoadModule();
    HMUSIC second = BASS_MusicLoad(TRUE, module_bytes_.data(), 0, static_cast<DWORD>(module_bytes_.size()), 0);
    ASSERT_NE(second, 0u);
    ASSERT_EQ(BASS_Start(), TRUE);
    ASSERT_EQ(BASS_MusicPlayEx(music, 0, BASS_MUSIC_LOOP, FALSE), TRUE);
    ASSERT_EQ(BASS_MusicPlayEx(second, 0, 0, FALSE), TRUE);
    ASSERT_TRUE(rows.WaitForCount(5));
    ASSERT_EQ(BASS_Stop(), TRUE);
    // The one row the sync thread may be reporting as the output stops
    // still comes: one heard before the stop.
    const int stopped_at[2] = {RowIndex(BASS_ChannelGetPosition(music)), RowIndex(BASS_ChannelGetPosition(second))};
    ASSERT_EQ(BASS_Start(), TRUE);
    size_t held = rows.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard<std::mutex> hold(rows.lock);
        EXPECT_LE(rows.seen.size(), held + 1);  // stopped channels stay stopped
        for (size_t i = held; i < rows.seen.size(); ++i)
            EXPECT_LE(rows.seen[i].first * 64 + rows.seen[i].second,
                      stopped_at[rows.channels[i] == music ? 0 : 1] + kRowsInABlock);
    }
    held = rows.Count();
    ASSERT_EQ(BASS_MusicPlayEx(music, 0, -1, FALSE), TRUE);
    EXPECT_EQ(BASS_ChannelGetFlags(music), static_cast<DWORD>(BASS_MUSIC_LOOP));
    ASSERT_TRUE(rows.WaitForCount(held + 5));
    BASS_MusicFree(music);
    held = rows.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(rows.Count(), held + 1);  // but the one being reported
    EXPECT_EQ(BASS_MusicPlayEx(music, 0, 0, FALSE), FALSE);
    EXPECT_EQ(BASS_ChannelGetPosition(music), static_cast<QWORD>(-1));
}

// Stopping or restarting one module drops only its own rows still to be
// heard: the other's rows all come, in order, and each restart at order 1
// reports order 1, row 0 first. Twenty restarts, so that some fall where
// rows of both are waiting to be heard. A row of the earlier play already
// on its way to the callback lands within a moment of the stop (rows are
// 10 ms apart).
TEST_P(BassTest, StoppingOneModuleKeepsTheOthersRows)
{
    using Clock = std::chrono::steady_clock;
    HMUSIC a = LoadModule();
    HMUSIC b = LoadModule();
    ASSERT_EQ(BASS_Start(), TRUE);
    ASSERT_EQ(BASS_MusicPlayEx(b, 0, 0, FALSE), TRUE);
    ASSERT_EQ(BASS_MusicPlayEx(a, 0, 0, FALSE), TRUE);
    std::vector<size_t> restarts;
    std::vector<Clock::time_point> stopped;
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(45));
        ASSERT_EQ(BASS_ChannelStop(a), TRUE);
        stopped.push_back(Clock::now());
        restarts.push_back(rows.Count());
        ASSERT_EQ(BASS_MusicPlayEx(a, 1, 0, FALSE), TRUE);
    }
    // the rows of channel from index from on; with a moment, the leading
    // rows in it that are not order 1, row 0 are left out
    auto rows_of = [](DWORD channel, size_t from, Clock::time_point moment = Clock::time_point::min()) {
        std::lock_guard<std::mutex> hold(rows.lock);
        std::vector<std::pair<int, int>> of;
        for (size_t i = from; i < rows.seen.size(); ++i) {
            if (rows.channels[i] != channel)
                continue;
            if (of.empty() && rows.times[i] <= moment && rows.seen[i] != std::make_pair(1, 0))
                continue;
            of.push_back(rows.seen[i]);
        }
        return of;
    };
    const std::vector<std::pair<int, int>> all = AllRowsFrom(0, 0, kPlayedOrders);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (rows_of(b, 0).size() < all.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<std::pair<int, int>> of_b = rows_of(b, 0);
    EXPECT_EQ(of_b, all) << FirstDifference(of_b, all);
    for (size_t i = 0; i < restarts.size(); ++i) {
        std::vector<std::pair<int, int>> of_a = rows_of(a, restarts[i], stopped[i] + std::chrono::milliseconds(5));
        ASSERT_FALSE(of_a.empty()) << "restart " << i;
        EXPECT_EQ(of_a.front(), std::make_pair(1, 0)) << "restart " << i;
    }
}

TEST_P(BassTest, SyncsOnOneOrderOnlyAndRemoval)
{
    HMUSIC music = BASS_MusicLoad(TRUE, module_bytes_.data(), 0, static_cast<DWORD>(module_bytes_.size()), 0);
    ASSERT_NE(music, 0u);
    HSYNC sync = BASS_ChannelSetSync(music, BASS_SYNC_MUSICPOS, 2 | (0xFFFFu << 16), OnRow, 77);
    ASSERT_NE(sync, 0u);
    ASSERT_EQ(BASS_Start(), TRUE);
    ASSERT_EQ(BASS_MusicPlayEx(music, 1 | (60u << 16), 0, FALSE), TRUE);
    ASSERT_TRUE(rows.WaitFor(2, 63));
    std::vector<std::pair<int, int>> expected;
    for (int r = 0; r < 64; ++r)
        expected.emplace_back(2, r);
    EXPECT_EQ(rows.Copy(), expected);
    EXPECT_EQ(BASS_ChannelRemoveSync(music, sync), TRUE);
    EXPECT_EQ(BASS_ChannelRemoveSync(music, sync), FALSE);
}

TEST_P(BassTest, RefusesWhatIsNoMusic)
{
    const char junk[] = "this is not music at all, not even a little bit of it";
    EXPECT_EQ(BASS_MusicLoad(TRUE, junk, 0, sizeof junk, 0), 0u);
    EXPECT_EQ(BASS_StreamCreateFile(TRUE, junk, 0, sizeof junk, BASS_MP3_SETPOS), 0u);
    EXPECT_EQ(BASS_MusicLoad(TRUE, module_bytes_.data(), 0, 0, 0), 0u);
    EXPECT_EQ(BASS_MusicPlayEx(12345, 0, 0, FALSE), FALSE);
    EXPECT_EQ(BASS_StreamPlay(12345, FALSE, 0), FALSE);
    float fft[1024];
    EXPECT_EQ(BASS_ChannelGetData(12345, fft, BASS_DATA_FFT2048), static_cast<DWORD>(-1));
    EXPECT_EQ(BASS_Init(0, 44100, 0, nullptr), FALSE);  // already started
}

TEST(BassWithoutDevice, RunsOnTheSilentClockWhenNoDriverOpens)
{
    // a sound configuration whose one device is a card that is not there
    std::string conf = TempPath("no-device.conf");
    std::ofstream(conf) << "pcm.!default { type hw card 99 }\n";
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    // and no sound server
    setenv("PULSE_SERVER", ("unix:" + TempPath("no-server/native")).c_str(), 1);
    ASSERT_EQ(BASS_Init(-1, 44100, 0, nullptr), TRUE);
    std::vector<unsigned char> bytes = MakeTestModule(kOrders);
    rows.Clear();
    HMUSIC music = BASS_MusicLoad(TRUE, bytes.data(), 0, static_cast<DWORD>(bytes.size()), 0);
    ASSERT_NE(music, 0u);
    ASSERT_NE(BASS_ChannelSetSync(music, BASS_SYNC_MUSICPOS, 0xFFFFFFFF, OnRow, 77), 0u);
    ASSERT_EQ(BASS_Start(), TRUE);
    ASSERT_EQ(BASS_MusicPlayEx(music, 4 | (32u << 16), 0, FALSE), TRUE);
    ASSERT_TRUE(rows.WaitFor(kOrders - 1, 63));
    EXPECT_EQ(rows.Copy(), AllRowsFrom(4, 32));
    float fft[1024];
    ASSERT_EQ(BASS_ChannelGetData(music, fft, BASS_DATA_FFT2048), 4096u);
    EXPECT_GT(*std::max_element(fft, fft + 1024), 0.01f);  // the square wave
    BASS_Free();
    unsetenv("ALSA_CONFIG_PATH");
    unsetenv("PULSE_SERVER");
}

std::thread::id s_rowThread;

void CALLBACK OnRowHere(HSYNC handle, DWORD channel, DWORD data, DWORD user)
{
    s_rowThread = std::this_thread::get_id();
    OnRow(handle, channel, data, user);
}

// The offline output plays as far as its clock and no further, on the
// caller's thread. The test module's rows are one tick each: row 0's at the
// starting 125 BPM (882 frames at 44100 Hz), every later one at the 255 BPM
// it sets (432 whole frames), as libopenmpt plays it frame by frame. So row
// k >= 1 starts at frame 882 + 432 (k - 1). The times checked lie more than
// the 128 frames a report may lag after a row's start and before the next,
// so the rows seen are exactly those begun by then.
TEST(BassOffline, PlaysAsFarAsItsClockOnTheCallersThread)
{
    BassUseOfflineOutput(true);
    ASSERT_EQ(BASS_Init(-1, 44100, 0, nullptr), TRUE);
    BassUseOfflineOutput(false);
    std::vector<unsigned char> bytes = MakeTestModule(kOrders);
    auto reached = [](double seconds, size_t begun) {
        std::vector<std::pair<int, int>> seen = rows.Copy();
        std::vector<std::pair<int, int>> all = AllRowsFrom(0, 0);
        all.resize(begun);
        EXPECT_EQ(seen, all) << seconds << " s of music: " << FirstDifference(seen, all);
    };
    rows.Clear();
    s_rowThread = std::thread::id();
    HMUSIC music = BASS_MusicLoad(TRUE, bytes.data(), 0, static_cast<DWORD>(bytes.size()), 0);
    ASSERT_NE(music, 0u);
    ASSERT_NE(BASS_ChannelSetSync(music, BASS_SYNC_MUSICPOS, 0xFFFFFFFF, OnRowHere, 77), 0u);
    ASSERT_EQ(BASS_Start(), TRUE);
    ASSERT_EQ(BASS_MusicPlayEx(music, 0, 0, FALSE), TRUE);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(rows.Count(), 0u);  // no clock of its own
    BassRunOfflineOutputTo(0.25);
    reached(0.25, 25);  // frame 11025: row 24 starts at 10818, row 25 at 11250
    EXPECT_EQ(s_rowThread, std::this_thread::get_id());
    size_t held = rows.Count();
    BassRunOfflineOutputTo(0.1);  // the clock never goes back
    EXPECT_EQ(rows.Count(), held);
    // paused from 0.25 s to 0.4 s: the clock moves, the music holds
    ASSERT_EQ(BASS_Pause(), TRUE);
    BassRunOfflineOutputTo(0.4);
    EXPECT_EQ(rows.Count(), held);
    ASSERT_EQ(BASS_Start(), TRUE);
    BassRunOfflineOutputTo(0.6);
    reached(0.45, 45);  // frame 19845: row 44 starts at 19458, row 45 at 19890
    float fft[1024];
    ASSERT_EQ(BASS_ChannelGetData(music, fft, BASS_DATA_FFT2048), 4096u);
    EXPECT_GT(*std::max_element(fft, fft + 1024), 0.01f);  // the square wave
    BASS_Free();
    // the next start has its device again
    ASSERT_EQ(BASS_Init(0, 44100, 0, nullptr), TRUE);
    rows.Clear();
    music = BASS_MusicLoad(TRUE, bytes.data(), 0, static_cast<DWORD>(bytes.size()), 0);
    ASSERT_NE(BASS_ChannelSetSync(music, BASS_SYNC_MUSICPOS, 0xFFFFFFFF, OnRow, 77), 0u);
    ASSERT_EQ(BASS_Start(), TRUE);
    ASSERT_EQ(BASS_MusicPlayEx(music, 0, 0, FALSE), TRUE);
    EXPECT_TRUE(rows.WaitForCount(3));
    BASS_Free();
}

// A stream on the offline output has played exactly the frames of the
// clock, however the clock's steps fall on the mixer's blocks.
TEST(BassOffline, StreamPositionFollowsTheClockToTheFrame)
{
    std::string wav = TempPath("offline.wav");
    std::string mp3 = TempPath("offline.mp3");
    std::string made = RunCommand("sox -n -r 44100 -b 16 -c 2 '" + wav + "' synth 2 sine 440 vol 0.5 2>&1 && lame --quiet -b 128 '" +
                                  wav + "' '" + mp3 + "' 2>&1");
    ASSERT_EQ(made.find("failed"), std::string::npos) << made;
    std::vector<unsigned char> bytes = ReadFile(mp3);
    BassUseOfflineOutput(true);
    ASSERT_EQ(BASS_Init(-1, 44100, 0, nullptr), TRUE);
    BassUseOfflineOutput(false);
    HSTREAM stream = BASS_StreamCreateFile(TRUE, bytes.data(), 0, static_cast<DWORD>(bytes.size()), BASS_MP3_SETPOS);
    ASSERT_NE(stream, 0u);
    ASSERT_EQ(BASS_Start(), TRUE);
    ASSERT_EQ(BASS_StreamPlay(stream, FALSE, 0), TRUE);
    // 16-bit stereo: four bytes a frame
    const struct {
        double seconds;
        QWORD frames;
    } steps[] = {{0.01, 441}, {0.25, 11025}, {0.2501, 11029}, {0.5, 22050}, {1.0, 44100}, {1.5, 66150}};
    for (const auto& step : steps) {
        BassRunOfflineOutputTo(step.seconds);
        EXPECT_EQ(BASS_ChannelGetPosition(stream), step.frames * 4) << step.seconds << " s";
    }
    BASS_StreamFree(stream);
    BASS_Free();
}

// Restarted from order 1 again and again with no stop between: the rows
// the earlier play had mixed and not yet heard are dropped, so the first
// row reported after each restart is order 1, row 0, and the rest follow it.
TEST_P(BassTest, ARestartDropsTheRowsOfTheEarlierPlay)
{
    using Clock = std::chrono::steady_clock;
    HMUSIC music = LoadModule();
    ASSERT_EQ(BASS_Start(), TRUE);
    std::vector<Clock::time_point> restarts, returned;
    for (int i = 0; i < 20; ++i) {
        restarts.push_back(Clock::now());
        ASSERT_EQ(BASS_MusicPlayEx(music, 1, 0, FALSE), TRUE);
        returned.push_back(Clock::now());
        std::this_thread::sleep_for(std::chrono::milliseconds(40 + 3 * (i % 4)));
    }
    ASSERT_EQ(BASS_ChannelStop(music), TRUE);
    std::vector<std::pair<int, int>> seen;
    std::vector<Clock::time_point> times;
    {
        std::lock_guard<std::mutex> hold(rows.lock);
        seen = rows.seen;
        times = rows.times;
    }
    for (size_t i = 0; i < restarts.size(); ++i) {
        // a row of the earlier play already on its way to the callback lands within a moment of the restart
        const Clock::time_point moment = returned[i] + std::chrono::milliseconds(1);
        const Clock::time_point to = i + 1 < restarts.size() ? restarts[i + 1] : Clock::time_point::max();
        std::vector<std::pair<int, int>> after;
        for (size_t k = 0; k < seen.size(); ++k) {
            if (times[k] <= restarts[i] || times[k] >= to)
                continue;
            if (after.empty() && times[k] <= moment && seen[k] != std::make_pair(1, 0))
                continue;
            after.push_back(seen[k]);
        }
        std::vector<std::pair<int, int>> want = AllRowsFrom(1, 0, kPlayedOrders);
        want.resize(std::min(want.size(), after.size()));
        EXPECT_EQ(after, want) << "after restart " << i << ": " << FirstDifference(after, want);
    }
}

// On the silent clock a block is heard when it is mixed; a row's callback
// never comes before the row's place after the start (1 ms for the clock's
// own reading). The test module's row k >= 1 starts at frame 882 + 432 (k - 1).
TEST(BassSilentClock, NoRowIsReportedBeforeItsPlace)
{
    std::vector<unsigned char> bytes = MakeTestModule(1);
    double earliest = 1e9;
    for (int run = 0; run < 3; ++run) {
        ASSERT_EQ(BASS_Init(0, 44100, 0, nullptr), TRUE);
        rows.Clear();
        static std::vector<std::chrono::steady_clock::time_point> s_times;
        s_times.clear();
        HMUSIC music = BASS_MusicLoad(TRUE, bytes.data(), 0, static_cast<DWORD>(bytes.size()), 0);
        ASSERT_NE(music, 0u);
        ASSERT_NE(BASS_ChannelSetSync(music, BASS_SYNC_MUSICPOS, 0xFFFFFFFF,
                                      [](HSYNC handle, DWORD channel, DWORD data, DWORD user) {
                                          s_times.push_back(std::chrono::steady_clock::now());
                                          OnRow(handle, channel, data, user);
                                      },
                                      77),
                  0u);
        ASSERT_EQ(BASS_Start(), TRUE);
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(BASS_MusicPlayEx(music, 0, 0, FALSE), TRUE);
        ASSERT_TRUE(rows.WaitFor(0, 63));
        BASS_Free();
        std::vector<std::pair<int, int>> seen = rows.Copy();
        ASSERT_EQ(seen, AllRowsFrom(0, 0, 1));
        for (size_t k = 0; k < s_times.size(); ++k) {
            double place = k == 0 ? 0.0 : (882.0 + 432.0 * static_cast<double>(k - 1)) / 44100;
            double off = std::chrono::duration<double>(s_times[k] - started).count() - place;
            earliest = std::min(earliest, off);
        }
    }
    std::printf("the earliest row came %+.1f ms after its place\n", 1000 * earliest);
    EXPECT_GE(earliest, -0.001) << "a row reported " << -1000 * earliest << " ms before its place";
}

// The device's callback hands the mixer the time its block is heard: the
// DAC time less the current time, from now.
TEST(BassDeviceCallback, HandsTheMixerTheTimeItsBlockIsHeard)
{
    using Clock = AudioOutput::Clock;
    static Clock::time_point s_heard;
    static int s_frames = 0;
    AudioOutput output(
        [](float* out, int frames, Clock::time_point heard_at, void*) {
            s_heard = heard_at;
            s_frames = frames;
            std::fill(out, out + 2 * frames, 0.0f);
        },
        nullptr);
    PaStreamCallbackTimeInfo time{};
    time.currentTime = 1000.0;
    time.outputBufferDacTime = 1000.2;
    float out[2 * 256];
    const Clock::time_point before = Clock::now();
    EXPECT_EQ(AudioOutput::DeviceCallback(nullptr, out, 256, &time, 0, &output), paContinue);
    const Clock::time_point after = Clock::now();
    EXPECT_EQ(s_frames, 256);
    EXPECT_GE(s_heard, before + std::chrono::milliseconds(200));
    EXPECT_LE(s_heard, after + std::chrono::milliseconds(200));
}

// Played past its end on the offline clock, a module stays on its last row
// and a stream at its length, not past it.
TEST(BassOffline, PositionsAfterTheEnd)
{
    std::vector<unsigned char> module_bytes = MakeTestModule(1);
    std::string wav = TempPath("end.wav"), mp3 = TempPath("end.mp3");
    std::string made = RunCommand("sox -n -r 48000 -b 16 -c 2 '" + wav + "' synth 0.5 sine 440 vol 0.5 2>&1 && lame --quiet -t -b 128 '" +
                                  wav + "' '" + mp3 + "' 2>&1");
    ASSERT_EQ(made.find("failed"), std::string::npos) << made;
    std::vector<unsigned char> mp3_bytes = ReadFile(mp3);
    BassUseOfflineOutput(true);
    ASSERT_EQ(BASS_Init(-1, 44100, 0, nullptr), TRUE);
    BassUseOfflineOutput(false);
    HMUSIC music = BASS_MusicLoad(TRUE, module_bytes.data(), 0, static_cast<DWORD>(module_bytes.size()), 0);
    ASSERT_NE(music, 0u);
    HSTREAM stream = BASS_StreamCreateFile(TRUE, mp3_bytes.data(), 0, static_cast<DWORD>(mp3_bytes.size()), BASS_MP3_SETPOS);
    ASSERT_NE(stream, 0u);
    ASSERT_EQ(BASS_Start(), TRUE);
    ASSERT_EQ(BASS_MusicPlayEx(music, 0, 0, FALSE), TRUE);
    ASSERT_EQ(BASS_StreamPlay(stream, FALSE, 0), TRUE);
    BassRunOfflineOutputTo(1.5);  // the module's 64 rows take 0.64 s, the stream 0.5 s
    EXPECT_EQ(BASS_ChannelIsActive(music), FALSE);
    EXPECT_EQ(BASS_ChannelIsActive(stream), FALSE);
    EXPECT_EQ(BASS_ChannelGetPosition(music), 0u | (63u << 16)) << "order 0, row 63";
    EXPECT_LE(BASS_ChannelGetPosition(stream), BASS_StreamGetLength(stream));
    BASS_Free();
}

// An MP3 made with sox and lame: a 1378.125 Hz sine (bin 64 of a 2048-point
// FFT at 44100 Hz) with a click every 1000 frames to make positions visible.
class Mp3 : public BassTest
{
protected:
    static std::vector<unsigned char> Make(int channels)
    {
        std::string wav = TempPath("tone" + std::to_string(channels) + ".wav");
        std::string mp3 = TempPath("tone" + std::to_string(channels) + ".mp3");
        std::string made = RunCommand("sox -n -r 44100 -b 16 -c " + std::to_string(channels) + " '" + wav +
                               "' synth 4 sine 1378.125 vol 0.5 2>&1 && lame --quiet -b 192 '" + wav +
                               "' '" + mp3 + "' 2>&1");
        EXPECT_EQ(made.find("failed"), std::string::npos) << made;
        return ReadFile(mp3);
    }
};

INSTANTIATE_TEST_SUITE_P(Outputs, Mp3, ::testing::Values(0),
                         [](const ::testing::TestParamInfo<int>&) { return std::string("SilentClock"); });

TEST_P(Mp3, FormatLengthAndPositionsInWholeFrames)
{
    for (int channels : {2, 1}) {
        std::vector<unsigned char> bytes = Make(channels);
        ASSERT_FALSE(bytes.empty());
        HSTREAM stream = BASS_StreamCreateFile(TRUE, bytes.data(), 0, static_cast<DWORD>(bytes.size()), BASS_MP3_SETPOS);
        ASSERT_NE(stream, 0u);
        DWORD freq = 0;
        ASSERT_EQ(BASS_ChannelGetAttributes(stream, &freq, nullptr, nullptr), TRUE);
        EXPECT_EQ(freq, 44100u);
        DWORD flags = BASS_ChannelGetFlags(stream);
        EXPECT_EQ((flags & BASS_SAMPLE_MONO) != 0, channels == 1);
        EXPECT_EQ(flags & BASS_SAMPLE_8BITS, 0u);
        QWORD frame = 2u * channels;
        // lame's gapless header gives the exact length
        EXPECT_EQ(BASS_StreamGetLength(stream), 4 * 44100 * frame);
        // 2.5 s of 16-bit stereo is byte 441000; a byte inside a frame rounds down
        ASSERT_EQ(BASS_ChannelSetPosition(stream, static_cast<QWORD>(2.5 * 44100) * frame), TRUE);
        EXPECT_EQ(BASS_ChannelGetPosition(stream), 110250 * frame);
        ASSERT_EQ(BASS_ChannelSetPosition(stream, 1000 * frame + 1), TRUE);
        EXPECT_EQ(BASS_ChannelGetPosition(stream), 1000 * frame);
        EXPECT_EQ(BASS_ChannelSetPosition(stream, BASS_StreamGetLength(stream) + frame), FALSE);
        BASS_StreamFree(stream);
    }
}

TEST_P(Mp3, SeeksToTheExactFrame)
{
    std::vector<unsigned char> bytes = Make(2);
    std::unique_ptr<StreamChannel> whole(StreamChannel::Open(1, bytes.data(), bytes.size(), 0));
    ASSERT_TRUE(whole);
    std::vector<int16_t> reference(2 * 4 * 44100 + 64);
    ASSERT_EQ(whole->Decode(reference.data(), 4 * 44100 + 32), 4 * 44100);
    std::unique_ptr<StreamChannel> seeking(StreamChannel::Open(2, bytes.data(), bytes.size(), 0));
    ASSERT_TRUE(seeking);
    for (int target : {110250, 1, 1151, 1152, 1153, 44100, 100000, 4 * 44100 - 300, 0}) {
        ASSERT_TRUE(seeking->SetPosition(static_cast<QWORD>(target) * 4));
        std::vector<int16_t> got(2 * 256);
        ASSERT_EQ(seeking->Decode(got.data(), 256), 256);
        std::vector<int16_t> want(reference.begin() + 2 * target, reference.begin() + 2 * (target + 256));
        EXPECT_EQ(got, want) << "frame " << target;
    }
}

TEST_P(Mp3, PlaysAndShowsItsToneInTheSpectrum)
{
    std::vector<unsigned char> bytes = Make(2);
    HSTREAM stream = BASS_StreamCreateFile(TRUE, bytes.data(), 0, static_cast<DWORD>(bytes.size()), BASS_MP3_SETPOS);
    ASSERT_NE(stream, 0u);
    float fft[1024];
    ASSERT_EQ(BASS_ChannelGetData(stream, fft, BASS_DATA_FFT2048), 4096u);
    EXPECT_EQ(*std::max_element(fft, fft + 1024), 0.0f);  // nothing played yet
    ASSERT_EQ(BASS_Start(), TRUE);
    ASSERT_EQ(BASS_ChannelSetPosition(stream, 44100 * 4), TRUE);
    ASSERT_EQ(BASS_StreamPlay(stream, FALSE, 0), TRUE);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (BASS_ChannelGetPosition(stream) < (44100 + 4096) * 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(BASS_ChannelGetData(stream, fft, BASS_DATA_FFT2048), 4096u);
    int peak = static_cast<int>(std::max_element(fft, fft + 1024) - fft);
    EXPECT_EQ(peak, 64);
    EXPECT_NEAR(fft[64], 0.5f, 0.05f);
    EXPECT_LT(fft[100], 0.01f);
    // paused output: the position holds
    ASSERT_EQ(BASS_Pause(), TRUE);
    QWORD held = BASS_ChannelGetPosition(stream);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(BASS_ChannelGetPosition(stream), held);
    BASS_StreamFree(stream);  // freed while it plays
    EXPECT_EQ(BASS_ChannelGetPosition(stream), static_cast<QWORD>(-1));
}

}  // namespace
