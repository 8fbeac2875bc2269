/*
 * Checks the two shared wave tables, the lookups into them and the oscillator that steps through
 * them. An entry holds a value and the difference to the next one, so a lookup needs the phase's
 * whole part, masked to 12 bits, and its fraction. The oscillator adds its increment to the phase
 * after each value, and the phase itself is never wrapped. Many tests predict a result by
 * repeating the same arithmetic in the same order, which is why they can compare floats exactly.
 */
#include "vessa/demos/quill/oscillator.h"
#include "vessa/demos/quill/wave_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(WaveTable, ShapesAndDeltasFollowTheirLaws) {
    struct shape {
        const wave_table *table;
        // The first law is a bell with its peak at the middle entry, 2048, and exp(-8) at entry 0,
        // since 2048 * 2048 / 524288 is 8. The second falls from exp(-1) to nearly exp(-5).
        double (*law)(int);
    } shapes[] = {
        {gaussian_table(), [](int i) { return std::exp(-(i - 2048.0) * (i - 2048.0) / 524288.0); }},
        {decay_table(), [](int i) { return std::exp(-4.0 * i / 4096.0 - 1.0); }},
    };
    for (const shape &s : shapes) {
        for (int i = 0; i < wave_table_size; i++) {
            ASSERT_FLOAT_EQ(s.table->entries[i].value, static_cast<float>(s.law(i))) << i;
            // The last entry's neighbour is the first. For the decay table this makes the last
            // delta a jump back up.
            float next = s.table->entries[(i + 1) % wave_table_size].value;
            ASSERT_EQ(s.table->entries[i].delta, next - s.table->entries[i].value) << i;
        }
    }
    EXPECT_EQ(gaussian_table()->entries[2048].value, 1.0f);
    EXPECT_FLOAT_EQ(gaussian_table()->entries[0].value, static_cast<float>(std::exp(-8.0)));
    EXPECT_NEAR(gaussian_table()->entries[0].value, 0.000335, 1e-6);
    // Built once: the same table on every request.
    EXPECT_EQ(gaussian_table(), gaussian_table());
    EXPECT_NE(gaussian_table(), decay_table());
}

TEST(WaveTable, LookupsMaskTheIndexAndInterpolateTheFraction) {
    const wave_table *g = gaussian_table();
    const wave_table_entry *e = g->entries;
    struct lookup {
        double phase;
        float interpolated;
        float nearest;
    } cases[] = {
        {0.0, e[0].value, e[0].value},
        {2048.0, 1.0f, 1.0f},
        {100.25, static_cast<float>(e[100].value + 0.25 * e[100].delta), e[100].value},
        // Past the end: halfway between the last entry and the first.
        {4095.5, static_cast<float>(e[4095].value + 0.5 * (e[0].value - e[4095].value)), e[4095].value},
        // The phase itself is never wrapped, only its index.
        {4096.0 * 3 + 7.75, static_cast<float>(e[7].value + 0.75 * e[7].delta), e[7].value},
        {1e9 + 0.5, static_cast<float>(e[1000000000 & 4095].value + 0.5 * e[1000000000 & 4095].delta),
         e[1000000000 & 4095].value},
    };
    for (const lookup &c : cases) {
        wave_phase phase;
        // 12 bits match the 4096 entries: the index is the whole part & 4095. For example 12295.75
        // reads entry 7 with a fraction of 0.75.
        wave_phase_new(&phase, 12);
        phase.phase = c.phase;
        EXPECT_EQ(wave_table_interpolated(g, &phase), c.interpolated) << c.phase;
        EXPECT_EQ(wave_table_nearest(g, &phase), c.nearest) << c.phase;
        // A lookup must leave the phase alone; advancing it is the oscillator's job.
        EXPECT_EQ(phase.phase, c.phase);
    }
    // The fractional rounding happens once, to a float, from double arithmetic.
    wave_phase half{12, 4095.5};
    EXPECT_NEAR(wave_table_interpolated(g, &half), (e[4095].value + e[0].value) / 2, 1e-9);
}

struct Oscillator : testing::Test {
    oscillator *osc = oscillator_new(nullptr);
    void SetUp() override { ASSERT_EQ(osc->init(osc, gaussian_table(), 44100), 1); }
    void TearDown() override {
        // destroy comes before free, which releases only the oscillator's own memory.
        osc->destroy(osc);
        free(osc);
    }
};

TEST_F(Oscillator, InitComputesRatesAndAFreshTwelveBitPhase) {
    EXPECT_EQ(osc->table, gaussian_table());
    EXPECT_EQ(osc->increment, 0.0);
    EXPECT_EQ(osc->rate, 44100.0);
    EXPECT_EQ(osc->inverse_rate, 1.0 / 44100);
    // Table entries per sample at 1 Hz; multiplied by a frequency it gives the increment.
    EXPECT_EQ(osc->entries_per_rate, 4096.0 / 44100);
    ASSERT_NE(osc->phase, nullptr);
    EXPECT_EQ(osc->phase->bits, 12);
    EXPECT_EQ(osc->phase->phase, 0.0);
    // A second init restarts the phase.
    osc->phase->phase = 77.0;
    wave_phase *owned = osc->phase;
    osc->init(osc, decay_table(), 22050);
    // The second init reuses the phase object and only sets it back to 0, so pointers to it stay
    // valid.
    EXPECT_EQ(osc->phase, owned);
    EXPECT_EQ(osc->phase->phase, 0.0);
    EXPECT_EQ(osc->table, decay_table());
}

