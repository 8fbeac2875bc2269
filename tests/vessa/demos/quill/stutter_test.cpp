/*
 * Feeds numbered frames through the stutter effect and compares the output with them sample by
 * sample. The fixture builds a new effect for each test; a test sets the block size before it
 * renders interleaved stereo in place. Rendering carries on from the phase and position the last
 * call left, so the number of frames already rendered decides where in a block a check falls.
 */
#include "vessa/demos/quill/stutter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "tests/support/log_recorder.h"
#include "vessa/demos/quill/oscillator.h"

namespace {

struct stutter_fixture : testing::Test {
    stutter* s = stutter_new(nullptr);
    void SetUp() override { s->set_area_parameters(s, 44100, 256, 2); }
    void TearDown() override
    {
        free(s->play);
        free(s->record);
        if (s->window_oscillator) {
            s->window_oscillator->destroy(s->window_oscillator);
            free(s->window_oscillator);
        }
    }
    // Renders frames (k, -k) for k = first..first + count - 1; returns the output.
    std::vector<float> run(int first, int count)
    {
        std::vector<float> v;
        for (int k = first; k < first + count; k++)
            v.insert(v.end(), {float(k), float(-k)});
        audio_buffer b = {v.data(), 0, count};
        s->render(s, &b, 0.0);
        return v;
    }
};

TEST_F(stutter_fixture, BlockSizeLimits)
{
    recording r(&log_category_VESSA_DEMOS_QUILL_STUTTER);
    s->stutter_set_block_size(s, 0);
    EXPECT_EQ(s->block_size, 2u);
    EXPECT_TRUE(log_records.empty());
    // 65535 is the largest value 16 bits can hold. One more is stored as 65535 and logged once,
    // while 0 is raised to 2 in silence.
    s->stutter_set_block_size(s, 65536);
    EXPECT_EQ(s->block_size, 65535u);
    ASSERT_EQ(log_records.size(), 1u);
    EXPECT_EQ(log_records[0].priority, LOG_PRIORITY_WARNING);
    EXPECT_EQ(log_records[0].format, "tried to set block size to an incorrect value. ('%u')");
}

TEST_F(stutter_fixture, AtNormalSpeedTheOutputIsTheInputOneBlockLate)
{
    const int n = 10;
    s->stutter_set_block_size(s, n);
    s->set_speed(s, 1.0);
    std::vector<float> out = run(1, 45);
    for (int k = 0; k < 45; k++) {
        // With n = 10, frames 0 to 9 are silent, frame 10 returns 1 and frame 44 returns 35. For
        // silent frames -expected is -0.0f, which equals 0.
        float expected = k < n ? 0.0f : float(k - n + 1);
        EXPECT_EQ(out[2 * k], expected) << k;
        EXPECT_EQ(out[2 * k + 1], -expected) << k;
    }
}

TEST_F(stutter_fixture, AtDoubleSpeedEachBlockPlaysTwiceAnOctaveUp)
{
    const int n = 8;
    s->stutter_set_block_size(s, n);
    s->set_speed(s, 2.0);
    // Stepping two frames at a time, the reader crosses the 8-frame block in 4 frames and starts
    // over once before the next block is ready.
    std::vector<float> out = run(1, 3 * n);
    // Block 2 plays block 1 (frames 9..16) at every second frame, twice.
    std::vector<float> heard;
    for (int k = 2 * n; k < 3 * n; k++)
        heard.push_back(out[2 * k]);
    EXPECT_EQ(heard, (std::vector<float>{9, 11, 13, 15, 9, 11, 13, 15}));
}

TEST_F(stutter_fixture, RepeatProbabilityOneRepeatsTheFirstBlockForEver)
{
    const int n = 6;
    s->stutter_set_block_size(s, n);
    s->set_speed(s, 1.0);
    s->set_repeat_probability(s, 1.0);
    std::vector<float> out = run(1, 8 * n);
    // The first wrap must still bring in frames 1 to 6, or the silence before them would repeat: k
    // = 6 gives 1, k = 47 gives 6.
    for (int k = n; k < 8 * n; k++)
        ASSERT_EQ(out[2 * k], float(k % n + 1)) << k;
}

TEST_F(stutter_fixture, MuteProbabilityOneSilencesAfterTheFirstWrap)
{
    const int n = 6;
    s->stutter_set_block_size(s, n);
    s->set_speed(s, 1.0);
    s->set_mute_probability(s, 1.0);
    std::vector<float> out = run(1, 5 * n);
    for (int k = n; k < 5 * n; k++)
        ASSERT_EQ(out[2 * k], 0.0f) << k;
}

TEST_F(stutter_fixture, ProbabilitiesAreLimitedToZeroToOne)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN compares false with both limits, yet must be stored as 0.
    for (auto [given, stored] : {std::pair{1.5, 1.0}, {-0.5, 0.0}, {nan, 0.0}, {0.25, 0.25}}) {
        s->set_repeat_probability(s, given);
        s->set_mute_probability(s, given);
        EXPECT_EQ(s->repeat_probability, stored);
        EXPECT_EQ(s->mute_probability, stored);
    }
}

