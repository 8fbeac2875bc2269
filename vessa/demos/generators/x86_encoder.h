// The two machine encodings of the 8-bit CPU's instruction sequence. Each encoder writes one
// instruction per call through a code_writer that checks the capacity; the generator in
// 8bit-cpu.cpp decides which instructions to write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

struct code_writer {
    unsigned char *out;
    size_t capacity;
    size_t position;
    uint64_t code_address;  // where out[0] will run
    bool overflow;

    void byte(uint8_t b) {
        if (position < capacity)
            out[position++] = b;
        else
            overflow = true;
    }
    void bytes(std::initializer_list<uint8_t> list) {
        for (uint8_t b : list)
            byte(b);
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; i++)
            byte(static_cast<uint8_t>(v >> (8 * i)));
    }
    void u64(uint64_t v) {
        for (int i = 0; i < 8; i++)
            byte(static_cast<uint8_t>(v >> (8 * i)));
    }
    uint64_t here() const { return code_address + position; }
};

// The accumulator is al, the operand bl; esi/rsi points at the accumulator, edi/rdi at the
// program (op functions) or the destination (block functions). ALU ops are and, or, xor, add.
enum x86_alu { x86_alu_add = 0, x86_alu_or = 1, x86_alu_and = 4, x86_alu_xor = 6 };

// Shared by both encodings: byte-register instructions that need no prefix.
struct x86_common_encoder {
    code_writer &w;

    void load_accumulator() { w.bytes({0x8A, 0x06}); }   // mov al, [esi]
    void store_accumulator() { w.bytes({0x88, 0x06}); }  // mov [esi], al
    // mov bl, [edi + disp]: the shortest addressing form for the displacement.
    void load_operand(int32_t disp) {
        w.byte(0x8A);
        if (disp == 0) {
            w.byte(0x1F);
        } else if (disp >= -128 && disp <= 127) {
            w.byte(0x5F);
            w.byte(static_cast<uint8_t>(disp));
        } else {
            w.byte(0x9F);
            w.u32(static_cast<uint32_t>(disp));
        }
    }
    void alu_operand(x86_alu op) { w.bytes({static_cast<uint8_t>(op << 3), 0xD8}); }  // op al, bl
    void alu_immediate(x86_alu op, uint8_t v) { w.bytes({0x80, static_cast<uint8_t>(0xC0 | op << 3), v}); }
    void neg() { w.bytes({0xF6, 0xD8}); }
    void shl_immediate(uint8_t v) {
        if (v == 1)
            w.bytes({0xD0, 0xE0});
        else
            w.bytes({0xC0, 0xE0, v});
    }
    void store_destination() { w.bytes({0x88, 0x07}); }  // mov [edi], al
    // jnz back to target
    void jump_if_not_zero(uint64_t target) {
        w.bytes({0x0F, 0x85});
        w.u32(static_cast<uint32_t>(static_cast<int32_t>(target - (w.here() + 4))));
    }
    void ret() { w.byte(0xC3); }
};

