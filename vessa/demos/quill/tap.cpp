/*
 * Passes sound from one effect to another through a ring of frames: tap_in_render writes each
 * frame it gets and tap_out_render overwrites its buffer with frames from the ring. Each end
 * advances its own position and wraps at the ring's length, so the delay comes from the distance
 * between the two and from which end renders first. The ring belongs to the tap-in, and the
 * tap-out merely points at it, so it must be detached before the tap-in goes away. Nothing here
 * locks the ring.
 */
#include "vessa/demos/quill/tap.h"

#include <cstdlib>
#include <cstring>

void tap_in_set_length(tap_in *self, int frames)
{
    if (frames > 0) {
        tap_frame *ring = static_cast<tap_frame *>(realloc(self->ring, size_t(frames) * sizeof(tap_frame)));
        // A failed realloc leaves the old ring, length and position in use.
        if (!ring)
            return;
        // Only the added part is silenced: going from 100 to 150 frames clears 100 to 149 and
        // keeps the older sound.
        if (frames > self->length)
            memset(ring + self->length, 0, size_t(frames - self->length) * sizeof(tap_frame));
        self->ring = ring;
    } else {
        free(self->ring);
        self->ring = nullptr;
        frames = 0;
    }
    self->length = frames;
    self->write_position = 0;
}

static void tap_in_render(effect *e, void *target, double)
{
    tap_in *self = static_cast<tap_in *>(e);
    audio_buffer *buffer = static_cast<audio_buffer *>(target);
    if (!self->ring || self->length <= 0 || !buffer || !buffer->samples || buffer->frame_count <= 0)
        return;
    int channels = self->channels > 0 ? self->channels : 2;
    const float *frame = buffer->samples + (long long)channels * buffer->first_frame;
    // Positions are equal when a block begins: a tap-out rendering first then plays frames one
    // whole ring old, and one rendering second plays those just written, for blocks no longer than
    // the ring.
    for (int i = 0; i < buffer->frame_count; i++, frame += channels) {
        self->ring[self->write_position] = {frame[0], frame[1]};
        if (++self->write_position >= self->length)
            self->write_position = 0;
    }
}

tap_in *tap_in_new(tap_in *record)
{
    tap_in *t = record ? record : static_cast<tap_in *>(calloc(1, sizeof(tap_in)));
    if (!t)
        return nullptr;
    audio_effect_new(t);
    t->render = tap_in_render;
    t->set_length = tap_in_set_length;
    // Set even for a record passed in, so the first set_length does not reallocate a stray
    // pointer.
    t->ring = nullptr;
    t->length = 0;
    t->write_position = 0;
    return t;
}

void tap_out_set_tap_in(tap_out *self, tap_in *source)
{
    self->source = source;
    if (source && source->length > 0)
        self->read_position %= source->length;
}

// Sets the read index itself and not a distance behind the writer: in a ring of 1000 frames a
// delay of 1250 gives index 250. Without a usable source the value is kept as given, less its top
// bit, and tap_out_set_tap_in or the render brings it into range later.
void tap_out_set_delay(tap_out *self, unsigned delay)
{
    if (self->source && self->source->length > 0)
        delay %= unsigned(self->source->length);
    self->read_position = int(delay & 0x7FFFFFFF);
}

// With no tap-in, or one without a ring, the buffer is left as it is.
static void tap_out_render(effect *e, void *target, double)
{
    tap_out *self = static_cast<tap_out *>(e);
    audio_buffer *buffer = static_cast<audio_buffer *>(target);
    tap_in *source = self->source;
    if (!source || !source->ring || source->length <= 0 || !buffer || !buffer->samples || buffer->frame_count <= 0)
        return;
    int channels = self->channels > 0 ? self->channels : 2;
    float *frame = buffer->samples + (long long)channels * buffer->first_frame;
    // The ring may have been shortened since the position was set, so it is checked again for each
    // block.
    if (self->read_position >= source->length || self->read_position < 0)
        self->read_position = 0;
    for (int i = 0; i < buffer->frame_count; i++, frame += channels) {
        const tap_frame &f = source->ring[self->read_position];
        frame[0] = f.left;
        frame[1] = f.right;
        if (++self->read_position >= source->length)
            self->read_position = 0;
    }
}

tap_out *tap_out_new(tap_out *record)
{
    tap_out *t = record ? record : static_cast<tap_out *>(calloc(1, sizeof(tap_out)));
    if (!t)
        return nullptr;
    audio_effect_new(t);
    t->render = tap_out_render;
    t->set_tap_in = tap_out_set_tap_in;
    t->set_delay = tap_out_set_delay;
    t->source = nullptr;
    t->read_position = 0;
    return t;
}
