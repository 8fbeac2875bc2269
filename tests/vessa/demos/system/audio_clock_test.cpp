#include "vessa/demos/system/audio_output.h"

#include <gtest/gtest.h>
#include <portaudio.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "logger/logger.h"
#include "vessa/demos/system/audio_effect.h"
#include "vessa/library/clock.h"

namespace {

// The clock's good news is INFO; the logger takes its control before its first line.
const bool info_logged = (log_setControlString("VESSA_DEMOS_SYSTEM.thresh=0"), true);

// Records what the clock asks of the audio root; renders 1.0 everywhere.
struct recording_root : audio_effect {
    std::vector<int> configured;  // frames per block of each set_area_parameters
    std::vector<double> render_times;
    std::vector<int> render_frames;
};

void recording_configure(audio_effect* self, int rate, int frames, int channels)
{
    auto* r = static_cast<recording_root*>(self);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 2);
    audio_effect_set_area_parameters(self, rate, frames, channels);
    r->configured.push_back(frames);
}

void recording_render(effect* self, void* target, double time)
{
    auto* r = static_cast<recording_root*>(self);
    auto* b = static_cast<audio_buffer*>(target);
    r->render_times.push_back(time);
    r->render_frames.push_back(b->frame_count);
    for (int i = 0; i < b->frame_count * 2; ++i)
        b->samples[b->first_frame * 2 + i] = 1.0f;
}

// Effects live for the process (the class registry routes to them).
recording_root* make_root()
{
    auto* r = new recording_root();
    audio_effect_new(r);
    r->set_area_parameters = recording_configure;
    r->render = recording_render;
    return r;
}

struct block {
    std::vector<float> samples;
    explicit block(unsigned long frames) : samples(frames * 2, 7.0f) {}
    bool all(float v) const
    {
        for (float s : samples)
            if (s != v)
                return false;
        return true;
    }
};

int run(audio_clock* c, unsigned long frames, double seconds, audio_effect* root, block* out = nullptr)
{
    block local(frames);
    block* b = out ? out : &local;
    return audio_clock_callback(c, b->samples.data(), frames, seconds, root);
}

TEST(AudioClock, BlocksBeforeTheStartOnlyMoveTheBase)
{
    audio_clock c;
    audio_clock_reset(&c);
    EXPECT_EQ(c.frames_per_block_seen.load(), UINT_MAX);
    recording_root* root = make_root();
    block b(1764);
    EXPECT_EQ(run(&c, 1764, 1.25, root, &b), 0);
    EXPECT_TRUE(b.all(0.0f));  // silence, nothing rendered
    EXPECT_EQ(c.base.load(), 1250.0);
    EXPECT_EQ(c.frames_per_block_seen.load(), 1764u);
    run(&c, 1000, 1.5, root);
    // Each early block moves the base to the newest block and sets its length.
    EXPECT_EQ(c.base.load(), 1500.0);
    EXPECT_EQ(c.frames_per_block_seen.load(), 1000u);
    EXPECT_TRUE(root->configured.empty());
    EXPECT_TRUE(root->render_times.empty());
    EXPECT_EQ(c.first_block_seen.load(), 0);
}

TEST(AudioClock, TheFirstBlockAfterTheStartIsTimeZero)
{
    audio_clock c;
    audio_clock_reset(&c);
    recording_root* root = make_root();
    run(&c, 1764, 0.5, root);
    audio_clock_begin(&c, root);
    EXPECT_EQ(root->configured, std::vector<int>{1764});
    block b(1764);
    run(&c, 1764, 0.54, root, &b);
    EXPECT_EQ(c.first_block_seen.load(), 1);
    EXPECT_EQ(c.base.load(), 540.0);
    EXPECT_TRUE(b.all(1.0f));
    run(&c, 1764, 0.58, root);
    run(&c, 1764, 1.0, root);
    ASSERT_EQ(root->render_times.size(), 3u);
    EXPECT_EQ(root->render_times[0], 0.0);
    EXPECT_DOUBLE_EQ(root->render_times[1], 40.0);
    // 380 ms of output skipped: the block starts where the samples left off.
    EXPECT_DOUBLE_EQ(root->render_times[2], 80.0);
    // Same length as before the start: no new configuration from the callback.
    EXPECT_EQ(root->configured, std::vector<int>{1764});
}