// 32-bit x86, cdecl: arguments on the stack, addresses as 32-bit immediates.
struct x86_32_encoder : x86_common_encoder {
    void op_prologue(uint64_t accumulator, uint64_t program) {
        w.bytes({0x50, 0x53, 0x56, 0x57});  // push eax, ebx, esi, edi
        w.byte(0xB8);                       // mov eax, accumulator
        w.u32(static_cast<uint32_t>(accumulator));
        w.byte(0xBB);  // mov ebx, program
        w.u32(static_cast<uint32_t>(program));
        w.bytes({0x89, 0xC6, 0x89, 0xDF});  // mov esi, eax; mov edi, ebx
        load_accumulator();
    }
    void op_epilogue() {
        store_accumulator();
        w.bytes({0x5F, 0x5E, 0x5B, 0x58});
        ret();
    }
    void static_prologue(uint64_t accumulator) {
        w.bytes({0x50, 0x56, 0xB8});
        w.u32(static_cast<uint32_t>(accumulator));
        w.bytes({0x89, 0xC6});
        load_accumulator();
    }
    void static_epilogue() {
        store_accumulator();
        w.bytes({0x5E, 0x58});
        ret();
    }
    void padding(int r) {
        static const uint8_t nops[8][7] = {
            {},
            {0x90},
            {0x89, 0xF6},
            {0x8D, 0x76, 0x00},
            {0x8D, 0x74, 0x26, 0x00},
            {0x90, 0x8D, 0x74, 0x26, 0x00},
            {0x8D, 0xB6, 0x00, 0x00, 0x00, 0x00},
            {0x8D, 0xB4, 0x26, 0x00, 0x00, 0x00, 0x00},
        };
        for (int i = 0; i < r; i++)
            w.byte(nops[r][i]);
    }
    void block_prologue(uint64_t accumulator) {
        w.bytes({0x55, 0x89, 0xE5});              // push ebp; mov ebp, esp
        w.bytes({0x50, 0x51, 0x56, 0x57});        // push eax, ecx, esi, edi
        w.bytes({0x8B, 0x45, 0x08, 0x89, 0xC7});  // edi = dst
        w.bytes({0x8B, 0x4D, 0x0C});              // ecx = count
        w.byte(0xB8);
        w.u32(static_cast<uint32_t>(accumulator));
        w.bytes({0x89, 0xC6});
        load_accumulator();
    }
    void advance_destination() { w.bytes({0x83, 0xC7, 0x01}); }  // add edi, 1
    void decrement_count() { w.byte(0x49); }                      // dec ecx
    void block_epilogue() {
        store_accumulator();
        w.bytes({0x5F, 0x5E, 0x59, 0x58, 0x5D});
        ret();
    }
};

// x86-64, System V: dst in rdi and count in esi; addresses as 64-bit immediates.
struct x86_64_encoder : x86_common_encoder {
    void op_prologue(uint64_t accumulator, uint64_t program) {
        w.bytes({0x50, 0x53, 0x56, 0x57});  // push rax, rbx, rsi, rdi
        w.bytes({0x48, 0xB8});              // mov rax, accumulator
        w.u64(accumulator);
        w.bytes({0x48, 0xBB});  // mov rbx, program
        w.u64(program);
        w.bytes({0x48, 0x89, 0xC6, 0x48, 0x89, 0xDF});  // mov rsi, rax; mov rdi, rbx
        load_accumulator();
    }
    void op_epilogue() {
        store_accumulator();
        w.bytes({0x5F, 0x5E, 0x5B, 0x58});
        ret();
    }
    void static_prologue(uint64_t accumulator) {
        w.bytes({0x50, 0x56, 0x48, 0xB8});
        w.u64(accumulator);
        w.bytes({0x48, 0x89, 0xC6});
        load_accumulator();
    }
    void static_epilogue() {
        store_accumulator();
        w.bytes({0x5E, 0x58});
        ret();
    }
    // The processor's recommended multi-byte no-ops: they touch no register.
    void padding(int r) {
        static const uint8_t nops[8][7] = {
            {},
            {0x90},
            {0x66, 0x90},
            {0x0F, 0x1F, 0x00},
            {0x0F, 0x1F, 0x40, 0x00},
            {0x0F, 0x1F, 0x44, 0x00, 0x00},
            {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
            {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00},
        };
        for (int i = 0; i < r; i++)
            w.byte(nops[r][i]);
    }
    void block_prologue(uint64_t accumulator) {
        w.bytes({0x55, 0x48, 0x89, 0xE5});  // push rbp; mov rbp, rsp
        w.bytes({0x50, 0x51, 0x56, 0x57});  // push rax, rcx, rsi, rdi
        w.bytes({0x89, 0xF1});              // mov ecx, esi: count (dst stays in rdi)
        w.bytes({0x48, 0xB8});
        w.u64(accumulator);
        w.bytes({0x48, 0x89, 0xC6});
        load_accumulator();
    }
    void advance_destination() { w.bytes({0x48, 0x83, 0xC7, 0x01}); }  // add rdi, 1
    void decrement_count() { w.bytes({0xFF, 0xC9}); }                   // dec ecx
    void block_epilogue() {
        store_accumulator();
        w.bytes({0x5F, 0x5E, 0x59, 0x58, 0x5D});
        ret();
    }
};
