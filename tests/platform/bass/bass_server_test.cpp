// The BASS stand-in on a real output: PortAudio's default device reaching a
// sound server of the test's own, whose monitor the test records as it
// arrives. What is heard, and when, is what that recording says.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bass/bass.h"
#include "tests/platform/bass/sound_server.h"
#include "tests/platform/bass/test_module.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 44100;
// The test's exit code when it has no sound server (its SKIP_RETURN_CODE).
constexpr int kSkipCode = 77;
// A try whose recorder read later than this (median) may be tried again:
// it dates every sound late. Any other failure stands.
constexpr double kRecorderLateMs = 5.0;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

Clock::duration Seconds(double s)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

std::string TempPath(const std::string& name)
{
    const char* dir = std::getenv("TEST_TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/" + name;
}

std::vector<unsigned char> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void PutLittle(std::ofstream& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.put(static_cast<char>(value >> (8 * i)));
}

// Clicks over a tone: the tone of spectrum bin 64 up to kChange, bin 128
// after it, at half scale; 3-ms clicks at irregular times lift it above 0.75.
constexpr double kChange = 2.25;
constexpr double kClicks[] = {0.61, 1.07, 1.52, 1.98, 2.71, 3.16, 3.5};
constexpr double kLength = 4.0;

std::vector<unsigned char> MakeClickMp3(std::string* why, const std::vector<double>& clicks = {std::begin(kClicks), std::end(kClicks)},
                                       const std::string& name = "server-clicks")
{
    const std::string wav = TempPath(name + ".wav"), mp3 = TempPath(name + ".mp3");
    const int frames = static_cast<int>(kLength * kRate);
    std::ofstream out(wav, std::ios::binary);
    out.write("RIFF", 4);
    PutLittle(out, 36 + frames * 4, 4);
    out.write("WAVEfmt ", 8);
    PutLittle(out, 16, 4);
    PutLittle(out, 1, 2);
    PutLittle(out, 2, 2);
    PutLittle(out, kRate, 4);
    PutLittle(out, kRate * 4, 4);
    PutLittle(out, 4, 2);
    PutLittle(out, 16, 2);
    out.write("data", 4);
    PutLittle(out, frames * 4, 4);
    for (int i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / kRate;
        double bin = t < kChange ? 64 : 128;
        double v = 0.5 * std::sin(2 * M_PI * bin * kRate / 2048.0 * t);
        for (double click : clicks)
            if (t >= click && t < click + 0.003)
                v += 0.45;
        int16_t s = static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
        PutLittle(out, static_cast<uint16_t>(s), 2);
        PutLittle(out, static_cast<uint16_t>(s), 2);
    }
    out.close();
    std::string command = "lame --quiet -b 256 '" + wav + "' '" + mp3 + "' 2>&1";
    if (std::system(command.c_str()) != 0) {
        *why = "lame failed";
        return {};
    }
    return ReadFile(mp3);
}

int PeakBin(const float* fft)
{
    return static_cast<int>(std::max_element(fft, fft + 1024) - fft);
}

class BassOnSoundServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        if (!server_.Start(TempPath("bass-server"), &why)) {
            // ctest reads the code as a skip, not a pass
            std::fprintf(stderr, "skipped: %s\n", why.c_str());
            std::fflush(nullptr);
            std::_Exit(kSkipCode);
        }
        ASSERT_TRUE(server_.StartRecording());
    }
    void TearDown() override
    {
        BASS_Free();
        server_.Stop();
    }
    // Opens the output and lets it settle: the sound server takes a second
    // or two to start a new stream (the monitor records nothing until then),
    // and a show opens its output long before its music.
    void Open()
    {
        ASSERT_EQ(BASS_Init(-1, kRate, 0, nullptr), TRUE);
        ASSERT_EQ(BASS_Start(), TRUE);
        const Clock::time_point deadline = Clock::now() + Seconds(20);
        while (server_.Recorded() < kRate / 2) {
            ASSERT_LT(Clock::now(), deadline) << "the sound server records nothing";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // A new try: the output closed and a new recording.
    bool Again()
    {
        BASS_Free();
        server_.StopRecording();
        return server_.StartRecording();
    }

    SoundServer server_;
};

struct Look
{
    Clock::time_point before, after;
    int64_t frame;  // stream frames
    int peak;
};

}  // namespace

