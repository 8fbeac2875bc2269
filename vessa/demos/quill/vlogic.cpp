/*
 * Fills the frame from a small byte program: it runs over a byte buffer block by block, and each
 * stored byte picks the palette colour of one pixel. A frame sets two operands from its time, then
 * changes the program after each block, so the block function has to be brought up to date before
 * the next draw. Generated functions are kept in slots of the code buffer and found again by their
 * operations; the interpreter runs the program when there is no function. The byte buffer is sized
 * on resize, and nothing is drawn before that.
 */
#include "vessa/demos/quill/vlogic.h"

#include "logger/logger.h"
#include "vessa/demos/quill/cpu8_synth.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

enum { vlogic_code_slot_count = 1024, vlogic_code_slot_bytes = 192 };

// Remembers which operations the code in its piece of the buffer was generated for. Slot i owns
// the 192 bytes from i x 192 on, so slot 3 starts at byte 576.
struct vlogic_code_slot {
    byte_program_entry entries[8];
    void *function;  // null: free
};

vlogic *vlogic_new(vlogic *record) {
    vlogic *v = record ? record : static_cast<vlogic *>(calloc(1, sizeof(vlogic)));
    if (!v)
        return nullptr;
    // A caller's record may hold anything. Zeroing makes bytes null with capacity 0, so the first
    // realloc acts as malloc, and leaves code.code null, which is what makes vlogic_init ask for
    // executable memory.
    memset(static_cast<void *>(v), 0, sizeof(*v));
    video_effect_new(v);
    v->init = vlogic_init;
    v->render = vlogic_render;
    v->resize = vlogic_resize;
    v->vlogic_set_multiplier = vlogic_set_multiplier;
    v->set_palette = vlogic_set_palette;
    return v;
}

int vlogic_init(effect *self) {
    vlogic *v = static_cast<vlogic *>(self);
    byte_program &p = v->program;
    // Only the first three of the eight entries do work. The rest are set to none because hashing,
    // comparing and keeping a program go over all eight.
    for (int i = 3; i < 8; i++)
        p.entries[i] = {byte_program_none, 0, {}};
    p.accumulator = 127;
    p.entries[0] = {byte_program_add, 1, {}};
    p.entries[1] = {byte_program_xor, 153, {}};
    p.entries[2] = {byte_program_and, 128, {}};
    // A second init keeps the buffer and the functions already in it. If only the slot array
    // cannot be allocated, code_slots stays null and vlogic_generate falls back to one function at
    // a time.
    if (!v->code.code) {
        // Room for the kept functions; else one function at a time, else the interpreter.
        if (code_buffer_init(&v->code, size_t(vlogic_code_slot_count) * vlogic_code_slot_bytes))
            v->code_slots = static_cast<vlogic_code_slot *>(calloc(vlogic_code_slot_count, sizeof(vlogic_code_slot)));
        else if (!code_buffer_init(&v->code, code_buffer_size))
            LOG(VESSA_DEMOS_QUILL_VLOGIC, LOG_PRIORITY_ERROR,
                "no executable memory for the 8-bit CPU: its program runs in the interpreter.");
    }
    // A reversed grey ramp until set_palette replaces it: byte 0 gives 0x00FFFFFF and byte 255
    // gives 0.
    for (int i = 0; i < 256; i++) {
        uint32_t g = static_cast<uint32_t>(255 - i);
        v->palette[i] = g << 16 | g << 8 | g;
    }
    return 1;
}

void vlogic_resize(video_effect *self, int width, int height) {
    vlogic *v = static_cast<vlogic *>(self);
    video_effect_resize(v, width, height);
    // The buffer size goes first because the block length is limited to it. A width of 640 gives
    // 10240 bytes, sixteen rows of pixels, in blocks of 160.
    v->vlogic_set_multiplier(v, 0, 16.0);
    v->vlogic_set_multiplier(v, 1, 0.25);
}

// trunc(m x width) as a byte count; a negative, NaN or oversized product is 0.
static unsigned vlogic_bytes_of(const vlogic *v, double multiplier) {
    double n = std::trunc(multiplier * v->width);
    return n >= 0.0 && n <= 1073741824.0 ? static_cast<unsigned>(n) : 0;
}

void vlogic_set_multiplier(vlogic *self, int index, double multiplier) {
    if (index == 0) {
        unsigned n = vlogic_bytes_of(self, multiplier);
        // The allocation only grows; a smaller size just uses less of it. If realloc fails, the
        // old buffer and size stay in force.
        if (n > self->capacity) {
            unsigned char *grown = static_cast<unsigned char *>(realloc(self->bytes, n));
            if (!grown)
                return;
            memset(grown + self->capacity, 0, n - self->capacity);
            self->bytes = grown;
            self->capacity = n;
        }
        self->size = n;
    } else if (index == 1) {
        unsigned n = vlogic_bytes_of(self, multiplier);
        self->block_length = n < self->size ? n : self->size;
    } else {
        LOG(VESSA_DEMOS_QUILL_VLOGIC, LOG_PRIORITY_ERROR, "invalid multiplier index");
    }
}

void vlogic_set_palette(vlogic *self, vlogic_palette_function function) {
    if (!function)
        return;
    for (int k = 0; k < 256; k++)
        self->palette[k] = function(k, 256);
}

