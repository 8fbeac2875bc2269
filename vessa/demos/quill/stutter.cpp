/*
 * Plays the sound one block late by recording into one buffer while reading the other, and swaps
 * the two when a block has been written. stutter_render moves two independent positions:
 * write_position goes frame by frame, read_phase at the set speed, and each wrap of the latter
 * draws anew whether a side repeats or falls silent. stutter_set_block_size has to run before
 * sound is processed, since it allocates both buffers; until then render leaves the audio
 * unchanged. The optional Gaussian window shapes what is recorded.
 */
#include "vessa/demos/quill/stutter.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "logger/logger.h"
#include "vessa/demos/quill/oscillator.h"
#include "vessa/demos/quill/wave_table.h"
#include "vessa/library/random.h"
#include "vessa/messaging/router.h"

static double stutter_random()
{
    static std::once_flag seeded;
    std::call_once(seeded, [] { mt_seed(mt_clock_seed()); });
    // Both 0 and 1 can come out. The comparisons in stutter_render are strict, so a probability of
    // 0 never takes effect.
    return mt_next() / 4294967295.0;
}

static double stutter_probability(double p)
{
    // Written as a negated test so that NaN gives 0 too.
    if (!(p > 0.0))
        return 0.0;
    return p > 1.0 ? 1.0 : p;
}

void stutter_set_block_size(stutter *self, unsigned n)
{
    if (n > stutter_max_block) {
        LOG(VESSA_DEMOS_QUILL_STUTTER, LOG_PRIORITY_WARNING, "tried to set block size to an incorrect value. ('%u')",
            n);
        n = stutter_max_block;
    }
    if (n == 0)
        n = 2;
    // Both positions are folded into the new block before its size is stored, or render would go
    // on from beyond the end. At the limit of 65535 frames the 16.16 phase still fits in 32 bits.
    self->read_phase = uint32_t(self->read_phase % (uint64_t(n) << 16));
    self->write_position = int(unsigned(self->write_position) % n);
    self->block_size = n;
    // Allocated once at full size, so later size changes need no new memory. Zeroed frames make
    // the first block played silent.
    if (!self->play)
        self->play = static_cast<stutter_frame *>(calloc(stutter_buffer_frames, sizeof(stutter_frame)));
    if (!self->record)
        self->record = static_cast<stutter_frame *>(calloc(stutter_buffer_frames, sizeof(stutter_frame)));
}

// Speed 1 gives 65536, 0.5 gives 32768 and -1 gives -65536. Infinite, NaN or very large input
// gives 0, which holds the read position still.
void stutter_set_speed(stutter *self, double speed)
{
    double scaled = speed * 65536.0;
    // The low 32 bits of the 64-bit result.
    int64_t whole = std::isfinite(scaled) && std::fabs(scaled) < 9.2e18 ? int64_t(scaled) : 0;
    self->speed = int32_t(uint32_t(uint64_t(whole)));
}

int stutter_set_window(stutter *self, int mode)
{
    self->window = mode != 0;
    if (mode == 0)
        return 0;
    if (!self->window_oscillator)
        self->window_oscillator = oscillator_new(nullptr);
    else
        self->window_oscillator->destroy(self->window_oscillator);
    oscillator *o = self->window_oscillator;
    o->init(o, gaussian_table(), self->sample_rate);
    // One period covers one block: 4410 frames at 44100 Hz give 0.1 s. The size is read here only,
    // so after a change of block size the window needs setting again.
    if (self->sample_rate > 0)
        o->set_period(o, double(self->block_size) / self->sample_rate);
    return 1;
}

void stutter_set_repeat_probability(stutter *self, double p)
{
    self->repeat_probability = stutter_probability(p);
}

void stutter_set_mute_probability(stutter *self, double p)
{
    self->mute_probability = stutter_probability(p);
}

void stutter_render(effect *e, void *target, double)
{
    stutter *self = static_cast<stutter *>(e);
    audio_buffer *buffer = static_cast<audio_buffer *>(target);
    // The buffers come from stutter_set_block_size, which also leaves the block size above 0, so
    // the modulo by span has a divisor.
    if (!buffer || !buffer->samples || buffer->frame_count <= 0 || !self->play || !self->record)
        return;
    int channels = self->channels > 0 ? self->channels : 2;
    float *frame = buffer->samples + (long long)channels * buffer->first_frame;
    uint64_t span = uint64_t(self->block_size) << 16;
    for (int i = 0; i < buffer->frame_count; i++, frame += channels) {
        float g = 1.0f;
        if (self->window && self->window_oscillator)
            g = self->window_oscillator->next(self->window_oscillator);
        stutter_frame &rec = self->record[self->write_position];
        const stutter_frame &old = self->play[self->write_position];
        // A repeating side copies the old block into the record buffer, so the same sound is there
        // to play after the swap. The input is read before frame is overwritten with the output.
        rec.left = self->repeat_left ? old.left : g * frame[0];
        rec.right = self->repeat_right ? old.right : g * frame[1];
        const stutter_frame &out = self->play[self->read_phase >> 16];
        frame[0] = self->mute_left ? 0.0f : out.left;
        frame[1] = self->mute_right ? 0.0f : out.right;
        uint32_t q = self->read_phase + uint32_t(self->speed);
        self->read_phase = uint32_t(q % span);
        // The modulo changes the phase exactly when it passed the block's end: in a block of 100
        // frames, 99.5 plus speed 1 gives 100.5, which becomes 0.5. Four separate draws then keep
        // left, right, repeat and mute independent until the next wrap.
        if (self->read_phase != q) {
            self->repeat_left = stutter_random() < self->repeat_probability;
            self->repeat_right = stutter_random() < self->repeat_probability;
            self->mute_left = stutter_random() < self->mute_probability;
            self->mute_right = stutter_random() < self->mute_probability;
        }
        // The swap follows the writing and not the reading: at speed 2 a block is read through
        // twice before the buffers change places.
        if (++self->write_position >= int(self->block_size)) {
            stutter_frame *t = self->play;
            self->play = self->record;
            self->record = t;
            self->write_position = 0;
        }
    }
}

double stutter_remaining_ms(const stutter *self)
{
    if (__atomic_load_n(&self->bypass, __ATOMIC_RELAXED))
        return 0.0;
    // Counts frames at normal speed, whatever the speed set: 2205 frames left of a 4410-frame
    // block give 50 ms.
    return double(self->block_size - (self->read_phase >> 16)) * 0.022675736961451247;
}

stutter *stutter_new(stutter *record)
{
    // A record passed in is not zeroed here. Its play and record pointers must be null or valid,
    // because stutter_set_block_size allocates only where it finds null.
    stutter *s = record ? record : static_cast<stutter *>(calloc(1, sizeof(stutter)));
    if (!s)
        return nullptr;
    audio_effect_new(s);
    s->effect_class = register_class("stutter");
    s->instance = s->effect_class ? s->effect_class->add_instance(s->effect_class, s) : nullptr;
    s->stutter_set_block_size = stutter_set_block_size;
    s->set_speed = stutter_set_speed;
    s->stutter_set_window = stutter_set_window;
    s->set_repeat_probability = stutter_set_repeat_probability;
    s->set_mute_probability = stutter_set_mute_probability;
    s->render = stutter_render;
    return s;
}