TEST(AudioClock, OnlyLongerBlocksReconfigure)
{
    audio_clock c;
    audio_clock_reset(&c);
    recording_root* root = make_root();
    run(&c, 1000, 0.0, root);
    audio_clock_begin(&c, root);
    for (unsigned long frames : {1000ul, 1200ul, 800ul, 1200ul, 1199ul, 2000ul, 1ul})
        run(&c, frames, 0.1, root);
    EXPECT_EQ(root->configured, (std::vector<int>{1000, 1200, 2000}));
    EXPECT_EQ(root->render_frames, (std::vector<int>{1000, 1200, 800, 1200, 1199, 2000, 1}));
    EXPECT_EQ(c.frames_per_block_seen.load(), 2000u);
}

TEST(AudioClock, WithoutEarlyBlocksTheFirstBlockConfiguresTheGraph)
{
    audio_clock c;
    audio_clock_reset(&c);
    recording_root* root = make_root();
    audio_clock_begin(&c, root);
    EXPECT_TRUE(root->configured.empty());
    run(&c, 512, 2.0, root);
    run(&c, 512, 2.01, root);
    EXPECT_EQ(root->configured, std::vector<int>{512});
    ASSERT_EQ(root->render_times.size(), 2u);
    EXPECT_EQ(root->render_times[0], 0.0);
    EXPECT_EQ(c.frames_per_block_seen.load(), 512u);
}

// An early block that lands between the start reading the length and setting
// the flag leaves a longer length behind than the root was configured for.
TEST(AudioClock, ABlockDuringTheStartCannotOutgrowTheConfiguration)
{
    audio_clock c;
    audio_clock_reset(&c);
    recording_root* root = make_root();
    run(&c, 512, 1.0, root);
    audio_clock_begin(&c, root);
    c.frames_per_block_seen.store(1024);
    run(&c, 1024, 1.1, root);
    run(&c, 1024, 1.2, root);
    EXPECT_EQ(root->configured, (std::vector<int>{512, 1024}));
    EXPECT_EQ(root->render_frames, (std::vector<int>{1024, 1024}));
}

// Blocks of 40 ms whose output times run in a given pattern. After a gap (output times
// ahead of the samples rendered by more than a frame period) a block starts where the
// samples left off, so what the graph plays and the show clock agree; output times that
// only wobble, or that fall behind the samples (a sink that takes them faster than real
// time), are followed as they are.
TEST(AudioClock, BlockTimesStayOnTheSamplesRenderedThroughOutputGaps)
{
    const unsigned long frames = 1764;
    struct gap_case {
        const char* name;
        double (*late_ms)(int block);      // how much later than back to back block k plays
        double (*expected_ms)(int block);  // its show time
        double tolerance_ms;
    };
    const gap_case cases[] = {
        {"back to back", [](int) { return 0.0; }, [](int k) { return 40.0 * k; }, 1e-9},
        {"wobbling by 5 ms", [](int k) { return k % 2 ? 5.0 : -3.0; },
         [](int k) { return 40.0 * k + (k % 2 ? 8.0 : 0.0); }, 1e-9},
        {"600 ms skipped once", [](int k) { return k >= 5 ? 600.0 : 0.0; }, [](int k) { return 40.0 * k; }, 1e-9},
        {"skipped twice", [](int k) { return k >= 4 ? (k >= 9 ? 1990.0 : 230.0) : 0.0; },
         [](int k) { return 40.0 * k; }, 1e-9},
        {"100 ms early once", [](int k) { return k >= 3 ? -100.0 : 0.0; },
         [](int k) { return 40.0 * k - (k >= 3 ? 100.0 : 0.0); }, 1e-9},
        {"early, then 600 ms skipped", [](int k) { return k >= 3 ? (k >= 7 ? 500.0 : -100.0) : 0.0; },
         [](int k) { return 40.0 * k - (k >= 3 && k < 7 ? 100.0 : 0.0); }, 1e-9},
        // Small losses add up until they make a gap: never a frame period off.
        {"12 ms lost at every block", [](int k) { return 12.0 * k; }, [](int k) { return 40.0 * k; }, 20.0},
    };
    for (const gap_case& g : cases) {
        audio_clock c;
        audio_clock_reset(&c);
        recording_root* root = make_root();
        audio_clock_begin(&c, root);
        const int blocks = 16;
        for (int k = 0; k < blocks; ++k)
            run(&c, frames, (5000.0 + 40.0 * k + g.late_ms(k)) / 1000.0, root);
        ASSERT_EQ(root->render_times.size(), size_t(blocks)) << g.name;
        for (int k = 0; k < blocks; ++k)
            EXPECT_NEAR(root->render_times[size_t(k)], g.expected_ms(k), g.tolerance_ms) << g.name << ": block " << k;
    }
}