// A stream started 0.3 s into its file at a known moment, as the music
// effect starts one: its sound is heard from its start (0.3 s) within 40 ms
// of that moment, each click when its place in the file is due after that,
// the position it reports is the one heard, the spectrum that of the tone
// heard, and a stop is heard at once.
// A busy machine can make the recorder late, which dates every sound late:
// only such a try is tried again (up to three), and every try's figures are
// printed.
TEST_F(BassOnSoundServer, StartPositionSpectrumAndStopAreHeardWhenTheyHappen)
{
    std::string why;
    std::vector<unsigned char> bytes = MakeClickMp3(&why);
    ASSERT_FALSE(bytes.empty()) << why;
    std::vector<std::string> faults;
    int attempt = 0;
    for (; attempt < 3; ++attempt) {
        faults.clear();
        if (attempt > 0) {
            ASSERT_TRUE(Again());
        }
        Open();
        HSTREAM stream = BASS_StreamCreateFile(TRUE, bytes.data(), 0, static_cast<DWORD>(bytes.size()), BASS_MP3_SETPOS);
        ASSERT_NE(stream, 0u);
        const double from = 0.3;
        const Clock::time_point started = Clock::now();
        ASSERT_EQ(BASS_ChannelSetPosition(stream, static_cast<QWORD>(from * kRate) * 4), TRUE);
        ASSERT_EQ(BASS_StreamPlay(stream, FALSE, 0), TRUE);
        std::vector<Look> looks;
        while (Clock::now() < started + Seconds(3.4)) {
            Look look;
            look.before = Clock::now();
            look.frame = static_cast<int64_t>(BASS_ChannelGetPosition(stream) / 4);
            look.after = Clock::now();
            float fft[1024];
            ASSERT_EQ(BASS_ChannelGetData(stream, fft, BASS_DATA_FFT2048), 4096u);
            look.peak = PeakBin(fft);
            looks.push_back(look);
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
        const Clock::time_point stopped = Clock::now();
        ASSERT_EQ(BASS_ChannelStop(stream), TRUE);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        // the start: the tone from the first heard frame on
        int64_t first = server_.FirstLoud(0, 0.2f);
        if (first < 0) {
            faults.push_back("nothing heard");
            continue;
        }
        double start_ms = Ms(server_.HeardAt(first) - started);
        if (std::fabs(start_ms) > 40)
            faults.push_back("the start heard " + std::to_string(start_ms) + " ms after it");
        // each click when its place in the file is due after the start was heard; the first one maps file
        // frames to recorded ones
        int64_t click_frame = -1, search = first;
        double worst_click = 0;
        for (double click : kClicks) {
            if (click < from || click > from + 3.3)
                continue;
            int64_t at = server_.FirstLoud(search, 0.75f);
            if (at < 0) {
                faults.push_back("click at " + std::to_string(click) + " s not heard");
                break;
            }
            if (click_frame < 0)
                click_frame = at - static_cast<int64_t>(std::lround(click * kRate));
            double late = Ms(server_.HeardAt(at) - (server_.HeardAt(first) + Seconds(click - from)));
            if (std::fabs(late) > std::fabs(worst_click))
                worst_click = late;
            search = at + kRate / 10;
        }
        if (std::fabs(worst_click) > 15)
            faults.push_back("a click heard " + std::to_string(worst_click) + " ms off its time");
        // the position reported is the one heard then, within 20 ms; the spectrum is the tone heard;
        // the heard frame never runs back
        double worst_position = 0;
        for (size_t i = 1; i < looks.size(); ++i)
            if (looks[i].frame < looks[i - 1].frame) {
                faults.push_back("the position ran back from frame " + std::to_string(looks[i - 1].frame) + " to " +
                                 std::to_string(looks[i].frame));
                break;
            }
        for (const Look& look : looks) {
            if (click_frame < 0 || look.frame < static_cast<int64_t>(from * kRate) + 441)
                continue;
            Clock::time_point heard = server_.HeardAt(click_frame + look.frame);
            double off = heard < look.before ? Ms(heard - look.before) : heard > look.after ? Ms(heard - look.after) : 0;
            if (std::fabs(off) > std::fabs(worst_position))
                worst_position = off;
            double t = static_cast<double>(look.frame) / kRate;
            if (t < kChange - 0.07 && look.peak != 64)
                faults.push_back("bin " + std::to_string(look.peak) + " at " + std::to_string(t) + " s of the first tone");
            if (t > kChange + 0.07 && look.peak != 128)
                faults.push_back("bin " + std::to_string(look.peak) + " at " + std::to_string(t) + " s of the second tone");
        }
        if (std::fabs(worst_position) > 20)
            faults.push_back("a position heard " + std::to_string(worst_position) + " ms from when it was reported");
        // the stop: quiet from the moment of the stop on
        int64_t quiet = server_.FirstQuiet(first, 441, 0.05f);
        double stop_ms = 0;
        if (quiet < 0) {
            faults.push_back("the stop never heard");
        } else {
            stop_ms = Ms(server_.HeardAt(quiet) - stopped);
            if (stop_ms > 40 || stop_ms < -10)
                faults.push_back("the stop heard " + std::to_string(stop_ms) + " ms after it");
        }
        const double late = server_.ReadLate(first, server_.Recorded());
        std::printf("try %d: start %+.1f ms, clicks worst %+.1f ms, positions worst %+.1f ms, stop %+.1f ms, "
                    "recorder %.1f ms late\n",
                    attempt + 1, start_ms, worst_click, worst_position, stop_ms, late);
        BASS_StreamFree(stream);
        if (faults.empty() || late <= kRecorderLateMs)
            break;
    }
    for (const std::string& fault : faults)
        ADD_FAILURE() << fault << " (try " << std::min(attempt + 1, 3) << ")";
}

namespace {

// Rows of the test module: row 0 from its first frame, row k >= 1 from 882 + 432 (k - 1).
double RowStart(int k)
{
    return k == 0 ? 0.0 : (882.0 + 432.0 * (k - 1)) / kRate;
}

std::mutex s_rowLock;
std::vector<std::pair<int, Clock::time_point>> s_rows;

void CALLBACK OnRowHeard(HSYNC, DWORD, DWORD data, DWORD)
{
    Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> hold(s_rowLock);
    s_rows.emplace_back(static_cast<int>((data & 0xFFFF) * 64 + (data >> 16)), now);
}

}  // namespace

// A module started at a known moment is heard from its first frame within
// 40 ms, and each row's sync comes when the row is heard: every row in
// order, each within 20 ms of its place after the first sound.
TEST_F(BassOnSoundServer, AModuleIsHeardFromItsStartAndItsRowsWhenTheyPlay)
{
    std::vector<unsigned char> bytes = MakeTestModule(2);
    const int rows = 2 * 64;
    std::vector<std::string> faults;
    int attempt = 0;
    for (; attempt < 3; ++attempt) {
        faults.clear();
        if (attempt > 0) {
            ASSERT_TRUE(Again());
        }
        {
            std::lock_guard<std::mutex> hold(s_rowLock);
            s_rows.clear();
        }
        Open();
        HMUSIC music = BASS_MusicLoad(TRUE, bytes.data(), 0, static_cast<DWORD>(bytes.size()), 0);
        ASSERT_NE(music, 0u);
        ASSERT_NE(BASS_ChannelSetSync(music, BASS_SYNC_MUSICPOS, 0xFFFFFFFF, OnRowHeard, 0), 0u);
        const Clock::time_point started = Clock::now();
        ASSERT_EQ(BASS_MusicPlayEx(music, 0, 0, FALSE), TRUE);
        std::this_thread::sleep_for(Seconds(RowStart(rows - 1) + 0.3));
        int64_t first = server_.FirstLoud(0, 0.2f);
        double start_ms = first < 0 ? 0 : Ms(server_.HeardAt(first) - started);
        if (first < 0)
            faults.push_back("nothing heard");
        else if (std::fabs(start_ms) > 40)
            faults.push_back("the start heard " + std::to_string(start_ms) + " ms after it");
        std::lock_guard<std::mutex> hold(s_rowLock);
        double worst = 0;
        if (s_rows.size() != static_cast<size_t>(rows))
            faults.push_back(std::to_string(s_rows.size()) + " rows reported");
        for (size_t i = 0; i < s_rows.size(); ++i) {
            if (s_rows[i].first != static_cast<int>(i)) {
                faults.push_back("row " + std::to_string(s_rows[i].first) + " reported " + std::to_string(i) + "th");
                break;
            }
            if (first < 0)
                break;
            Clock::time_point due = server_.HeardAt(first) + Seconds(RowStart(static_cast<int>(i)));
            double off = Ms(s_rows[i].second - due);
            if (std::fabs(off) > std::fabs(worst))
                worst = off;
        }
        if (std::fabs(worst) > 20)
            faults.push_back("a row reported " + std::to_string(worst) + " ms off when it is heard");
        const double late = server_.ReadLate(std::max<int64_t>(first, 0), server_.Recorded());
        std::printf("try %d: start %+.1f ms, rows worst %+.1f ms, recorder %.1f ms late\n", attempt + 1, start_ms,
                    worst, late);
        if (faults.empty() || late <= kRecorderLateMs)
            break;
    }
    for (const std::string& fault : faults)
        ADD_FAILURE() << fault << " (try " << std::min(attempt + 1, 3) << ")";
}

// An output that stalls (the sound server held for a second) holds the
// position at what was mixed before it, and the stream goes on after.
TEST_F(BassOnSoundServer, APositionNeverPassesWhatWasMixedWhenTheOutputStalls)
{
    std::string why;
    std::vector<unsigned char> bytes = MakeClickMp3(&why);
    ASSERT_FALSE(bytes.empty()) << why;
    Open();
    HSTREAM stream = BASS_StreamCreateFile(TRUE, bytes.data(), 0, static_cast<DWORD>(bytes.size()), BASS_MP3_SETPOS);
    ASSERT_NE(stream, 0u);
    ASSERT_EQ(BASS_StreamPlay(stream, FALSE, 0), TRUE);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    server_.Hold(true);
    // what was mixed before the hold: the output's latency and a block past what is heard
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double held = static_cast<double>(BASS_ChannelGetPosition(stream) / 4) / kRate;
    double most = held;
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        most = std::max(most, static_cast<double>(BASS_ChannelGetPosition(stream) / 4) / kRate);
    }
    server_.Hold(false);
    EXPECT_LT(most - held, 0.15) << "the position ran on " << most - held << " s while the output was held for 1 s";
    const Clock::time_point deadline = Clock::now() + Seconds(10);
    while (static_cast<double>(BASS_ChannelGetPosition(stream) / 4) / kRate < most + 0.5 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(static_cast<double>(BASS_ChannelGetPosition(stream) / 4) / kRate, most + 0.5)
        << "the stream did not go on after the hold";
    BASS_StreamFree(stream);
}

namespace {

// The first recorded frame heard at or after when (the recording's end when none is).
int64_t FrameHeardFrom(const SoundServer& server, Clock::time_point when)
{
    const int64_t recorded = server.Recorded();
    int64_t low = 0, high = recorded;
    while (low < high) {
        int64_t mid = (low + high) / 2;
        if (server.HeardAt(mid) < when)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

// When the first click from from on was heard, or nothing.
bool ClickHeard(const SoundServer& server, Clock::time_point from, Clock::time_point* at)
{
    int64_t frame = server.FirstLoud(FrameHeardFrom(server, from), 0.75f);
    if (frame < 0)
        return false;
    *at = server.HeardAt(frame);
    return true;
}

}  // namespace

// A move of a playing stream, and a start or a move made while the output
// is paused, are heard on their place: the next click when its place after
// the move, or after BASS_Start, is due. A move goes as far into the file
// as its first block is late (within 15 ms); a start is heard from where it
// starts (a start's 40 ms).
TEST_F(BassOnSoundServer, MovesAndStartsWhilePausedAreHeardOnTheirPlace)
{
    std::string why;
    std::vector<unsigned char> bytes = MakeClickMp3(&why);
    ASSERT_FALSE(bytes.empty()) << why;
    enum How { kMoveWhilePlaying, kStartWhilePaused, kMoveWhilePaused };
    const struct {
        How how;
        const char* name;
        double click_after;  // the next click, seconds after the call
        double bound_ms;
    } cases[] = {
        {kMoveWhilePlaying, "moved from 1 s to 2 s while playing", 2.71 - 2.0, 15},
        {kStartWhilePaused, "started while paused", 0.61, 40},
        {kMoveWhilePaused, "moved to its start while paused", 0.61, 15},
    };
    bool first_case = true;
    for (const auto& c : cases) {
        std::string fault;
        for (int attempt = 0; attempt < 3; ++attempt) {
            fault.clear();
            if (!first_case || attempt > 0) {
                ASSERT_TRUE(Again());
            }
            first_case = false;
            Open();
            HSTREAM stream =
                BASS_StreamCreateFile(TRUE, bytes.data(), 0, static_cast<DWORD>(bytes.size()), BASS_MP3_SETPOS);
            ASSERT_NE(stream, 0u);
            Clock::time_point call;
            if (c.how == kMoveWhilePlaying) {
                ASSERT_EQ(BASS_StreamPlay(stream, FALSE, 0), TRUE);
                std::this_thread::sleep_for(Seconds(1.0));
                call = Clock::now();
                ASSERT_EQ(BASS_ChannelSetPosition(stream, static_cast<QWORD>(2.0 * kRate) * 4), TRUE);
            } else {
                if (c.how == kMoveWhilePaused) {
                    ASSERT_EQ(BASS_StreamPlay(stream, FALSE, 0), TRUE);
                    std::this_thread::sleep_for(Seconds(0.3));
                }
                ASSERT_EQ(BASS_Pause(), TRUE);
                if (c.how == kMoveWhilePaused)
                    ASSERT_EQ(BASS_ChannelSetPosition(stream, 0), TRUE);
                else
                    ASSERT_EQ(BASS_StreamPlay(stream, FALSE, 0), TRUE);
                std::this_thread::sleep_for(Seconds(0.5));
                call = Clock::now();
                ASSERT_EQ(BASS_Start(), TRUE);
            }
            std::this_thread::sleep_for(Seconds(c.click_after + 0.3));
            BASS_StreamFree(stream);
            Clock::time_point heard;
            double off = 0;
            if (!ClickHeard(server_, call + Seconds(0.05), &heard))
                fault = "no click heard";
            else if (std::fabs(off = Ms(heard - (call + Seconds(c.click_after)))) > c.bound_ms)
                fault = "the click heard " + std::to_string(off) + " ms off its place";
            const double late = server_.ReadLate(FrameHeardFrom(server_, call), server_.Recorded());
            std::printf("%s, try %d: click %+.1f ms, recorder %.1f ms late\n", c.name, attempt + 1, off, late);
            if (fault.empty() || late <= kRecorderLateMs)
                break;
        }
        EXPECT_TRUE(fault.empty()) << c.name << ": " << fault;
    }
}

// A stream started at its top, or 0.3 s in as the music effect starts one,
// is heard from there: the click 4 ms after that point is the first sound's
// own, 4 ms after it, not cut away.
TEST_F(BassOnSoundServer, AStreamStartedAtItsTopIsHeardFromItsTop)
{
    std::string why;
    std::vector<unsigned char> bytes = MakeClickMp3(&why, {0.004, 0.304, 1.5}, "server-top");
    ASSERT_FALSE(bytes.empty()) << why;
    bool first_case = true;
    for (double from : {0.0, 0.3}) {
        if (!first_case) {
            ASSERT_TRUE(Again());
        }
        first_case = false;
        Open();
        HSTREAM stream = BASS_StreamCreateFile(TRUE, bytes.data(), 0, static_cast<DWORD>(bytes.size()), BASS_MP3_SETPOS);
        ASSERT_NE(stream, 0u);
        ASSERT_EQ(BASS_ChannelSetPosition(stream, static_cast<QWORD>(from * kRate) * 4), TRUE);
        ASSERT_EQ(BASS_StreamPlay(stream, FALSE, 0), TRUE);
        std::this_thread::sleep_for(Seconds(0.4));
        BASS_StreamFree(stream);
        int64_t first = server_.FirstLoud(0, 0.2f);
        ASSERT_GE(first, 0) << "nothing heard from " << from << " s";
        int64_t click = server_.FirstLoud(first, 0.75f);
        ASSERT_GE(click, 0) << "no click heard from " << from << " s";
        double after_ms = 1000.0 * static_cast<double>(click - first) / kRate;
        std::printf("from %.1f s: the first click %.1f ms after the first sound\n", from, after_ms);
        EXPECT_NEAR(after_ms, 4.0, 1.0) << "started " << from << " s in: its first " << 4.0 - after_ms
                                        << " ms were cut, or more";
    }
}

// The show stopped (SIGSTOP) for 0.6 s and for 2 s while its music plays:
// the music is heard again after the stop, on its place, each later click
// within 40 ms of where the start puts it. The player is a process of its
// own, started as the music effect starts a stream (0.3 s into its file).
TEST_F(BassOnSoundServer, AStalledShowsMusicIsBackOnItsClock)
{
    std::string why;
    std::vector<unsigned char> bytes = MakeClickMp3(&why);
    ASSERT_FALSE(bytes.empty()) << why;
    const double from = 0.3, stall_at = 0.5;
    bool first_case = true;
    for (double stall : {0.6, 2.0}) {
        if (!first_case) {
            ASSERT_TRUE(Again());
        }
        first_case = false;
        int times[2], go[2];
        ASSERT_EQ(pipe(times), 0);
        ASSERT_EQ(pipe(go), 0);
        // a process of its own, not a fork: the sound server's library refuses a forked child
        const std::string mp3 = TempPath("server-clicks.mp3");
        const std::string fds = std::to_string(go[0]) + " " + std::to_string(times[1]);
        std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=BassPlayer.PlaysTheClicksForTheStallTest"};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        setenv("BASS_STALL_PLAYER", (fds + " " + mp3 + " " + std::to_string(stall)).c_str(), 1);
        pid_t player = -1;
        ASSERT_EQ(posix_spawn(&player, "/proc/self/exe", nullptr, nullptr, argv.data(), environ), 0);
        unsetenv("BASS_STALL_PLAYER");
        close(times[1]);
        close(go[0]);
        const Clock::time_point deadline = Clock::now() + Seconds(20);
        while (server_.Recorded() < kRate / 2 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(write(go[1], "g", 1), 1);
        close(go[1]);
        int64_t started_count = 0;
        ssize_t got = read(times[0], &started_count, sizeof started_count);
        close(times[0]);
        if (got != sizeof started_count || started_count == 0) {
            kill(player, SIGKILL);
            waitpid(player, nullptr, 0);
            FAIL() << "the player did not start its stream";
        }
        const Clock::time_point started{Clock::duration(started_count)};
        std::this_thread::sleep_until(started + Seconds(stall_at));
        kill(player, SIGSTOP);
        std::this_thread::sleep_for(Seconds(stall));
        const Clock::time_point resumed = Clock::now();
        kill(player, SIGCONT);
        int status = 0;
        waitpid(player, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        int64_t first = server_.FirstLoud(FrameHeardFrom(server_, started - Seconds(0.1)), 0.2f);
        ASSERT_GE(first, 0) << "nothing heard";
        const Clock::time_point heard_from = server_.HeardAt(first);
        double worst = 0;
        int clicks = 0;
        std::string missing;
        for (double click : kClicks) {
            const Clock::time_point due = heard_from + Seconds(click - from);
            if (due < resumed + Seconds(0.2))
                continue;
            Clock::time_point at;
            if (!ClickHeard(server_, due - Seconds(0.2), &at) || at > due + Seconds(0.2)) {
                missing += " " + std::to_string(click);
                continue;
            }
            ++clicks;
            double off = Ms(at - due);
            if (std::fabs(off) > std::fabs(worst))
                worst = off;
        }
        std::printf("stalled %.1f s: start heard %+.1f ms after it, %d clicks after the stall, worst %+.1f ms off, "
                    "recorder %.1f ms late\n",
                    stall, Ms(heard_from - started), clicks, worst,
                    server_.ReadLate(first, server_.Recorded()));
        EXPECT_TRUE(missing.empty()) << "after a stall of " << stall << " s, clicks not heard near their place:"
                                     << missing;
        EXPECT_LE(std::fabs(worst), 40) << "after a stall of " << stall << " s, a click heard " << worst
                                        << " ms off its place";
    }
}

// The player of the stall test, in a process of its own: opens the
// output, waits for the word to go, starts the click track 0.3 s into its
// file and tells when, then plays it out. Does nothing when run by itself.
TEST(BassPlayer, PlaysTheClicksForTheStallTest)
{
    const char* setting = std::getenv("BASS_STALL_PLAYER");
    if (!setting)
        GTEST_SKIP() << "run by the stall test only";
    int go = -1, times = -1;
    char mp3[4096] = {};
    double stall = 0;
    ASSERT_EQ(std::sscanf(setting, "%d %d %4095s %lf", &go, &times, mp3, &stall), 4);
    std::vector<unsigned char> bytes = ReadFile(mp3);
    const double from = 0.3;
    bool ok = !bytes.empty() && BASS_Init(-1, kRate, 0, nullptr) == TRUE && BASS_Start() == TRUE;
    char word = 0;
    ok = read(go, &word, 1) == 1 && ok;
    HSTREAM stream = ok ? BASS_StreamCreateFile(TRUE, bytes.data(), 0, static_cast<DWORD>(bytes.size()), BASS_MP3_SETPOS) : 0;
    int64_t started = Clock::now().time_since_epoch().count();
    ok = stream && BASS_ChannelSetPosition(stream, static_cast<QWORD>(from * kRate) * 4) == TRUE &&
         BASS_StreamPlay(stream, FALSE, 0) == TRUE;
    if (!ok)
        started = 0;
    ASSERT_EQ(write(times, &started, sizeof started), static_cast<ssize_t>(sizeof started));
    std::this_thread::sleep_for(Seconds(kLength - from + stall + 0.3));
    BASS_Free();
    EXPECT_TRUE(ok);
}

namespace {

std::atomic<int> s_rowsSeen{0};

void CALLBACK CountRow(HSYNC, DWORD, DWORD, DWORD)
{
    ++s_rowsSeen;
}

}  // namespace

// The sound server dies while a module plays: its rows, its position and
// its spectrum go on by the clock, the stand-in says so once, and a server
// started again on the same socket gets the sound back.
TEST_F(BassOnSoundServer, AServerThatDiesLeavesTheMusicOnAClockUntilOneComesBack)
{
    std::vector<unsigned char> bytes = MakeTestModule(2);
    Open();
    HMUSIC music = BASS_MusicLoad(TRUE, bytes.data(), 0, static_cast<DWORD>(bytes.size()), 0);
    ASSERT_NE(music, 0u);
    s_rowsSeen = 0;
    ASSERT_NE(BASS_ChannelSetSync(music, BASS_SYNC_MUSICPOS, 0xFFFFFFFF, CountRow, 0), 0u);
    ASSERT_EQ(BASS_MusicPlayEx(music, 0, BASS_MUSIC_LOOP, FALSE), TRUE);
    std::this_thread::sleep_for(Seconds(0.5));
    ASSERT_GT(s_rowsSeen.load(), 0);
    testing::internal::CaptureStderr();
    server_.Kill();
    // a row every 10 ms: over the second after the death, most of a hundred
    std::this_thread::sleep_for(Seconds(0.5));
    const int rows_before = s_rowsSeen.load();
    std::vector<QWORD> positions;
    float loudest = 0;
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(Seconds(0.05));
        positions.push_back(BASS_ChannelGetPosition(music));
        float fft[1024];
        if (BASS_ChannelGetData(music, fft, BASS_DATA_FFT2048) == 4096u)
            loudest = std::max(loudest, *std::max_element(fft, fft + 1024));
    }
    const int rows_after = s_rowsSeen.load() - rows_before;
    std::sort(positions.begin(), positions.end());
    const size_t distinct = static_cast<size_t>(std::unique(positions.begin(), positions.end()) - positions.begin());
    std::string why;
    ASSERT_TRUE(server_.Start(TempPath("bass-server"), &why)) << why;
    ASSERT_TRUE(server_.StartRecording());
    const Clock::time_point deadline = Clock::now() + Seconds(10);
    int64_t loud = -1;
    while (loud < 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(Seconds(0.1));
        loud = server_.FirstLoud(0, 0.1f);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    std::printf("after the death: %d rows in 1 s, %zu positions of 20, loudest bin %.3f; the new server heard it: %s\n",
                rows_after, distinct, loudest, loud >= 0 ? "yes" : "no");
    EXPECT_GE(rows_after, 80) << "the rows stopped with the server";
    EXPECT_GE(distinct, 15u) << "the position stopped with the server";
    EXPECT_GT(loudest, 0.01f) << "the spectrum went quiet with the server";
    EXPECT_GE(loud, 0) << "the new server never got the sound";
    size_t lines = 0;
    for (size_t at = said.find("went away"); at != std::string::npos; at = said.find("went away", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << "said: " << said;
}
