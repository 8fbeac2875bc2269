#pragma once
// A linear attack-decay-sustain-release envelope: a level between 0 and 1 at a running or a
// given time; the release starts from whatever level was reached.

struct envelope_generator {
    double time;  // seconds when the rate is in samples per second
    double step;
    double step_copy;
    int released;
    double attack;
    double decay;
    double release;
    double sustain;  // 0..1
    double attack_end;
    double decay_end;
    double release_length;
    double attack_reciprocal;  // 1 / attack
    double decay_slope;        // (sustain - 1) / decay
    double release_slope;      // -1 / release
    float release_level;
    float release_time;
    float last_level;
    // 1, or 0 for a rate that is not above 0 (nothing changes then).
    int (*envelope_set_rate)(envelope_generator* env, int rate);
    int (*envelope_destroy)(envelope_generator* env);
    float (*envelope_next)(envelope_generator* env);
    float (*envelope_value_at)(envelope_generator* env, double t);
    double (*envelope_set_attack)(envelope_generator* env, double v);
    double (*envelope_set_decay)(envelope_generator* env, double v);
    double (*envelope_set_sustain)(envelope_generator* env, double v);
    double (*envelope_set_release)(envelope_generator* env, double v);
    envelope_generator* (*envelope_reset)(envelope_generator* env);
    envelope_generator* (*envelope_release)(envelope_generator* env);
};

envelope_generator* envelope_generator_new(envelope_generator* record);
int envelope_set_rate(envelope_generator* env, int rate);
int envelope_destroy(envelope_generator* env);
// The level at the running time, which then moves on by one step.
float envelope_next(envelope_generator* env);
// The level at t, which becomes the running time.
float envelope_value_at(envelope_generator* env, double t);
double envelope_set_attack(envelope_generator* env, double v);
double envelope_set_decay(envelope_generator* env, double v);
double envelope_set_sustain(envelope_generator* env, double v);
double envelope_set_release(envelope_generator* env, double v);
envelope_generator* envelope_reset(envelope_generator* env);
envelope_generator* envelope_release(envelope_generator* env);