// The show clock between the blocks: it tells the show time of the sound that plays at the
// stream's time, holds where the sound stopped while nothing plays, and never runs back.
TEST(AudioClock, TheShowClockPausesWhileTheOutputSkips)
{
    audio_clock c;
    audio_clock_reset(&c);
    recording_root* root = make_root();
    run(&c, 1764, 0.9, root);
    audio_clock_begin(&c, root);
    // Ten blocks from 1000 ms: sound up to 1400 ms of stream time, show time 400.
    for (int k = 0; k < 10; ++k)
        run(&c, 1764, (1000.0 + 40.0 * k) / 1000.0, root);
    struct reading {
        double stream_ms, show_ms;
    };
    const reading until_the_gap[] = {{1000.0, 0.0}, {1200.0, 200.0}, {1390.0, 390.0}, {1500.0, 400.0},
                                     {1700.0, 400.0}};
    for (const reading& r : until_the_gap)
        EXPECT_DOUBLE_EQ(audio_clock_time_at(&c, r.stream_ms), r.show_ms) << "at " << r.stream_ms;
    // The next block plays 600 ms after the last one ended: the sound resumes at 2000 ms
    // with show time 400.
    for (int k = 0; k < 10; ++k)
        run(&c, 1764, (2000.0 + 40.0 * k) / 1000.0, root);
    EXPECT_DOUBLE_EQ(root->render_times[10], 400.0);
    const reading after_the_gap[] = {{1800.0, 400.0}, {2000.0, 400.0}, {2010.0, 410.0}, {2300.0, 700.0},
                                     {2390.0, 790.0}, {2450.0, 800.0}};
    for (const reading& r : after_the_gap)
        EXPECT_DOUBLE_EQ(audio_clock_time_at(&c, r.stream_ms), r.show_ms) << "at " << r.stream_ms;
}

