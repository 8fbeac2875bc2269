/*
 * Steps an attack, decay, sustain and release envelope through time and compares its levels with
 * values worked out by hand. The adsr helper builds one from durations in seconds, a sustain level
 * and a rate. Both envelope_next and envelope_value_at work on one running time, and
 * envelope_release starts from the time and level reached there, so the order of the calls
 * matters.
 */
#include "vessa/demos/quill/envelope_generator.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

envelope_generator* adsr(double a, double d, double s, double r, int rate)
{
    envelope_generator* env = envelope_generator_new(nullptr);
    env->envelope_set_attack(env, a);
    env->envelope_set_decay(env, d);
    env->envelope_set_sustain(env, s);
    env->envelope_set_release(env, r);
    EXPECT_EQ(env->envelope_set_rate(env, rate), 1);
    return env;
}

TEST(EnvelopeGenerator, AttackDecaySustainAtTheRunningTime)
{
    envelope_generator* env = adsr(0.1, 0.2, 0.5, 1.0, 10);
    // At rate 10 a step is 0.1 s, and the level is returned before time advances, so the first
    // value is 0. The peak comes at 0.1 s and the decay ends at 0.1 + 0.2 = 0.3 s.
    const float want[] = {0.0f, 1.0f, 0.75f, 0.5f, 0.5f, 0.5f, 0.5f};
    for (float w : want)
        EXPECT_NEAR(env->envelope_next(env), w, 1e-6f);
    // Halfway up the attack and halfway down the decay.
    EXPECT_NEAR(env->envelope_value_at(env, 0.05), 0.5f, 1e-6f);
    EXPECT_NEAR(env->envelope_value_at(env, 0.2), 0.75f, 1e-6f);
    EXPECT_DOUBLE_EQ(env->time, 0.2);
    free(env);
}

TEST(EnvelopeGenerator, ReleaseFallsFromTheReachedLevelToZero)
{
    envelope_generator* env = adsr(0.1, 0.2, 0.5, 1.0, 10);
    // Moves the running time to 2 s, well into the sustain. The release then falls over 1 s: at
    // 2.25 the level is 0.5 * (1 - 0.25) = 0.375.
    EXPECT_NEAR(env->envelope_value_at(env, 2.0), 0.5f, 1e-6f);
    env->envelope_release(env);
    EXPECT_FLOAT_EQ(env->release_level, 0.5f);
    const struct {
        double t;
        float level;
    } points[] = {{2.0, 0.5f}, {2.25, 0.375f}, {2.5, 0.25f}, {2.9, 0.05f}, {3.0, 0.0f}, {3.5, 0.0f}, {10.0, 0.0f}};
    for (const auto& p : points)
        EXPECT_NEAR(env->envelope_value_at(env, p.t), p.level, 1e-6f) << p.t;
    // Releasing during the attack starts from the level reached there.
    env->envelope_reset(env);
    env->envelope_value_at(env, 0.05);
    env->envelope_release(env);
    EXPECT_NEAR(env->envelope_value_at(env, 0.55), 0.25f, 1e-6f);
    free(env);
}

TEST(EnvelopeGenerator, BadRatesAndValuesChangeNothingOrBecomeZero)
{
    envelope_generator* env = adsr(0.1, 0.2, 0.5, 1.0, 10);
    env->envelope_next(env);
    EXPECT_EQ(env->envelope_set_rate(env, 0), 0);
    EXPECT_EQ(env->envelope_set_rate(env, -44100), 0);
    // A refused rate leaves both the step and the running time as they were.
    EXPECT_DOUBLE_EQ(env->step, 0.1);
    EXPECT_DOUBLE_EQ(env->time, 0.1);
    EXPECT_EQ(env->envelope_set_attack(env, -1.0), 0.0);
    EXPECT_EQ(env->envelope_set_decay(env, NAN), 0.0);
    EXPECT_EQ(env->envelope_set_release(env, -0.0), 0.0);
    EXPECT_EQ(env->envelope_set_sustain(env, 1.5), 1.0);
    EXPECT_EQ(env->envelope_set_sustain(env, -0.5), 0.0);
    EXPECT_EQ(env->envelope_set_sustain(env, NAN), 0.0);
    // Zero divisors keep the reciprocals they had.
    EXPECT_DOUBLE_EQ(env->attack_reciprocal, 10.0);
    EXPECT_DOUBLE_EQ(env->release_slope, -1.0);
    free(env);
}

} // namespace
