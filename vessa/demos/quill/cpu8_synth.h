// The show's second voice: every sample is the accumulator of a byte program after one more
// pass, run as generated code, through its own state-variable filter.
#pragma once

#include "vessa/demos/generators/8bit-cpu.h"
#include "vessa/demos/quill/sv_filter.h"

#include <cstdint>

struct cpu8_synth : audio_effect {
    byte_program program;
    sv_filter filter;
    uint32_t sample_counter;
    int switch_period;  // samples between XOR/AND switches
    int step_period;    // samples between steps of the ADD operand
    byte_program_op_function current;  // null while the interpreter runs the program
    code_buffer code_and;  // entry 1 = AND
    code_buffer code_xor;  // entry 1 = XOR
};

cpu8_synth *cpu8_synth_new(cpu8_synth *record);
int cpu8_synth_init(effect *self);
void cpu8_synth_render(effect *self, void *target, double time);
void cpu8_synth_set_area_parameters(audio_effect *self, int sample_rate, int frames_per_block, int channels);

// The two operand laws of show time t (ms) that the synthesizer and the vlogic picture share.
uint8_t cpu8_ramp_operand(double t);
uint8_t cpu8_breath_operand(double t);