// Sound up to show time 4000 (stream times 1000 to 5000 ms), then maybe none; the clock read
// every 20 ms of the millisecond counter. A sound that stays dry for several seconds while the
// stream's time runs past it, or a stream that is not active (PortAudio's answer 0, or an error
// code) for 300 ms, has ended: the show goes on from where it held by the counter, silent. A sound
// that comes back sooner (PortAudio's ALSA layer recovers from a stall in about 1.5 s) keeps the
// show on the stream, and a process that did not run meanwhile is no reason.
TEST(AudioClock, OnlyASoundThatHasEndedLeavesTheShowOnTheCounter)
{
    struct dry_case {
        const char* name;
        double (*stream_ms)(double counter);
        int (*active)(double counter);
        double skip_from, skip_to;  // counter readings skipped (the process stopped), or 0
        double back_at;             // counter reading after which the blocks come again, or 0
        double held_ms, counter_at_switch;  // 0: no switch
    };
    const dry_case cases[] = {
        {"the stream's time runs on", [](double c) { return c; }, [](double) { return 1; }, 0.0, 0.0, 0.0, 4000.0,
         9000.0},
        {"the stream stopped at 4500 ms", [](double c) { return c < 4500.0 ? c : 4500.0; },
         [](double c) { return c <= 4500.0 ? 1 : 0; }, 0.0, 0.0, 0.0, 3500.0, 4800.0},
        {"the stream answers an error from 4500 ms", [](double c) { return c; },
         [](double c) { return c <= 4500.0 ? 1 : int(paBadStreamPtr); }, 0.0, 0.0, 0.0, 3800.0, 4800.0},
        {"a recovery: no block for 1.6 s", [](double c) { return c; }, [](double) { return 1; }, 0.0, 0.0, 6600.0,
         4000.0, 0.0},
        {"no block for 3.9 s", [](double c) { return c; }, [](double) { return 1; }, 0.0, 0.0, 8900.0, 4000.0, 0.0},
        {"the process stopped for 5 s", [](double c) { return c; }, [](double) { return 1; }, 5500.0, 10500.0,
         10500.0, 4000.0, 0.0},
    };
    const double counter_offset = 70000.0;  // the counter runs on a base of its own
    for (const dry_case& k : cases) {
        audio_clock c;
        audio_clock_reset(&c);
        recording_root* root = make_root();
        run(&c, 1764, 0.96, root);
        audio_clock_begin(&c, root);
        for (int b = 0; b < 100; ++b)
            run(&c, 1764, (1000.0 + 40.0 * b) / 1000.0, root);
        testing::internal::CaptureStderr();
        for (double now = 4000.0; now <= 14000.0; now += 20.0) {
            if (now > k.skip_from && now < k.skip_to)
                continue;
            double shown = audio_clock_time_watched(&c, k.stream_ms(now), now + counter_offset, k.active(now));
            if (now == k.back_at)  // its sound comes back after the clock's look, to the end
                for (int b = 0; b < 250; ++b)
                    run(&c, 1764, (now + 40.0 * b) / 1000.0, root);
            double expected = k.counter_at_switch > 0.0 && now >= k.counter_at_switch
                ? k.held_ms + now - k.counter_at_switch
                : k.back_at > 0.0 && now >= k.back_at ? k.held_ms + now - k.back_at
                : std::min(k.stream_ms(now) - 1000.0, k.held_ms);
            if (std::fabs(shown - expected) > 1e-6) {
                ADD_FAILURE() << k.name << ": at " << now << " the clock gives " << shown << ", not " << expected;
                break;
            }
        }
        const size_t rendered = root->render_times.size();
        block late(1764);
        run(&c, 1764, 30.0, root, &late);
        double at_the_end = audio_clock_time_watched(&c, 400000.0, 400000.0 + counter_offset, 1);
        std::string log = testing::internal::GetCapturedStderr();
        if (k.counter_at_switch > 0.0) {
            EXPECT_EQ(c.on_counter.load(), 1) << k.name;
            EXPECT_TRUE(late.all(0.0f)) << k.name;
            EXPECT_EQ(root->render_times.size(), rendered) << k.name;
            EXPECT_DOUBLE_EQ(at_the_end, k.held_ms + 400000.0 - k.counter_at_switch) << k.name;
            char said[128];
            snprintf(said, sizeof said, ": audio: the sound stopped at %.1f s; the show goes on silent on "
                     "the millisecond clock.\n", k.held_ms / 1000.0);
            size_t at = log.find(said);
            EXPECT_NE(at, std::string::npos) << k.name << ": " << log;
            EXPECT_EQ(log.find(said, at + 1), std::string::npos) << k.name << ": said twice";
        } else {
            EXPECT_EQ(c.on_counter.load(), 0) << k.name;
            EXPECT_FALSE(late.all(0.0f)) << k.name;
            EXPECT_EQ(root->render_times.size(), rendered + 1) << k.name;
            EXPECT_EQ(log, "") << k.name;
        }
    }
}

