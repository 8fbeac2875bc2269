/*
 * Interprets a byte program directly: a pass applies the eight entries in order to the
 * accumulator, and a block run repeats passes, storing the accumulator after each. The accumulator
 * in the program carries the state between passes and calls.
 */
#include "vessa/demos/generators/8bit-cpu.h"

void byte_program_pass(byte_program *program) {
    unsigned a = program->accumulator;
    for (const byte_program_entry &e : program->entries) {
        unsigned v = e.operand;
        switch (e.code) {
        case byte_program_and:
            a &= v;
            break;
        case byte_program_or:
            a |= v;
            break;
        case byte_program_xor:
            a ^= v;
            break;
        case byte_program_neg:
            a = 0u - a;
            break;
        case byte_program_shl:
            a <<= v & 31;  // the processor masks an 8-bit shift count to five bits
            break;
        case byte_program_add:
            a += v;
            break;
        default:
            break;
        }
        // Keeps the 8 bits of the register: 200 plus 100 gives 300, which becomes 44.
        a &= 0xFF;
    }
    program->accumulator = static_cast<uint8_t>(a);
}

int byte_program_run_block(byte_program *program, unsigned char *dst, int count) {
    if (count < 1)
        return 0;
    for (int i = 0; i < count; i++) {
        byte_program_pass(program);
        dst[i] = program->accumulator;
    }
    return 1;
}
