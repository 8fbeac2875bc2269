/*
 * Filters the first two channels of a block in place with a recursive low-pass, keeping separate
 * state for each side from one block to the next. Frequency and damping are turned into
 * coefficients by the setters, and sv_filter_render runs each sample through sv_filter_step.
 * sv_filter_init clears the state and sets start coefficients, so it belongs before the setters.
 */
#include "vessa/demos/quill/sv_filter.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

sv_filter *sv_filter_new(sv_filter *record) {
    sv_filter *s = record ? record : static_cast<sv_filter *>(calloc(1, sizeof(sv_filter)));
    if (!s)
        return nullptr;
    // Has to precede audio_effect_new, or it would wipe what that sets up. The zero coefficients
    // left here give silence until init or a setter changes them.
    memset(static_cast<void *>(s), 0, sizeof(*s));
    audio_effect_new(s);
    s->init = sv_filter_init;
    s->render = sv_filter_render;
    s->set_filter_frequency = sv_filter_set_filter_frequency;
    s->set_q = sv_filter_set_q;
    return s;
}

int sv_filter_init(effect *self) {
    sv_filter *s = static_cast<sv_filter *>(self);
    s->f = 2.0;
    s->q = 0.5;
    for (double &v : s->state)
        v = 0.0;
    return 1;
}

void sv_filter_set_filter_frequency(sv_filter *self, double hz) {
    // Without a rate there is no coefficient: silence rather than NaN.
    if (!(hz >= 0.0) || self->sample_rate <= 0)
        self->f = 0.0;
    else
        self->f = 2.0 * std::sin(M_PI * hz / self->sample_rate);
}

void sv_filter_set_q(sv_filter *self, double q) {
    // Values above 1 become 1; negative ones and NaN become 0.001.
    self->q = q >= 0.0 ? (q > 1.0 ? 1.0 : q) : 0.001;
}

static inline float sv_filter_step(double f, double q, double *st, float input) {
    double &low = st[0], &high = st[1], &band = st[2], &notch = st[3];
    // The order matters: low uses the band of the previous sample, high the new low, and band the
    // new high.
    low = low + f * band;
    high = q * input - low - q * band;
    band = band + f * high;
    notch = high + low;
    return static_cast<float>(low);
}

void sv_filter_render(effect *self, void *target, double) {
    sv_filter *s = static_cast<sv_filter *>(self);
    audio_buffer *b = static_cast<audio_buffer *>(target);
    if (!b || !b->samples || s->channels <= 0)
        return;
    int channels = s->channels;
    float *frame = b->samples + static_cast<size_t>(b->first_frame) * channels;
    for (int i = 0; i < b->frame_count; i++, frame += channels) {
        frame[0] = sv_filter_step(s->f, s->q, s->state, frame[0]);
        if (channels > 1)
            frame[1] = sv_filter_step(s->f, s->q, s->state + 4, frame[1]);
    }
}