// On the counter the stream plays silence until it is offered the show again; then its next
// block takes the clock back at the counter's show time, and the clock goes on from there with
// the sound, without running back.
TEST(AudioClock, TheCounterHandsTheShowBackToAStreamThatPlays)
{
    audio_clock c;
    audio_clock_reset(&c);
    recording_root* root = make_root();
    run(&c, 1764, 0.96, root);
    audio_clock_begin(&c, root);
    for (int b = 0; b < 100; ++b)
        run(&c, 1764, (1000.0 + 40.0 * b) / 1000.0, root);
    testing::internal::CaptureStderr();
    // The stream stops at 4500 ms of its time (show time 3500) and is no longer active.
    const double counter_at_switch = double(clock_ms()) - 1000.0;
    audio_clock_time_watched(&c, 4500.0, counter_at_switch - 600.0, 1);
    audio_clock_time_watched(&c, 4500.0, counter_at_switch - 300.0, 0);
    audio_clock_time_watched(&c, 4500.0, counter_at_switch, 0);
    ASSERT_EQ(c.on_counter.load(), 1);
    block silent(1764);
    run(&c, 1764, 30.0, root, &silent);
    EXPECT_TRUE(silent.all(0.0f));
    const size_t rendered = root->render_times.size();
    EXPECT_EQ(root->render_times.size(), rendered);

    double on_counter = audio_clock_time_watched(&c, 0.0, double(clock_ms()), 0);
    EXPECT_GE(on_counter, 4500.0);  // 3500 when it stopped, and a second on the counter since
    c.rejoin.store(1);
    block back(1764);
    double before = double(clock_ms());
    run(&c, 1764, 30.04, root, &back);
    double after = double(clock_ms());
    EXPECT_EQ(c.rejoin.load(), 2);
    EXPECT_EQ(c.on_counter.load(), 0);
    EXPECT_TRUE(back.all(1.0f));
    ASSERT_EQ(root->render_times.size(), rendered + 1);
    const double resumed = root->render_times.back();
    EXPECT_GE(resumed, 3500.0 + before - counter_at_switch);
    EXPECT_LE(resumed, 3500.0 + after - counter_at_switch);
    EXPECT_GE(resumed, on_counter);

    // Before that block plays the clock holds; then it runs with the stream.
    double waiting = audio_clock_time_watched(&c, 30000.0, double(clock_ms()), 1);
    EXPECT_GE(waiting, on_counter);
    EXPECT_LE(waiting, resumed);
    EXPECT_DOUBLE_EQ(audio_clock_time_watched(&c, 30060.0, double(clock_ms()), 1), resumed + 20.0);
    run(&c, 1764, 30.08, root);
    EXPECT_DOUBLE_EQ(root->render_times.back(), resumed + 40.0);
    EXPECT_DOUBLE_EQ(audio_clock_time_watched(&c, 30100.0, double(clock_ms()), 1), resumed + 60.0);
    std::string log = testing::internal::GetCapturedStderr();
    char said[128];
    snprintf(said, sizeof said, ": audio: the sound is back at %.1f s; the show is on its clock again.\n",
             waiting / 1000.0);
    size_t at = log.find(said);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("the sound is back", at + strlen(said)), std::string::npos) << "said twice: " << log;
}

// After the start gave up on the stream the show runs silent on the counter.
TEST(AudioClock, OnTheCounterBlocksAreSilence)
{
    audio_clock c;
    audio_clock_reset(&c);
    recording_root* root = make_root();
    audio_clock_begin(&c, root);
    c.counter_base.store(double(clock_ms()));
    c.on_counter.store(1);
    block b(256);
    run(&c, 256, 3.0, root, &b);
    EXPECT_TRUE(b.all(0.0f));
    EXPECT_TRUE(root->render_times.empty());
    EXPECT_TRUE(root->configured.empty());
    EXPECT_EQ(c.first_block_seen.load(), 0);
    double t0 = audio_clock_time(&c);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    double t1 = audio_clock_time(&c);
    EXPECT_GE(t0, 0.0);
    EXPECT_GE(t1, t0 + 20.0);
}

TEST(AudioClock, NoRootGivesSilence)
{
    audio_clock c;
    audio_clock_reset(&c);
    audio_clock_begin(&c, nullptr);
    block b(64);
    EXPECT_EQ(audio_clock_callback(&c, b.samples.data(), 64, 1.0, nullptr), 0);
    EXPECT_TRUE(b.all(0.0f));
}

// No stream is open in this process: the clock is the millisecond counter.
TEST(AudioClock, WithoutSoundTheShowClockIsTheCounter)
{
    EXPECT_EQ(audio_sample_rate(), 44100);
    EXPECT_EQ(audio_frames_per_block(), UINT_MAX);
    double start = double(clock_ms());
    EXPECT_EQ(demo_time(), 0.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    double t = demo_time();
    double elapsed = double(clock_ms()) - start;
    EXPECT_GE(t, 30.0);
    EXPECT_LE(t, elapsed);
    double previous = t;
    for (int i = 0; i < 1000; ++i) {
        double now = demo_time();
        ASSERT_GE(now, previous);
        previous = now;
    }
    audio_start_clock();  // no stream: nothing happens
    EXPECT_EQ(audio_close(), 1);
}

} // namespace