// The block function of the program as it stands: a kept one when the same operations were
// generated before, else generated into their slot (the slot's earlier function goes).
static void vlogic_generate(vlogic *v) {
    if (!v->code.code)
        return;
    if (!v->code_slots) {
        v->block_function = _8pu_specialize_block(&v->program, &v->code);
        return;
    }
    const byte_program_entry *e = v->program.entries;
    // The hash only picks a slot. Different programs can land in the same one, so the comparison
    // of all eight entries below decides whether its function may be used.
    uint32_t h = 2166136261u;
    for (int i = 0; i < 8; i++)
        h = (h ^ (static_cast<uint32_t>(e[i].code) * 257u + e[i].operand)) * 16777619u;
    unsigned index = (h ^ (h >> 15)) % vlogic_code_slot_count;
    vlogic_code_slot &slot = v->code_slots[index];
    for (int i = 0; slot.function && i < 8; i++)
        if (slot.entries[i].code != e[i].code || slot.entries[i].operand != e[i].operand)
            slot.function = nullptr;
    if (slot.function) {
        v->block_function = slot.function;
        return;
    }
    size_t offset = size_t(index) * vlogic_code_slot_bytes;
    // The code is written through code.write but called at code.code, so the encoder gets both
    // addresses, at the same offset.
    size_t n = byte_program_encode(x86_encoding_native(), byte_program_specialize_block, &v->program,
                                   reinterpret_cast<uintptr_t>(&v->program),
                                   reinterpret_cast<uintptr_t>(v->code.code + offset), v->code.write + offset,
                                   vlogic_code_slot_bytes);
    // The slots whose bytes may be overwritten are freed first, or a later match would call code
    // that is gone. This long function is not recorded in a slot, so it is generated anew each
    // time.
    if (n == 0) {
        // Too long for a slot: generated at the start of the buffer, over the first slots.
        for (int i = 0; i * vlogic_code_slot_bytes < code_buffer_size; i++)
            v->code_slots[i].function = nullptr;
        n = byte_program_encode(x86_encoding_native(), byte_program_specialize_block, &v->program,
                                reinterpret_cast<uintptr_t>(&v->program), reinterpret_cast<uintptr_t>(v->code.code),
                                v->code.write, code_buffer_size);
        v->block_function = n ? v->code.code : nullptr;
        return;
    }
    // The operations are recorded only once the code exists, so a filled slot always describes the
    // function it points to.
    for (int i = 0; i < 8; i++)
        slot.entries[i] = {e[i].code, e[i].operand, {}};
    slot.function = v->code.code + offset;
    v->block_function = slot.function;
}

// count bytes of the program into the byte buffer, then count pixels from them.
static uint32_t *vlogic_draw(vlogic *v, uint32_t *out, unsigned count) {
    // count must not exceed the bytes in use; vlogic_render keeps to that by never asking for more
    // than the rest of a chunk.
    if (v->block_function)
        byte_program_call_block(v->block_function, v->bytes, static_cast<int>(count));
    else
        byte_program_run_block(&v->program, v->bytes, static_cast<int>(count));
    const uint32_t *palette = v->palette;
    const unsigned char *b = v->bytes;
    for (unsigned i = 0; i < count; i++)
        out[i] = palette[b[i]];
    return out + count;
}

static void vlogic_toggle(vlogic *v) {
    byte_program_entry &e = v->program.entries[1];
    e.code = e.code == byte_program_xor ? byte_program_or : byte_program_xor;
    vlogic_generate(v);
}

void vlogic_render(effect *self, void *target, double t) {
    vlogic *v = static_cast<vlogic *>(self);
    if (v->size == 0 || v->block_length == 0 || !v->bytes || v->width <= 0 || v->height <= 0)
        return;
    byte_program &p = v->program;
    // Operands are set before generating because they are part of what a function is generated
    // for. The ADD operand and the XOR/OR choice are not reset here: they carry over from the
    // frame before.
    p.entries[1].operand = cpu8_ramp_operand(t);
    p.entries[2].operand = cpu8_breath_operand(t);
    vlogic_generate(v);
    uint32_t *out = static_cast<uint32_t *>(target);
    size_t remaining = static_cast<size_t>(v->width) * v->height;
    const unsigned size = v->size, block = v->block_length;
    while (remaining > 0) {
        // A last piece shorter than the buffer is drawn in one go, with no change of program. At
        // 640 x 360 there are 22 full chunks of 10240 pixels, then 5120 pixels drawn this way.
        if (remaining < size) {
            out = vlogic_draw(v, out, static_cast<unsigned>(remaining));
            remaining = 0;
            break;
        }
        unsigned chunk = size;
        while (chunk > 0) {
            // Only a full block raises the ADD step, which wraps from 255 to 0; a short rest still
            // flips the second operation. At width 642 a chunk of 10272 is 64 blocks of 160 and a
            // rest of 32: 64 steps, 65 flips.
            if (chunk >= block) {
                out = vlogic_draw(v, out, block);
                chunk -= block;
                remaining -= block;
                p.entries[0].operand = static_cast<uint8_t>(p.entries[0].operand + 1);
                vlogic_generate(v);
            } else {
                out = vlogic_draw(v, out, chunk);
                remaining -= chunk;
                chunk = 0;
            }
            vlogic_toggle(v);
        }
    }
}
