#include "vessa/demos/quill/audio_root.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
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
    void build(const std::string& url)
    {
        show_timeline_reset();
        trigger = periodic_trigger_new(nullptr);
        root = audio_root_new(nullptr, url.c_str(), trigger);
        root->set_area_parameters(root, 44100, frames, 2);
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

TEST_F(audio_graph, RubTicksResizeTheStutterAndFileRubMessages)
{
    build(loopset());
    atom* rub = atom_intern("rub");
    show_receiver->unmute(show_receiver, rub);
    int ticks = 0;
    unsigned last_size = root->stutterer->block_size;
    for (double t = 0; t < 60000; t += 40) {
        // In the rows the module plays when the block begins (its first row sets shorter
        // ones than its header).
        const double row_frames = 44100 * audio_root_row_ms(root) * 0.001;
        render(t);
        unsigned size = root->stutterer->block_size;
        if (size != last_size) {
            ticks++;
            // Between block_min_rows and block_min_rows + block_scale_rows rows.
            EXPECT_GE(size, unsigned(row_frames / 60) - 1);
            EXPECT_LE(size, unsigned(row_frames * (1.5 + 1.0 / 60)) + 1);
            message_envelope* probe = message_envelope_new(nullptr);
            probe->time = t + 2000;
            rub_value = 9999;
            show_receiver->eval_pending(show_receiver, rub, probe);
            free(probe);
            EXPECT_EQ(rub_value.load(), size >> 8);
            last_size = size;
        }
    }
    show_receiver->mute(show_receiver, rub);
    EXPECT_GT(ticks, 3);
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

} // namespace