TEST_F(Oscillator, NextReturnsThenAdvances) {
    const wave_table_entry *e = gaussian_table()->entries;
    // Increment 0: the first value for ever.
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(osc->next(osc), e[0].value);
    EXPECT_EQ(osc->set_frequency(osc, 441.0), osc);
    // 441 Hz at 44100 samples per second is 100 samples per period, or 40.96 entries per sample.
    EXPECT_DOUBLE_EQ(osc->increment, 441.0 * 4096 / 44100);
    double expected_phase = 0.0;
    for (int i = 0; i < 300; i++) {
        wave_phase p{12, expected_phase};
        ASSERT_EQ(osc->next(osc), wave_table_interpolated(gaussian_table(), &p)) << i;
        // Summed step by step like the oscillator's own phase. Computing i * increment instead
        // would round differently and break the exact comparison.
        expected_phase += osc->increment;
        ASSERT_EQ(osc->phase->phase, expected_phase);
    }
}

TEST_F(Oscillator, PeriodOfNSamplesStepsOneTablePerNSamples) {
    for (int n : {1, 7, 100, 4096, 44100}) {
        // n samples expressed in seconds, so the increment is 4096 / n: 4096 for one sample, below
        // 0.1 for 44100.
        osc->set_period(osc, static_cast<double>(n) / 44100);
        EXPECT_NEAR(osc->increment, 4096.0 / n, 1e-9 * 4096.0 / n) << n;
    }
    osc->phase->phase = 0.0;
    osc->set_period(osc, 64.0 / 44100);
    for (int i = 0; i < 64; i++)
        osc->next(osc);
    // 64 steps of 64 entries cover the table exactly once. The phase stands at 4096, not 0, and
    // the next lookup masks it back to entry 0.
    EXPECT_NEAR(osc->phase->phase, 4096.0, 1e-6);
    EXPECT_NEAR(osc->next(osc), gaussian_table()->entries[0].value, 1e-6);
}

TEST_F(Oscillator, ValueAtSetsThePhaseReachedAfterThatTimeWithoutAdvancing) {
    osc->set_frequency(osc, 10.0);  // one period every 100 ms
    // 50 ms are 2205 samples, half a period, which lands on the peak at entry 2048. Asking again
    // gives the same result because the phase is set, not added to.
    EXPECT_NEAR(osc->value_at(osc, 50.0), 1.0f, 1e-6);
    EXPECT_NEAR(osc->phase->phase, 2048.0, 1e-6);
    EXPECT_NEAR(osc->value_at(osc, 50.0), 1.0f, 1e-6);
    EXPECT_NEAR(osc->phase->phase, 2048.0, 1e-6);
    float at = osc->value_at(osc, 12.5);
    // The time in milliseconds is first turned into samples, here 551.25, and then into entries,
    // about 512.
    wave_phase p{12, 44100 * 0.001 * 12.5 * osc->increment};
    EXPECT_EQ(at, wave_table_interpolated(gaussian_table(), &p));
    // value_at leaves the phase where it read, so next starts with the same value.
    EXPECT_EQ(osc->next(osc), at);
}

TEST_F(Oscillator, AddAndAddModulatedMixIntoBothChannels) {
    constexpr int frames = 40;
    std::vector<float> buffer(2 * frames), expected(2 * frames);
    // The buffer starts with varied contents, so overwriting instead of adding would be noticed.
    for (int i = 0; i < 2 * frames; i++)
        buffer[i] = expected[i] = 0.01f * i;
    osc->set_frequency(osc, 1000.0);
    // The twin has the same settings and is stepped alongside, so it predicts the oscillator's
    // samples, also in the second part, where both continue from the phase they reached.
    oscillator *twin = oscillator_new(nullptr);
    twin->init(twin, gaussian_table(), 44100);
    twin->set_frequency(twin, 1000.0);
    for (int i = 0; i < frames; i++) {
        float v = twin->next(twin);
        expected[2 * i] += v;
        expected[2 * i + 1] += v;
    }
    // The result counts floats, not frames: 40 stereo frames give 80.
    EXPECT_EQ(osc->add(osc, buffer.data(), frames), 2 * frames);
    EXPECT_EQ(buffer, expected);

    oscillator *modulator = oscillator_new(nullptr), *shadow = oscillator_new(nullptr);
    for (oscillator *m : {modulator, shadow}) {
        m->init(m, decay_table(), 44100);
        m->set_frequency(m, 30.0);
    }
    for (int i = 0; i < frames; i++) {
        float v = twin->next(twin);
        // One modulator value per frame serves both channels; taking one per channel would run the
        // modulator twice as fast and fail the phase comparison at the end.
        float m = shadow->next(shadow);
        expected[2 * i] += m * v;
        expected[2 * i + 1] += m * v;
    }
    EXPECT_EQ(osc->add_modulated(osc, buffer.data(), frames, modulator), 2 * frames);
    EXPECT_EQ(buffer, expected);
    EXPECT_EQ(modulator->phase->phase, shadow->phase->phase);
    for (oscillator *o : {twin, modulator, shadow}) {
        o->destroy(o);
        free(o);
    }
}

}  // namespace
