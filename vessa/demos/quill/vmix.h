// Two video effects rendered into buffers of the mixer's own and combined into the frame: all A,
// all B, a per-pixel blend or a random choice row by row. Each input runs at the show time less
// its own offset. Class "vmix"; verbs "set-mix" (a float) and "set-mix-type" (an integer).
#pragma once

#include <cstdint>

#include "vessa/demos/system/video_effect.h"

struct vmix : video_effect {
    void (*set_mix)(vmix *self, float mix);
    void (*set_mix_type)(vmix *self, int type);
    void (*set_input_a)(vmix *self, video_effect *input);
    void (*set_input_b)(vmix *self, video_effect *input);
    void (*set_offset_a)(vmix *self, double ms);
    void (*set_offset_b)(vmix *self, double ms);
    float mix;     // 1 shows A only, 0 B only
    int mix_type;  // 0 blend, 1 row dither
    uint32_t *buffer_a, *buffer_b;  // width x height, null until the first resize
    video_effect *input_a, *input_b;  // not owned
    double offset_a, offset_b;  // ms
};

enum { VMIX_BLEND = 0, VMIX_ROW_DITHER = 1 };

vmix *vmix_new(vmix *record);
int vmix_init(effect *self);
int vmix_destroy(effect *self);
void vmix_resize(video_effect *self, int width, int height);
void vmix_render(effect *self, void *pixels, double time);
// Limited to 0..1; not a number gives 0.
void vmix_set_mix(vmix *self, float mix);
void vmix_set_mix_type(vmix *self, int type);
void vmix_set_input_a(vmix *self, video_effect *input);
void vmix_set_input_b(vmix *self, video_effect *input);
void vmix_set_offset_a(vmix *self, double ms);
void vmix_set_offset_b(vmix *self, double ms);

// b towards a by d/256 in both packed lanes.
static inline uint32_t vmix_blend_pixel(uint32_t a, uint32_t b, uint32_t d) {
    const uint32_t a_rb = a & 0x00FF00FFu, b_rb = b & 0x00FF00FFu;
    const uint32_t a_ag = (a >> 8) & 0x00FF00FFu, b_ag = (b >> 8) & 0x00FF00FFu;
    const uint32_t rb = (b_rb + (((a_rb - b_rb) * d) >> 8)) & 0x00FF00FFu;
    const uint32_t ag = (b_ag + (((a_ag - b_ag) * d) >> 8)) & 0x00FF00FFu;
    return rb | ag << 8;
}
