// The BASS stand-in on a real output: PortAudio's default device reaching a
// sound server of the test's own, whose monitor the test records as it
// arrives. What is heard, and when, is what that recording says.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bass/bass.h"
#include "tests/platform/bass/sound_server.h"
#include "tests/platform/bass/test_module.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 44100;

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

std::vector<unsigned char> MakeClickMp3(std::string* why)
{
    const std::string wav = TempPath("server-clicks.wav"), mp3 = TempPath("server-clicks.mp3");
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
        for (double click : kClicks)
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
        if (!server_.Start(TempPath("bass-server"), &why))
            GTEST_SKIP() << why;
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
// effect starts one: its sound is heard from that moment, each click when
// its place in the file is due, the position it reports is the one heard,
// the spectrum that of the tone heard, and a stop is heard at once.
// The recorder's clock runs on the test's own thread: a busy machine can
// make it late, never early, so each bound gets three tries.
TEST_F(BassOnSoundServer, StartPositionSpectrumAndStopAreHeardWhenTheyHappen)
{
    std::string why;
    std::vector<unsigned char> bytes = MakeClickMp3(&why);
    ASSERT_FALSE(bytes.empty()) << why;
    std::vector<std::string> faults;
    for (int attempt = 0; attempt < 3; ++attempt) {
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
        // each click when its place in the file is due; the first one maps file frames to recorded ones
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
            double late = Ms(server_.HeardAt(at) - (started + Seconds(click - from)));
            if (std::fabs(late) > std::fabs(worst_click))
                worst_click = late;
            search = at + kRate / 10;
        }
        if (std::fabs(worst_click) > 15)
            faults.push_back("a click heard " + std::to_string(worst_click) + " ms off its time");
        // the position reported is the one heard then, within 20 ms; the spectrum is the tone heard
        double worst_position = 0;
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
        std::printf("try %d: start %+.1f ms, clicks worst %+.1f ms, positions worst %+.1f ms, stop %+.1f ms\n",
                    attempt + 1, start_ms, worst_click, worst_position, stop_ms);
        BASS_StreamFree(stream);
        if (faults.empty())
            break;
    }
    for (const std::string& fault : faults)
        ADD_FAILURE() << fault << " (in each of three tries)";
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

// A module started at a known moment is heard from then, and each row's
// sync comes when the row is heard: every row in order, each within 20 ms
// of its place after the start, or of the first sound for the rows that
// begin before it.
TEST_F(BassOnSoundServer, AModuleIsHeardFromItsStartAndItsRowsWhenTheyPlay)
{
    std::vector<unsigned char> bytes = MakeTestModule(2);
    const int rows = 2 * 64;
    std::vector<std::string> faults;
    for (int attempt = 0; attempt < 3; ++attempt) {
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
            // the rows that begin before the output's first block is heard come with it
            if (first < 0)
                break;
            Clock::time_point due = std::max(started + Seconds(RowStart(static_cast<int>(i))), server_.HeardAt(first));
            double off = Ms(s_rows[i].second - due);
            if (std::fabs(off) > std::fabs(worst))
                worst = off;
        }
        if (std::fabs(worst) > 20)
            faults.push_back("a row reported " + std::to_string(worst) + " ms off when it is heard");
        std::printf("try %d: start %+.1f ms, rows worst %+.1f ms\n", attempt + 1, start_ms, worst);
        if (faults.empty())
            break;
    }
    for (const std::string& fault : faults)
        ADD_FAILURE() << fault << " (in each of three tries)";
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
