// The 8-bit CPU: a byte program of eight operations on one accumulator, turned into x86
// machine code at run time. The generated code addresses the program, so its layout is fixed.
#pragma once

#include <cstddef>
#include <cstdint>

enum byte_program_code {
    byte_program_none = 0,
    byte_program_and = 1,
    byte_program_or = 2,
    byte_program_xor = 3,
    byte_program_neg = 4,
    byte_program_shl = 5,
    byte_program_add = 6,
    byte_program_mul = 7,  // never implemented: leaves the accumulator as it is
};

struct byte_program_entry {
    int32_t code;  // codes above 7 act like 0
    uint8_t operand;
    uint8_t unused[3];
};

struct byte_program {
    byte_program_entry entries[8];
    uint8_t accumulator;  // kept between calls
};

static_assert(sizeof(byte_program_entry) == 8, "the generated code steps 8 bytes per entry");
static_assert(offsetof(byte_program, accumulator) == 64, "the generated code finds the accumulator at 64");

enum { code_buffer_size = 1024 };

// Executable memory seen through two mappings of one memory file: code is written through
// `write` and run from `code` at the same offset, so no page is ever writable and executable.
struct code_buffer {
    unsigned char *write;
    unsigned char *code;
    size_t capacity;
};

// 1, or 0 (and the record cleared) where the system refuses executable memory.
int code_buffer_init(code_buffer *buffer, size_t capacity);
void code_buffer_destroy(code_buffer *buffer);

// An op function: one pass of the eight operations over the accumulator.
typedef void (*byte_program_op_function)(void);
// A block function: count passes (count >= 1), each accumulator stored at dst++.
typedef void (*byte_program_block_function)(unsigned char *dst, int count);

// Each returns the function's start in buffer->code, or null when it does not fit the buffer.
// A program fault (a shift in generate_op, a shift of 128 or more) stops the process.
void *generate_op(byte_program *program, code_buffer *buffer);
void *generate_op_static(byte_program *program, code_buffer *buffer);
void *_8pu_specialize_block(byte_program *program, code_buffer *buffer);

// Runs a block function; a count below 1 is refused (it would loop 2^32 times) and gives 0.
int byte_program_call_block(void *block_function, unsigned char *dst, int count);

// The machine encodings one generator writes.
enum x86_encoding {
    x86_encoding_i386,    // cdecl, 32-bit addresses
    x86_encoding_x86_64,  // System V
};
enum byte_program_generator {
    byte_program_generate_op,
    byte_program_generate_op_static,
    byte_program_specialize_block,
};

// The encoding this process runs.
x86_encoding x86_encoding_native();

// Writes the code for program into out (capacity bytes) as it will run from code_address,
// addressing the program at program_address. Returns the bytes written, or 0 when they do not fit.
size_t byte_program_encode(x86_encoding encoding, byte_program_generator generator, const byte_program *program,
                           uint64_t program_address, uint64_t code_address, unsigned char *out, size_t capacity);

// The reference interpreter: what the generated code does, without generating any.
void byte_program_pass(byte_program *program);
int byte_program_run_block(byte_program *program, unsigned char *dst, int count);
