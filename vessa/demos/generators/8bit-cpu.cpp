/*
 * Translates a byte program into x86 machine code and calls the result. The public generators go
 * through generator_into to byte_program_encode, which picks an encoder and has generator_write
 * emit a prologue, the eight operations and an epilogue. All bytes pass through one code_writer,
 * whose position and overflow flag give the result. Operation codes and the program's address are
 * fixed in the code, so the program must stay in place and a changed code needs generating again.
 */
#include "vessa/demos/generators/8bit-cpu.h"

#include "vessa/demos/generators/x86_encoder.h"

#include <cstdio>
#include <cstdlib>

// A fault of the program stops the process, in the compiler's own words.
[[noreturn]] static void generator_fault(const char *generator, int line, const char *message) {
    fprintf(stderr, "%s: In function `%s':\n", __FILE__, generator);
    fprintf(stderr, "%s:%d: %s\n", __FILE__, line, message);
    fflush(stderr);
    abort();
}

static const char *generator_name(byte_program_generator generator) {
    switch (generator) {
    case byte_program_generate_op:
        return "generate_op";
    case byte_program_generate_op_static:
        return "generate_op_static";
    default:
        return "_8pu_specialize_block";
    }
}

static void generator_mul_warning() {
    puts("MUL not implemented.");
}

// One pass of the eight operations with their operands read from the program at run time.
template <class Encoder>
static void generator_operand_pass(Encoder &e, const byte_program *program) {
    for (int i = 0; i < 8; i++) {
        // The operand sits behind the entry's 32-bit code: entry 3 has it at 8 * 3 + 4 = 28. As it
        // is loaded on each call, it may change without generating again.
        e.load_operand(8 * i + 4);
        switch (program->entries[i].code) {
        case byte_program_and:
            e.alu_operand(x86_alu_and);
            break;
        case byte_program_or:
            e.alu_operand(x86_alu_or);
            break;
        case byte_program_xor:
            e.alu_operand(x86_alu_xor);
            break;
        case byte_program_neg:
            e.neg();
            break;
        case byte_program_add:
            e.alu_operand(x86_alu_add);
            break;
        case byte_program_shl:
            // Any shift entry ends here while generating, whatever its operand: x86 takes a
            // variable shift count in CL, and this pass loads operands into bl.
            generator_fault("generate_op", __LINE__, "source register must be CL");
        case byte_program_mul:
            generator_mul_warning();
            break;
        default:
            break;
        }
    }
}

// One pass with the operands of the moment built into the instructions.
template <class Encoder>
static void generator_immediate_pass(Encoder &e, const byte_program *program, byte_program_generator generator) {
    for (int i = 0; i < 8; i++) {
        uint8_t v = program->entries[i].operand;
        switch (program->entries[i].code) {
        case byte_program_and:
            e.alu_immediate(x86_alu_and, v);
            break;
        case byte_program_or:
            e.alu_immediate(x86_alu_or, v);
            break;
        case byte_program_xor:
            e.alu_immediate(x86_alu_xor, v);
            break;
        case byte_program_neg:
            e.neg();
            break;
        case byte_program_shl:
            // Counts of 32 to 127 pass this check and are masked to five bits by the processor, so
            // 33 shifts by 1.
            if (v >= 128)
                generator_fault(generator_name(generator), __LINE__, "8-bit unsigned immediate required");
            e.shl_immediate(v);
            break;
        case byte_program_add:
            e.alu_immediate(x86_alu_add, v);
            break;
        case byte_program_mul:
            generator_mul_warning();
            break;
        default:
            break;
        }
    }
}

template <class Encoder>
static void generator_write(Encoder &e, byte_program_generator generator, const byte_program *program,
                            uint64_t program_address) {
    uint64_t accumulator = program_address + offsetof(byte_program, accumulator);
    switch (generator) {
    case byte_program_generate_op:
        e.op_prologue(accumulator, program_address);
        generator_operand_pass(e, program);
        e.op_epilogue();
        break;
    case byte_program_generate_op_static:
        e.static_prologue(accumulator);
        generator_immediate_pass(e, program, generator);
        e.static_epilogue();
        break;
    case byte_program_specialize_block: {
        // Aligns the prologue to 8 bytes: an address 5 past a multiple gets 3 bytes. The returned
        // function starts at the padding, so these bytes are executed and must have no effect.
        e.padding(static_cast<int>((0 - e.w.here()) & 7));
        e.block_prologue(accumulator);
        // Taken after the prologue has loaded the accumulator, so al carries from pass to pass and
        // memory is updated only in the epilogue.
        uint64_t loop = e.w.here();
        generator_immediate_pass(e, program, generator);
        e.store_destination();
        e.advance_destination();
        // Must come last before the jump, which tests the zero flag; advancing the destination
        // changes that flag too.
        e.decrement_count();
        e.jump_if_not_zero(loop);
        e.block_epilogue();
        break;
    }
    }
}

size_t byte_program_encode(x86_encoding encoding, byte_program_generator generator, const byte_program *program,
                           uint64_t program_address, uint64_t code_address, unsigned char *out, size_t capacity) {
    code_writer w{out, capacity, 0, code_address, false};
    if (encoding == x86_encoding_i386) {
        x86_32_encoder e{{w}};
        generator_write(e, generator, program, program_address);
    } else {
        x86_64_encoder e{{w}};
        generator_write(e, generator, program, program_address);
    }
    // The encoder wrote through a reference to w, so the final position shows here. On overflow,
    // out keeps a partial function.
    return w.overflow ? 0 : w.position;
}

x86_encoding x86_encoding_native() {
#if defined(__x86_64__)
    return x86_encoding_x86_64;
#elif defined(__i386__)
    return x86_encoding_i386;
#else
#error "the 8-bit CPU generates x86 code only"
#endif
}

static void *generator_into(byte_program_generator generator, byte_program *program, code_buffer *buffer) {
    if (!buffer || !buffer->write || !buffer->code)
        return nullptr;
    // Bytes are written through one mapping but encoded for their address in the other. Writing
    // starts at offset 0, so generating again overwrites the buffer's previous function.
    size_t n = byte_program_encode(x86_encoding_native(), generator, program, reinterpret_cast<uintptr_t>(program),
                                   reinterpret_cast<uintptr_t>(buffer->code), buffer->write, buffer->capacity);
    return n ? buffer->code : nullptr;
}

void *generate_op(byte_program *program, code_buffer *buffer) {
    return generator_into(byte_program_generate_op, program, buffer);
}

void *generate_op_static(byte_program *program, code_buffer *buffer) {
    return generator_into(byte_program_generate_op_static, program, buffer);
}

void *_8pu_specialize_block(byte_program *program, code_buffer *buffer) {
    return generator_into(byte_program_specialize_block, program, buffer);
}

int byte_program_call_block(void *block_function, unsigned char *dst, int count) {
    // Null is what a failed generation returns. The generated loop decrements before it tests, so
    // a count of 0 would wrap around instead of stopping.
    if (!block_function || count < 1)
        return 0;
    reinterpret_cast<byte_program_block_function>(block_function)(dst, count);
    return 1;
}
