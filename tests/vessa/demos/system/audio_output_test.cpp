// PortAudio's default device is the ALSA file sink of the test runner: what
// the stream played lands in $TEST_AUDIO_WAV (16-bit after ALSA's plug).

#include "vessa/demos/system/audio_output.h"

#include <gtest/gtest.h>
#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vessa/demos/system/audio_effect.h"
#include "vessa/demos/system/system_object.h"
#include "vessa/library/clock.h"

namespace {

const double tone_hz = 440.0;
const float tone_amplitude = 0.5f;

// Writes a 440 Hz sine at half amplitude, phase continuous from its first block.
struct sine_root : audio_effect {
    long frames_rendered;
    std::atomic<int> blocks;
    std::mutex lock;
    std::vector<double> times;
    std::vector<int> configured;
    int configured_before_first_render;
};

void sine_configure(audio_effect* self, int rate, int frames, int channels)
{
    auto* r = static_cast<sine_root*>(self);
    audio_effect_set_area_parameters(self, rate, frames, channels);
    std::lock_guard<std::mutex> hold(r->lock);
    r->configured.push_back(frames);
}

void sine_render(effect* self, void* target, double time)
{
    auto* r = static_cast<sine_root*>(self);
    auto* b = static_cast<audio_buffer*>(target);
    float* out = b->samples + b->first_frame * r->channels;
    for (int i = 0; i < b->frame_count; ++i) {
        double phase = double(r->frames_rendered++) * tone_hz / double(r->sample_rate);
        float v = tone_amplitude * float(sin(2.0 * M_PI * phase));
        for (int c = 0; c < r->channels; ++c)
            *out++ = v;
    }
    {
        std::lock_guard<std::mutex> hold(r->lock);
        if (r->times.empty())
            r->configured_before_first_render = int(r->configured.size());
        r->times.push_back(time);
    }
    r->blocks.fetch_add(1);
}

struct wav {
    int channels = 0, rate = 0, bits = 0;
    std::vector<int16_t> samples;
};

wav read_wav(const char* path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    wav w;
    auto u16 = [&](size_t at) { return uint32_t(d[at] | d[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (d.size() < 12 || memcmp(d.data(), "RIFF", 4) != 0 || memcmp(d.data() + 8, "WAVE", 4) != 0)
        return w;
    size_t at = 12;
    while (at + 8 <= d.size()) {
        uint32_t size = u32(at + 4);
        if (memcmp(d.data() + at, "fmt ", 4) == 0) {
            w.channels = int(u16(at + 10));
            w.rate = int(u32(at + 12));
            w.bits = int(u16(at + 22));
        } else if (memcmp(d.data() + at, "data", 4) == 0) {
            // The sink may not have patched the size in: take what is there.
            size_t n = std::min<size_t>(size, d.size() - at - 8) / 2;
            w.samples.resize(n);
            memcpy(w.samples.data(), d.data() + at + 8, n * 2);
            break;
        }
        at += 8 + size + (size & 1);
    }
    return w;
}

TEST(AudioOutput, PlaysTheRootFromTheClocksZeroPoint)
{
    const char* wav_path = getenv("TEST_AUDIO_WAV");
    ASSERT_NE(wav_path, nullptr) << "run with the audio sink of the test runner";

    system_object s = {};
    system_object_new(&s);
    s.frame_period = 20.0;
    auto* root = new sine_root();
    audio_effect_new(root);
    root->set_area_parameters = sine_configure;
    root->render = sine_render;
    s.audio_root = root;
    system_object_set_current(&s);

    ASSERT_EQ(audio_open("whatever the name", 44100), 1);
    // Blocks before the start leave the root alone and tell the block length.
    for (int i = 0; i < 500 && audio_frames_per_block() == UINT_MAX; ++i)
        Pa_Sleep(5);
    EXPECT_EQ(audio_frames_per_block(), 1764u);
    EXPECT_EQ(root->blocks.load(), 0);

    audio_start_clock();
    double at_start = demo_time();
    EXPECT_GE(at_start, 0.0);
    const int wanted_blocks = 40;
    for (int i = 0; i < 2000 && root->blocks.load() < wanted_blocks; ++i)
        Pa_Sleep(5);
    double later = demo_time();
    EXPECT_EQ(audio_close(), 1);
    EXPECT_EQ(audio_close(), 1);
    ASSERT_GE(root->blocks.load(), wanted_blocks);
    EXPECT_GE(later, at_start);

    // The graph was configured with the stream's block before its first render,
    // and the first rendered block is show time 0.
    EXPECT_EQ(root->configured_before_first_render, 1);
    EXPECT_EQ(root->configured.front(), 1764);
    EXPECT_EQ(root->sample_rate, 44100);
    EXPECT_EQ(root->channels, 2);
    EXPECT_EQ(root->times.front(), 0.0);
    // The null sink is not paced: its block times say how much was queued,
    // not how far the show went, so only the zero point is checked here.

    wav w = read_wav(wav_path);
    ASSERT_EQ(w.channels, 2);
    ASSERT_EQ(w.rate, 44100);
    ASSERT_EQ(w.bits, 16);
    // Silence until the clock started, then the sine from phase 0.
    size_t first = 0;
    while (first < w.samples.size() && w.samples[first] == 0)
        ++first;
    ASSERT_LT(first, w.samples.size()) << "nothing but silence";
    ASSERT_EQ(first % 2, 0u);
    size_t start_frame = first / 2 - 1;
    size_t frames = size_t(wanted_blocks / 2) * 1764;
    ASSERT_GE(w.samples.size() / 2, start_frame + frames);
    int worst = 0;
    for (size_t k = 0; k < frames; ++k) {
        double expected = 32767.0 * tone_amplitude * sin(2.0 * M_PI * double(k) * tone_hz / 44100.0);
        int left = w.samples[(start_frame + k) * 2];
        int right = w.samples[(start_frame + k) * 2 + 1];
        ASSERT_EQ(left, right) << k;
        worst = std::max(worst, int(std::fabs(left - expected)));
    }
    EXPECT_LE(worst, 2) << "largest difference from the sine, in 16-bit steps";
}

// A clock that the open stream does not feed stands for a stream that delivers late or not
// at all: a first block that comes seconds late (a busy sound server) is waited for; without
// one the start gives up after about 6 s and the show runs silent on the millisecond counter
// instead of hanging.
TEST(AudioOutput, ClockStartWaitsForALateStreamAndGivesUpOnOneThatDoesNotDeliver)
{
    system_object s = {};
    system_object_new(&s);
    s.frame_period = 20.0;
    system_object_set_current(&s);
    ASSERT_EQ(audio_open("default", 44100), 1);

    struct start_case {
        const char* name;
        double first_block_seconds;  // < 0: no block at all
        int late_ms;                 // after the start
    };
    const start_case cases[] = {
        {"the first block comes 3 s late", 0.0, 3000},
        {"no block arrives", -1.0, 0},
        {"the first block's time never comes", 1.0e6, 0},
    };
    for (const start_case& k : cases) {
        audio_clock c;
        audio_clock_reset(&c);
        auto* root = new sine_root();
        audio_effect_new(root);
        root->set_area_parameters = sine_configure;
        root->render = sine_render;
        std::thread feeder;
        if (k.first_block_seconds >= 0.0)
            feeder = std::thread([&] {
                while (!c.started.load())
                    std::this_thread::yield();
                std::this_thread::sleep_for(std::chrono::milliseconds(k.late_ms));
                std::vector<float> samples(512 * 2);
                audio_clock_callback(&c, samples.data(), 512, k.first_block_seconds, root);
            });
        testing::internal::CaptureStderr();
        double before = double(clock_ms());
        int reached = audio_clock_start(&c, root);
        double waited = double(clock_ms()) - before;
        std::string log = testing::internal::GetCapturedStderr();
        if (feeder.joinable())
            feeder.join();
        if (k.late_ms > 0) {
            EXPECT_EQ(reached, 1) << k.name << ": " << log;
            EXPECT_GE(waited, double(k.late_ms)) << k.name;
            EXPECT_EQ(c.on_counter.load(), 0) << k.name;
            EXPECT_EQ(root->blocks.load(), 1) << k.name;
            EXPECT_EQ(log, "") << k.name;
            continue;
        }
        EXPECT_EQ(reached, 0) << k.name;
        EXPECT_GE(waited, 6000.0) << k.name;
        EXPECT_NE(log.find("ERROR   vessa/demos/system/audio_output.cpp:"), std::string::npos)
            << k.name << ": " << log;
        EXPECT_NE(log.find(": audio: the stream did not start in time; the show runs on the "
                           "millisecond clock.\n"), std::string::npos) << k.name << ": " << log;
        EXPECT_EQ(c.on_counter.load(), 1) << k.name;
        // Asking again does not wait again.
        EXPECT_EQ(audio_clock_start(&c, root), 0) << k.name;

        int rendered = root->blocks.load();
        std::vector<float> late(1764 * 2, 7.0f);
        audio_clock_callback(&c, late.data(), 1764, 2.0e6, root);
        EXPECT_EQ(root->blocks.load(), rendered) << k.name;
        for (float v : late)
            ASSERT_EQ(v, 0.0f) << k.name;

        double t0 = audio_clock_time(&c);
        Pa_Sleep(30);
        double t1 = audio_clock_time(&c);
        EXPECT_GE(t0, 0.0) << k.name;
        EXPECT_LT(t0, 1000.0) << k.name;
        EXPECT_GE(t1, t0 + 30.0) << k.name;
    }
    EXPECT_EQ(audio_close(), 1);
}

} // namespace
