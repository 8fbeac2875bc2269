/*
 * Renders up to two input effects into buffers of its own and copies or combines them into the
 * caller's frame. The mix is looked at first: at either end only the input shown is rendered, in
 * between both are and the mix type picks how they combine. The buffers come from a resize to a
 * positive size, and without them the frame is left untouched. The size is passed on to the
 * inputs, both on a resize and when one is attached.
 */
#include "vessa/demos/quill/vmix.h"

#include <cstdlib>
#include <cstring>

#include "vessa/demos/quill/crt_rand.h"
#include "vessa/scripting/atom.h"

// Adapts the setter to the message signature, whose last argument is not used, so a message gets
// the same limits as a direct call.
static void vmix_set_mix_message(vmix *self, float mix, void *) {
    vmix_set_mix(self, mix);
}

static void vmix_set_mix_type_message(vmix *self, int type, void *) {
    vmix_set_mix_type(self, type);
}

vmix *vmix_new(vmix *record) {
    vmix *v = record ? record : static_cast<vmix *>(calloc(1, sizeof(vmix)));
    if (!v)
        return nullptr;
    video_effect_new(v);
    v->effect_class = register_class("vmix");
    v->instance = v->effect_class ? v->effect_class->add_instance(v->effect_class, v) : nullptr;
    v->init = vmix_init;
    v->destroy = vmix_destroy;
    v->render = vmix_render;
    v->resize = vmix_resize;
    v->set_mix = vmix_set_mix;
    v->set_mix_type = vmix_set_mix_type;
    v->set_input_a = vmix_set_input_a;
    v->set_input_b = vmix_set_input_b;
    v->set_offset_a = vmix_set_offset_a;
    v->set_offset_b = vmix_set_offset_b;
    v->define(v, atom_intern("set-mix"), 1, as_definition_function(vmix_set_mix_message));
    v->define(v, atom_intern("set-mix-type"), 1, as_definition_function(vmix_set_mix_type_message));
    return v;
}

// Belongs before the first resize and before the inputs are attached, since it clears those
// pointers without freeing anything. The mixer starts out showing A only.
int vmix_init(effect *e) {
    vmix *self = static_cast<vmix *>(e);
    self->mix = 1.0f;
    self->mix_type = VMIX_ROW_DITHER;
    self->offset_a = 0;
    self->buffer_a = nullptr;
    self->buffer_b = nullptr;
    self->input_a = nullptr;
    self->input_b = nullptr;
    return 1;
}

// Frees only the mixer's own buffers; the inputs belong to others. Nulling the pointers makes a
// later render return early and a second destroy do nothing.
int vmix_destroy(effect *e) {
    vmix *self = static_cast<vmix *>(e);
    free(self->buffer_a);
    free(self->buffer_b);
    self->buffer_a = nullptr;
    self->buffer_b = nullptr;
    return 1;
}

static size_t vmix_pixel_count(const vmix *self) {
    if (self->width <= 0 || self->height <= 0)
        return 0;
    // Both factors are widened first so that the product is not computed in int.
    return static_cast<size_t>(self->width) * static_cast<size_t>(self->height);
}

void vmix_resize(video_effect *e, int width, int height) {
    vmix *self = static_cast<vmix *>(e);
    if (width == self->width && height == self->height)
        return;
    self->width = width;
    self->height = height;
    const size_t count = vmix_pixel_count(self);
    free(self->buffer_a);
    // Zeroed, so a side that has no input yet contributes 0 pixels instead of leftover memory.
    self->buffer_a = count ? static_cast<uint32_t *>(calloc(count, sizeof(uint32_t))) : nullptr;
    if (self->input_a)
        self->input_a->resize(self->input_a, width, height);
    free(self->buffer_b);
    self->buffer_b = count ? static_cast<uint32_t *>(calloc(count, sizeof(uint32_t))) : nullptr;
    if (self->input_b)
        self->input_b->resize(self->input_b, width, height);
}

void vmix_set_mix(vmix *self, float mix) {
    // Written as a negation because a comparison with NaN is false, which sends NaN to 0 as well.
    if (!(mix > 0.0f))
        mix = 0.0f;
    else if (mix > 1.0f)
        mix = 1.0f;
    self->mix = mix;
}

void vmix_set_mix_type(vmix *self, int type) {
    // Stored unchecked. With a value other than the two known ones, vmix_render leaves the frame
    // as it was while the mix lies between 0 and 1.
    self->mix_type = type;
}

void vmix_set_input_a(vmix *self, video_effect *input) {
    self->input_a = input;
    if (input)
        input->resize(input, self->width, self->height);
}

void vmix_set_input_b(vmix *self, video_effect *input) {
    self->input_b = input;
    if (input)
        input->resize(input, self->width, self->height);
}

void vmix_set_offset_a(vmix *self, double ms) {
    self->offset_a = ms;
}

void vmix_set_offset_b(vmix *self, double ms) {
    self->offset_b = ms;
}

// With no input the buffer keeps what it held, so a detached input goes on showing its last
// picture until the next change of size.
static void vmix_render_input(video_effect *input, uint32_t *buffer, double time) {
    if (input)
        effect_render_slot(input)(input, buffer, time);
}

void vmix_render(effect *e, void *pixels, double t) {
    vmix *self = static_cast<vmix *>(e);
    const size_t count = vmix_pixel_count(self);
    if (!pixels || !self->buffer_a || !self->buffer_b || !count)
        return;
    uint32_t *frame = static_cast<uint32_t *>(pixels);
    const float mix = self->mix;
    // The setter never stores NaN, but the field is open to direct writes; mix != mix holds only
    // for NaN, which is shown as A.
    if (mix >= 1.0f || mix != mix) {
        vmix_render_input(self->input_a, self->buffer_a, t - self->offset_a);
        memcpy(frame, self->buffer_a, count * sizeof(uint32_t));
        return;
    }
    if (mix <= 0.0f) {
        vmix_render_input(self->input_b, self->buffer_b, t - self->offset_b);
        memcpy(frame, self->buffer_b, count * sizeof(uint32_t));
        return;
    }
    vmix_render_input(self->input_a, self->buffer_a, t - self->offset_a);
    vmix_render_input(self->input_b, self->buffer_b, t - self->offset_b);
    if (self->mix_type == VMIX_BLEND) {
        // Here the mix lies strictly between 0 and 1, so d is 0 to 255. A mix of 0.25 gives 64,
        // and a channel with 128 in A and 0 in B becomes 32.
        const uint32_t d = static_cast<uint32_t>(mix * 256);
        for (size_t i = 0; i < count; i++)
            frame[i] = vmix_blend_pixel(self->buffer_a[i], self->buffer_b[i], d);
    } else if (self->mix_type == VMIX_ROW_DITHER) {
        // One random number is drawn per row and the row is taken whole from B if the number is
        // above d, so the pattern changes from frame to frame. A mix of 0.25 gives a d of 8191.
        const int d = static_cast<int>(mix * 32767);
        const size_t row = static_cast<size_t>(self->width);
        for (int y = 0; y < self->height; y++) {
            const uint32_t *source = d < crt_rand() ? self->buffer_b : self->buffer_a;
            memcpy(frame + y * row, source + y * row, row * sizeof(uint32_t));
        }
    }
}
