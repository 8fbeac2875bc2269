// The vlogic picture: a byte program specialised into a block function, again after every
// block (its ADD step rises, its second operation flips between XOR and OR); each byte the
// function stores becomes one pixel through a 256-colour palette.
#pragma once

#include "vessa/demos/generators/8bit-cpu.h"
#include "vessa/demos/system/video_effect.h"

#include <cstdint>

typedef uint32_t (*vlogic_palette_function)(int index, int count);

struct vlogic : video_effect {
    void (*vlogic_set_multiplier)(vlogic *self, int index, double multiplier);
    void (*set_palette)(vlogic *self, vlogic_palette_function function);
    byte_program program;
    void *block_function;  // in the code buffer; null while the interpreter runs the program
    code_buffer code;
    // The block functions generated so far, one per slot of the code buffer, found again by
    // their program's operations (a frame steps through a few hundred of them, over and over).
    struct vlogic_code_slot *code_slots;  // null: every function is generated at the buffer's start
    unsigned char *bytes;
    unsigned size;      // bytes of the buffer in use
    unsigned capacity;  // bytes allocated
    unsigned block_length;
    uint32_t palette[256];
};

vlogic *vlogic_new(vlogic *record);
int vlogic_init(effect *self);
void vlogic_render(effect *self, void *pixels, double time);
void vlogic_resize(video_effect *self, int width, int height);
// Index 0 sizes the byte buffer (multiplier x width bytes), index 1 the block length.
void vlogic_set_multiplier(vlogic *self, int index, double multiplier);
void vlogic_set_palette(vlogic *self, vlogic_palette_function function);
