/*
 * Computes each level directly from a time and the stored slopes. The setters refresh the slopes,
 * envelope_set_rate fixes the step and rewinds, and then either envelope_next runs the clock or
 * envelope_value_at places it. Both record the level they return, and envelope_release starts its
 * fall from that record.
 */
#include "vessa/demos/quill/envelope_generator.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

double envelope_time_value(double v)
{
    return v > 0.0 ? v : 0.0;  // negative and not-a-number both give 0
}

void envelope_derive(envelope_generator* env)
{
    // All four setters come through here, since the sustain also shapes the decay. Attack 0.1,
    // decay 0.2 and sustain 0.5 give a decay end of 0.3 and a slope of -2.5, so the level at 0.2
    // is 1 - 0.1 * 2.5 = 0.75.
    env->attack_end = env->attack;
    env->decay_end = env->attack + env->decay;
    env->release_length = env->release;
    // A zero divisor keeps the previous reciprocal.
    if (env->attack > 0.0)
        env->attack_reciprocal = 1.0 / env->attack;
    if (env->decay > 0.0)
        env->decay_slope = (env->sustain - 1.0) / env->decay;
    if (env->release > 0.0)
        env->release_slope = -1.0 / env->release;
}

float envelope_level(envelope_generator* env, double t)
{
    float level;
    if (env->released) {
        // With release 0.5 the slope is -2: released at 0.75, the level 0.25 later is (1 - 0.5) *
        // 0.75 = 0.375.
        level = float((1.0 + (t - env->release_time) * env->release_slope) * env->release_level);
        if (!(level > 0.0f))
            level = 0.0f;
    } else if (t <= env->attack_end) {
        level = float(t * env->attack_reciprocal);
    } else if (t >= env->decay_end) {
        level = float(env->sustain);
    } else {
        level = float(1.0 + (t - double(float(env->attack_end))) * env->decay_slope);
    }
    env->last_level = level;
    return level;
}

} // namespace

envelope_generator* envelope_generator_new(envelope_generator* record)
{
    // A caller's record keeps the numbers it holds; a new one starts with zeros.
    envelope_generator* env =
        record ? record : static_cast<envelope_generator*>(calloc(1, sizeof(envelope_generator)));
    if (!env)
        return nullptr;
    env->envelope_set_rate = envelope_set_rate;
    env->envelope_destroy = envelope_destroy;
    env->envelope_next = envelope_next;
    env->envelope_value_at = envelope_value_at;
    env->envelope_set_attack = envelope_set_attack;
    env->envelope_set_decay = envelope_set_decay;
    env->envelope_set_sustain = envelope_set_sustain;
    env->envelope_set_release = envelope_set_release;
    env->envelope_reset = envelope_reset;
    env->envelope_release = envelope_release;
    return env;
}

int envelope_set_rate(envelope_generator* env, int rate)
{
    if (rate <= 0)
        return 0;
    env->step = 1.0 / rate;
    env->step_copy = env->step;
    // A change of rate therefore cuts off a running envelope.
    envelope_reset(env);
    return 1;
}

int envelope_destroy(envelope_generator*)
{
    return 1;
}

float envelope_next(envelope_generator* env)
{
    float level = envelope_level(env, env->time);
    env->time += env->step;
    return level;
}

float envelope_value_at(envelope_generator* env, double t)
{
    // The clock is placed but not advanced, so an envelope_next right after this gives the level
    // at t again.
    env->time = t;
    return envelope_level(env, t);
}

double envelope_set_attack(envelope_generator* env, double v)
{
    env->attack = envelope_time_value(v);
    envelope_derive(env);
    return env->attack;
}

double envelope_set_decay(envelope_generator* env, double v)
{
    env->decay = envelope_time_value(v);
    envelope_derive(env);
    return env->decay;
}

double envelope_set_sustain(envelope_generator* env, double v)
{
    env->sustain = v > 1.0 ? 1.0 : envelope_time_value(v);
    envelope_derive(env);
    return env->sustain;
}

double envelope_set_release(envelope_generator* env, double v)
{
    env->release = envelope_time_value(v);
    envelope_derive(env);
    return env->release;
}

envelope_generator* envelope_reset(envelope_generator* env)
{
    // Attack, decay, sustain and release settings survive the rewind.
    env->time = 0.0;
    env->release_level = 0.0f;
    env->release_time = 0.0f;
    env->last_level = 0.0f;
    env->released = 0;
    return env;
}

envelope_generator* envelope_release(envelope_generator* env)
{
    env->released = 1;
    // Taken from the last level returned, so the fall starts without a jump. A second release
    // begins a new full-length fall from the level reached by then.
    env->release_level = env->last_level;
    env->release_time = float(env->time);
    return env;
}
