#include "vessa/demos/quill/audio_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "vessa/demos/modplug/modplug_player.h"
#include "vessa/demos/quill/quill.h"
#include "vessa/demos/quill/stutter.h"
#include "vessa/demos/quill/tap.h"
#include "vessa/demos/quill/trigger.h"
#include "vessa/messaging/receiver.h"
#include "vessa/scripting/atom.h"
#include "vessa/scripting/message_envelope.h"

namespace {

std::string loopset()
{
    const char* build = getenv("BUILD_DIR");
    return std::string(build ? build : "build") + "/data/quill/loopset.it";
}

struct audio_graph : testing::Test {
    static constexpr int frames = 1764;
    audio_root* root = nullptr;
    periodic_trigger* trigger = nullptr;
    std::vector<float> block = std::vector<float>(frames * 2);

    static void SetUpTestSuite() { selectors_init(); }
    void build(const std::string& url, int channels = 2)
    {
        show_timeline_reset();
        trigger = periodic_trigger_new(nullptr);
        root = audio_root_new(nullptr, url.c_str(), trigger);
        root->set_area_parameters(root, 44100, frames, channels);
        block.assign(size_t(frames) * channels, 0.0f);
    }
    void render(double t)
    {
        audio_buffer b = {block.data(), 0, frames};
        root->render(root, &b, t);
    }
};

TEST_F(audio_graph, OneShotEventsHappenOncePerBlockInTheirOrder)
{
    build(loopset());
    echo_gain = 0.1f;
    render(0.0);
    EXPECT_EQ(echo_gain.load(), 0.38f);
    EXPECT_EQ(root->stutterer->window, 0);
    // A long pause: the 80000 ms event first, the 93500 ms one on the next block.
    render(95000.0);
    EXPECT_EQ(echo_gain.load(), 0.6f);
    EXPECT_EQ(root->stutterer->window, 0);
    render(95040.0);
    EXPECT_EQ(root->stutterer->window, 1);
    render(95080.0);
    EXPECT_EQ(root->stutterer->window, 1);
    render(120000.0);
    EXPECT_EQ(root->stutterer->window, 0);
    EXPECT_EQ(echo_gain.load(), 0.38f);
}

TEST_F(audio_graph, ConfiguredFromTheModulesRowLength)
{
    build(loopset());
    ASSERT_EQ(root->player->loaded, 1);
    EXPECT_DOUBLE_EQ(audio_root_row_ms(root), 120.0);
    EXPECT_DOUBLE_EQ(trigger->period, 480.0);  // four rows
    EXPECT_EQ(trigger->start, 0.0);
    EXPECT_EQ(root->stutterer->block_size, 661u);  // an eighth of a row
    EXPECT_EQ(root->echo_in->length, 264600);     // six seconds
    EXPECT_EQ(root->echo_out->read_position, 264600 - 15876);  // three rows late
    render(0.0);
    // At time 0: normal speed, no repeats, no mutes.
    EXPECT_EQ(root->stutterer->speed, 65536);
    EXPECT_EQ(root->stutterer->repeat_probability, 0.0);
    EXPECT_EQ(root->stutterer->mute_probability, 0.0);
}

// Each rub tick files its message due when the sound of the tick leaves the stutter: the
// block left after the resize, counted from the playback phase that the block keeps.
TEST_F(audio_graph, RubTicksResizeTheStutterAndFileRubMessagesDueAtTheirSound)
{
    build(loopset());
    atom* rub = atom_intern("rub");
    show_receiver->unmute(show_receiver, rub);
    auto evaluate = [&](double at) {
        message_envelope* probe = message_envelope_new(nullptr);
        probe->time = at;
        show_receiver->eval_pending(show_receiver, rub, probe);
        free(probe);
    };
    int rubs = 0;
    unsigned last_size = root->stutterer->block_size;
    for (double t = 0; t < 60000; t += 40) {
        uint64_t phase = root->stutterer->read_phase;
        // In the rows the module plays when the block begins (its first row sets shorter
        // ones than its header).
        const double row_frames = 44100 * audio_root_row_ms(root) * 0.001;
        render(t);
        unsigned size = root->stutterer->block_size;
        // Where a rub filed by this block is due; nothing earlier is left pending.
        uint64_t played = (phase % (uint64_t(size) << 16)) >> 16;
        double due = t + double(size - played) * 1000.0 / 44100;
        rub_value = 9999;
        evaluate(due - 1e-6);
        ASSERT_EQ(rub_value.load(), 9999u) << t << ": the rub is due before its sound";
        evaluate(due + 1e-9);
        if (rub_value.load() == 9999u) {
            ASSERT_EQ(size, last_size) << t << ": resized without a rub";
            continue;
        }
        rubs++;
        EXPECT_EQ(rub_value.load(), size >> 8) << t;
        EXPECT_NEAR(rub_time.load(), due, 1e-9) << t;
        // Between block_min_rows and block_min_rows + block_scale_rows rows.
        EXPECT_GE(size, unsigned(row_frames / 60) - 1);
        EXPECT_LE(size, unsigned(row_frames * (1.5 + 1.0 / 60)) + 1);
        last_size = size;
    }
    show_receiver->mute(show_receiver, rub);
    EXPECT_GT(rubs, 3);
    EXPECT_GT(block_range_rows.load(), 0.0);
}

TEST_F(audio_graph, WithoutAModuleNoTicksAndNoNonsenseSizes)
{
    build("");
    EXPECT_EQ(root->player->loaded, 0);
    EXPECT_EQ(trigger->period, 0.0);
    EXPECT_EQ(root->stutterer->block_size, 2u);
    for (double t = 0; t < 130000; t += 40) {
        render(t);
        ASSERT_EQ(root->stutterer->block_size, 2u) << t;
        for (float s : block)
            ASSERT_TRUE(std::isfinite(s)) << t;
    }
}

TEST_F(audio_graph, TheMixStaysBelowFullScale)
{
    build(loopset());
    double peak = 0.0, energy = 0.0;
    for (double t = 0; t < 20000; t += 40) {
        render(t);
        for (float s : block) {
            peak = std::max(peak, double(std::fabs(s)));
            energy += double(s) * s;
        }
    }
    EXPECT_LE(peak, 1.0);
    EXPECT_GT(energy, 0.0);
}

// The gauges take the values the audio timeline sets, not only the drags' ones.
TEST_F(audio_graph, GaugesShowTheTimelinesValues)
{
    build(loopset());
    // From the start they show the start values: block scale 1.5 (limited to 1), block
    // minimum 1/60, repeat 0, echo 0.38.
    EXPECT_EQ(show_gauges[0].load(), 1.0f);
    EXPECT_EQ(show_gauges[1].load(), float(1.0 / 60));
    EXPECT_EQ(show_gauges[2].load(), 0.0f);
    EXPECT_EQ(show_gauges[3].load(), 0.38f);
    // Moved as a drag would, each is set again by the timeline's next event for it.
    for (int n = 1; n <= 4; n++)
        show_gauge(n, 0.25);
    render(0.0);
    EXPECT_EQ(show_gauges[3].load(), 0.38f);
    EXPECT_EQ(show_gauges[0].load(), 0.25f);  // no rub tick yet
    unsigned last_size = root->stutterer->block_size;
    bool ticked = false, ticked_after_80000 = false;
    // The repeat curve while no drag re-anchors it: 0 at 0 ms, 0.485 x (1 - cos 1) at
    // 11000 ms, its middle at 5500 pi ms, its top 0.97 at 11000 pi, back to 0 at 22000 pi;
    // rising in between to the top, falling after it.
    const struct {
        double t, value;
    } curve[] = {{11000, 0.2229534}, {17280, 0.485}, {34560, 0.97}, {51840, 0.485}, {69120, 0.0}};
    size_t next_point = 0;
    float last_repeat = 0.0f;
    for (double t = 40; t < 100000; t += 40) {
        render(t);
        float repeat = show_gauges[2].load();
        if (t <= 34560) {
            ASSERT_GE(repeat, last_repeat) << t;
        } else if (t <= 69120) {
            ASSERT_LE(repeat, last_repeat) << t;
        }
        last_repeat = repeat;
        if (next_point < std::size(curve) && t == curve[next_point].t) {
            EXPECT_NEAR(repeat, curve[next_point].value, 2e-4) << t;
            next_point++;
        }
        if (root->stutterer->block_size == last_size)
            continue;
        last_size = root->stutterer->block_size;
        if (!ticked) {
            ticked = true;
            EXPECT_EQ(show_gauges[0].load(), 1.0f) << t;  // 1.5, limited to 1
            EXPECT_EQ(show_gauges[1].load(), float(1.0 / 60)) << t;
        }
        if (t >= 80000 && !ticked_after_80000) {
            ticked_after_80000 = true;
            EXPECT_EQ(show_gauges[0].load(), 1.0f) << t;
            EXPECT_EQ(show_gauges[1].load(), float(1.0 / 180)) << t;
        }
        if (t >= 80000) {
            EXPECT_EQ(show_gauges[3].load(), 0.6f) << t;
        }
    }
    EXPECT_TRUE(ticked);
    EXPECT_TRUE(ticked_after_80000);
    EXPECT_EQ(next_point, std::size(curve));
    render(120000.0);
    EXPECT_EQ(show_gauges[3].load(), 0.38f);
}

// No module (no archive, or no such member): the synthesizer and the effects still sound.
TEST_F(audio_graph, WithoutItsModuleTheSynthesizerStillPlays)
{
    const char* build_dir = getenv("BUILD_DIR");
    std::string archive = std::string(build_dir ? build_dir : "build") + "/quill.dat";
    for (const std::string& url : {std::string(), "rar://" + archive + "#missing.it",
                                   std::string("rar://no-such.dat#loopset.it")}) {
        SCOPED_TRACE(url);
        build(url);
        ASSERT_EQ(root->player->loaded, 0);
        double peak = 0.0;
        for (double t = 0; t < 3000; t += 40) {
            render(t);
            for (float s : block)
                peak = std::max(peak, double(std::fabs(s)));
        }
        EXPECT_GT(peak, 0.01);
    }
}

// The echo buffer holds every channel of a frame, as the tap-out writes them.
TEST_F(audio_graph, FourChannelsRenderCleanly)
{
    for (const std::string& url : {loopset(), std::string()}) {
        SCOPED_TRACE(url);
        build(url, 4);
        // The tap-out fills only the left and right of each echo frame: the return must
        // read no other channel.
        for (int i = 0; i < root->echo_frames; i++)
            root->echo[4 * i + 2] = root->echo[4 * i + 3] = NAN;
        double energy = 0.0;
        for (double t = 0; t < 2000; t += 40) {
            render(t);
            for (size_t i = 0; i < block.size(); i += 4) {
                ASSERT_TRUE(std::isfinite(block[i]) && std::isfinite(block[i + 1])) << t;
                energy += double(block[i]) * block[i];
            }
        }
        EXPECT_GT(energy, 0.0);
    }
}

} // namespace
