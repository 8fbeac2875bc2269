/*
 * Makes sound by running a three-step byte program once per sample and turning its accumulator
 * into a level, then filtering the block. The middle step alternates between xor and and at a
 * fixed period while the operands move with time. Init prepares generated code for both versions
 * or falls back to an interpreter; render keeps the two ways in step through the entry's code.
 * Counter and program state carry over between blocks, so the sound continues without a restart.
 */
#include "vessa/demos/quill/cpu8_synth.h"

#include "logger/logger.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

cpu8_synth *cpu8_synth_new(cpu8_synth *record) {
    cpu8_synth *s = record ? record : static_cast<cpu8_synth *>(calloc(1, sizeof(cpu8_synth)));
    if (!s)
        return nullptr;
    // Clears a caller's record too, so it has to come before the base constructor and the method
    // pointers.
    memset(static_cast<void *>(s), 0, sizeof(*s));
    audio_effect_new(s);
    s->init = cpu8_synth_init;
    s->render = cpu8_synth_render;
    s->set_area_parameters = cpu8_synth_set_area_parameters;
    return s;
}

int cpu8_synth_init(effect *self) {
    cpu8_synth *s = static_cast<cpu8_synth *>(self);
    byte_program &p = s->program;
    memset(&p, 0, sizeof(p));
    p.accumulator = 127;
    sv_filter_new(&s->filter);
    s->filter.init(&s->filter);
    p.entries[0] = {byte_program_add, 1, {}};
    p.entries[1] = {byte_program_xor, 153, {}};
    p.entries[2] = {byte_program_and, 128, {}};
    s->sample_counter = 0;
    s->current = nullptr;
    if (code_buffer_init(&s->code_xor, code_buffer_size) && code_buffer_init(&s->code_and, code_buffer_size)) {
        void *xor_function = generate_op(&p, &s->code_xor);
        // Entry 1 is switched just long enough to generate the second version, then set back to
        // xor to match the function that runs first. Both versions must exist, as render switches
        // between them.
        p.entries[1].code = byte_program_and;
        void *and_function = generate_op(&p, &s->code_and);
        p.entries[1].code = byte_program_xor;
        if (xor_function && and_function)
            s->current = reinterpret_cast<byte_program_op_function>(xor_function);
    }
    if (!s->current) {
        code_buffer_destroy(&s->code_xor);
        code_buffer_destroy(&s->code_and);
        LOG(VESSA_DEMOS_QUILL, LOG_PRIORITY_ERROR,
            "no executable memory for the 8-bit CPU: its program runs in the interpreter.");
    }
    return 1;
}

void cpu8_synth_set_area_parameters(audio_effect *self, int sample_rate, int frames_per_block, int channels) {
    cpu8_synth *s = static_cast<cpu8_synth *>(self);
    audio_effect_set_area_parameters(s, sample_rate, frames_per_block, channels);
    s->filter.set_area_parameters(&s->filter, sample_rate, frames_per_block, channels);
    s->filter.set_filter_frequency(&s->filter, 8000.0);
    s->filter.set_q(&s->filter, 0.22);
}

// A ramp from 0 to 255 every 8 seconds: t = 1000 gives 32, and t = -1000 wraps to 7000 and gives
// 224.
uint8_t cpu8_ramp_operand(double t) {
    long long ms = std::isfinite(t) ? static_cast<long long>(t) % 8000 : 0;
    if (ms < 0)
        ms += 8000;
    return static_cast<uint8_t>(ms * 256 / 8000);
}

// A slow swing that starts at 0 and reaches 128 near t = 31416. A value that isn't finite gives 0,
// because converting it to int is undefined.
uint8_t cpu8_breath_operand(double t) {
    double v = (0.5 - 0.5 * std::cos(0.00005 * t)) * 256.0;
    return std::isfinite(v) ? static_cast<uint8_t>(static_cast<int>(v)) : 0;
}

// A period of rate x factor samples, at least one.
static int cpu8_synth_period(int rate, double factor) {
    int n = static_cast<int>(rate * factor);
    // The result is used as a divisor, so it can't be 0.
    return n < 1 ? 1 : n;
}

void cpu8_synth_render(effect *self, void *target, double t) {
    cpu8_synth *s = static_cast<cpu8_synth *>(self);
    audio_buffer *b = static_cast<audio_buffer *>(target);
    if (!b || !b->samples || s->channels <= 0)
        return;
    byte_program &p = s->program;
    // At 44100 Hz the switch period is 121 samples and the step period 15.
    s->switch_period = cpu8_synth_period(s->sample_rate, 0.0027548209366391185);
    s->step_period = cpu8_synth_period(s->sample_rate, 0.00034376074252320387);
    p.entries[1].operand = cpu8_ramp_operand(t);
    p.entries[2].operand = cpu8_breath_operand(t);
    int channels = s->channels;
    float *frame = b->samples + static_cast<size_t>(b->first_frame) * channels;
    bool generated = s->current != nullptr;
    for (int i = 0; i < b->frame_count; i++, frame += channels) {
        if (generated)
            s->current();
        else
            byte_program_pass(&p);  // entry 1's code says which version is current
        // Centres the byte on 127: 0 becomes about -1, 127 becomes 0 and 255 about 1.008.
        float v = (static_cast<int>(p.accumulator) - 127) * 0.007874016f;
        frame[0] = v;
        if (channels > 1)
            frame[1] = v;
        // The counter starts at 0, so the first sample uses xor and the switch to and follows at
        // once; after that each version lasts one full period. Entry 1's code is updated in both
        // modes because it also records which version is current.
        if (s->sample_counter % static_cast<uint32_t>(s->switch_period) == 0) {
            if (p.entries[1].code == byte_program_xor) {
                p.entries[1].code = byte_program_and;
                if (generated)
                    s->current = reinterpret_cast<byte_program_op_function>(s->code_and.code);
            } else {
                p.entries[1].code = byte_program_xor;
                if (generated)
                    s->current = reinterpret_cast<byte_program_op_function>(s->code_xor.code);
            }
        }
        if (s->sample_counter % static_cast<uint32_t>(s->step_period) == 0)
            p.entries[0].operand = static_cast<uint8_t>(p.entries[0].operand + 1);
        s->sample_counter++;
    }
    effect_render_slot(&s->filter)(&s->filter, target, t);
}