TEST_F(stutter_fixture, ShrinkingKeepsPhaseAndPositionInsideTheBlock)
{
    s->stutter_set_block_size(s, 100);
    s->set_speed(s, 1.0);
    run(1, 77);
    s->stutter_set_block_size(s, 30);
    // 77 frames at speed 1 leave both at 77, and the new size folds them to 17. The whole frame
    // number in read_phase sits above its low 16 bits.
    EXPECT_EQ(s->write_position, 77 % 30);
    EXPECT_EQ(s->read_phase >> 16, 77u % 30);
}

TEST_F(stutter_fixture, RemainingBlock)
{
    const int n = 441;
    s->stutter_set_block_size(s, n);
    s->set_speed(s, 1.0);
    run(1, n);  // exactly one wrap
    // 441 frames at 44100 a second last 10 ms. Right at a wrap the full block remains, not 0; 41
    // frames later 400 are left, about 9.07 ms.
    EXPECT_DOUBLE_EQ(stutter_remaining_ms(s), n * 1000.0 / 44100);
    run(1, 41);
    EXPECT_DOUBLE_EQ(stutter_remaining_ms(s), (n - 41) * 1000.0 / 44100);
    s->set_mode(s, 1);
    EXPECT_EQ(stutter_remaining_ms(s), 0.0);
    s->set_mode(s, 0);
}

// The bell exp(-(i - 2048)^2 / 524288) over 4096 entries, stepped 4096 / n entries a frame and
// read between entries on the straight line to the next one.
double bell(double phase)
{
    auto entry = [](int i) { return std::exp(-double(i - 2048) * (i - 2048) / 524288.0); };
    int i = int(phase) % 4096;
    double fraction = phase - std::floor(phase);
    return entry(i) + fraction * (entry((i + 1) % 4096) - entry(i));
}

TEST_F(stutter_fixture, TheWindowShapesTheRecordedBlockWithTheGaussianBell)
{
    // A size of 64 steps 64 whole entries a frame; 100 steps 40.96, which also tests reading
    // between entries. Each round renders two full blocks and so ends on a wrap, which lets the
    // next size start at a block's beginning.
    for (int n : {64, 100}) {
        s->stutter_set_block_size(s, n);
        s->set_speed(s, 1.0);
        EXPECT_NE(s->stutter_set_window(s, 1), 0);
        std::vector<float> v(4 * n, 1.0f);
        audio_buffer b = {v.data(), 0, 2 * n};
        s->render(s, &b, 0.0);
        for (int k = 0; k < n; k++) {
            double g = bell(k * 4096.0 / n);
            EXPECT_NEAR(v[2 * (n + k)], g, 1e-6) << n << " " << k;
            EXPECT_NEAR(v[2 * (n + k) + 1], g, 1e-6) << n << " " << k;
        }
        // exp(-8) at the block's start, 1.0 exactly in its middle.
        EXPECT_NEAR(v[2 * n], 0.000335462628, 1e-9) << n;
        // Frame 32 lands on entry 32 x 64 = 2048, the peak. The step 40.96 has no exact binary
        // form, so equality is not asked of 100.
        if (n == 64) {
            EXPECT_EQ(v[2 * (n + 32)], 1.0f);
        }
        EXPECT_EQ(s->stutter_set_window(s, 0), 0);
    }
}

} // namespace
