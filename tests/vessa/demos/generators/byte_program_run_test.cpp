// Generated code against the reference interpreter on random programs, in whatever encoding
// this process runs (built for x86-64 and, under qemu-i386, for 32-bit x86).
#include "vessa/demos/generators/8bit-cpu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Runs byte programs both as generated machine code and through the interpreter, and requires the
// same accumulator and output bytes. The comparing tests copy a program before it runs: the
// generated function works on the original it was generated from, the interpreter on the model.
// The fixture holds one mapping for the generated code; fresh() replaces it and TearDown releases
// the last. A function pointer is therefore good only until the next fresh().
struct CodeBuffer : testing::Test {
    code_buffer buffer{};
    void SetUp() override { ASSERT_EQ(code_buffer_init(&buffer, code_buffer_size), 1); }
    void TearDown() override { code_buffer_destroy(&buffer); }
    // qemu-user keeps its translation of code that was rewritten through the other view, so
    // each program gets a new mapping (the show's own regeneration is tested natively).
    code_buffer &fresh() {
        code_buffer_destroy(&buffer);
        // EXPECT, because ASSERT can only return from a void function and this one returns a
        // reference.
        EXPECT_EQ(code_buffer_init(&buffer, code_buffer_size), 1);
        return buffer;
    }
};

// Codes the generator accepts: shifts only where operands are built in, MUL (which prints)
// left out, codes above 7 and negative codes as no-ops.
byte_program random_program(std::mt19937 &random, bool shifts) {
    // 1, 2, 3 and 6 stand twice, so each comes up about 2 times in 13, the other codes once.
    static const int32_t codes[] = {0, 1, 2, 3, 4, 6, 8, 1000, -3, 1, 2, 3, 6};
    byte_program p;
    // Clears any padding too, as whole programs are compared with memcmp later.
    memset(&p, 0, sizeof(p));
    for (byte_program_entry &e : p.entries) {
        e.code = codes[random() % (sizeof(codes) / sizeof(codes[0]))];
        if (shifts && random() % 6 == 0)
            e.code = byte_program_shl;
        e.operand = static_cast<uint8_t>(random());
        if (e.code == byte_program_shl)
            e.operand &= 0x7F;
        // Nonzero filler: a load wider than the operand would pick it up, where zeros could hide
        // the mistake.
        memset(e.unused, 0xA5, sizeof(e.unused));
    }
    p.accumulator = static_cast<uint8_t>(random());
    return p;
}

TEST_F(CodeBuffer, OpFunctionsAgreeWithTheInterpreter) {
    // A fixed seed gives the same programs on every run, so the round number in a failure message
    // is enough to find the program again.
    std::mt19937 random(18);
    for (int round = 0; round < 2000; round++) {
        bool by_operand = round % 2 == 0;
        // Even rounds read operands at run time and so get no shifts; odd rounds build them in and
        // may have some.
        byte_program program = random_program(random, !by_operand), model = program;
        void *f = by_operand ? generate_op(&program, &fresh()) : generate_op_static(&program, &fresh());
        ASSERT_EQ(f, buffer.code);
        int calls = 1 + random() % 5;
        for (int i = 0; i < calls; i++) {
            reinterpret_cast<byte_program_op_function>(f)();
            byte_program_pass(&model);
        }
        ASSERT_EQ(program.accumulator, model.accumulator) << "round " << round;
        // Codes, operands and filler must match as well, so a stray write into the program shows
        // even when the accumulator is right.
        ASSERT_EQ(memcmp(&program, &model, sizeof(program)), 0) << "round " << round;
    }
}

TEST_F(CodeBuffer, OpFunctionReadsOperandsAtEveryCall) {
    std::mt19937 random(19);
    for (int round = 0; round < 500; round++) {
        byte_program program = random_program(random, false), model = program;
        void *f = generate_op(&program, &fresh());
        for (int i = 0; i < 6; i++) {
            int entry = random() % 8;
            // The code is not generated again after this change, so operands built into it would
            // give the old result.
            program.entries[entry].operand = model.entries[entry].operand = static_cast<uint8_t>(random());
            reinterpret_cast<byte_program_op_function>(f)();
            byte_program_pass(&model);
            ASSERT_EQ(program.accumulator, model.accumulator) << "round " << round << " call " << i;
        }
    }
}

TEST_F(CodeBuffer, BlockFunctionsAgreeWithTheInterpreterAtEveryCountAndAlignment) {
    std::mt19937 random(20);
    // One guard byte in front, up to 600 bytes of output, and at least 99 guard bytes behind.
    std::vector<unsigned char> out(700), expected(700);
    for (int round = 0; round < 2000; round++) {
        byte_program program = random_program(random, true), model = program;
        // The function starts anywhere in the buffer: the padding aligns its body.
        size_t offset = random() % 64;
        fresh();
        // Both views move by the same offset and the capacity shrinks by it, so the end stays put.
        // The fixture's buffer still owns the mapping.
        code_buffer at = {buffer.write + offset, buffer.code + offset, buffer.capacity - offset};
        void *f = _8pu_specialize_block(&program, &at);
        ASSERT_EQ(f, at.code);
        // The first eight rounds take the counts 1 to 8 in turn, the later ones a random count
        // from 1 to 600.
        int count = round < 8 ? round + 1 : 1 + static_cast<int>(random() % 600);
        std::fill(out.begin(), out.end(), 0xEE);
        std::fill(expected.begin(), expected.end(), 0xEE);
        ASSERT_EQ(byte_program_call_block(f, out.data() + 1, count), 1);
        ASSERT_EQ(byte_program_run_block(&model, expected.data() + 1, count), 1);
        ASSERT_EQ(out, expected) << "round " << round << " count " << count << " offset " << offset;
        ASSERT_EQ(program.accumulator, model.accumulator);
    }
}

TEST_F(CodeBuffer, CountsBelowOneAreRefused) {
    byte_program program;
    memset(&program, 0, sizeof(program));
    program.entries[0] = {byte_program_add, 1, {}};
    void *f = _8pu_specialize_block(&program, &buffer);
    unsigned char out[4] = {9, 9, 9, 9};
    for (int count : {0, -1, -1000000}) {
        EXPECT_EQ(byte_program_call_block(f, out, count), 0);
        EXPECT_EQ(byte_program_run_block(&program, out, count), 0);
    }
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(program.accumulator, 0);
    // The refused calls left the accumulator at 0, so adding 1 three times gives 1, 2, 3 and the
    // fourth byte keeps its 9.
    EXPECT_EQ(byte_program_call_block(f, out, 3), 1);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 4), (std::vector<unsigned char>{1, 2, 3, 9}));
    EXPECT_EQ(program.accumulator, 3);
}

TEST_F(CodeBuffer, EdgeCasesInCodeAndInterpreter) {
    // Results worked out by hand, modulo 256: 255 + 1 gives 0, and 128 negated is 256 - 128 = 128.
    // Shift counts go modulo 32, so 33 shifts by one and 0x41 becomes 0x82, while 8 moves every
    // bit out.
    struct step {
        int32_t code;
        uint8_t operand;
        uint8_t before;
        uint8_t after;
    } cases[] = {
        {byte_program_add, 1, 255, 0},     {byte_program_neg, 0, 128, 128}, {byte_program_neg, 0, 1, 255},
        {byte_program_and, 0x0F, 0xF3, 3}, {byte_program_or, 0x0F, 0xF0, 0xFF}, {byte_program_xor, 0xFF, 0x0F, 0xF0},
        {byte_program_shl, 1, 0x81, 0x02}, {byte_program_shl, 8, 0xFF, 0},   {byte_program_shl, 33, 0x41, 0x82},
        {9, 3, 7, 7},                      {-1, 3, 7, 7},                    {byte_program_none, 3, 7, 7},
    };
    for (const step &c : cases) {
        byte_program p;
        memset(&p, 0, sizeof(p));
        // The other seven entries stay zero and leave the accumulator alone, so the result comes
        // from this entry.
        p.entries[3] = {c.code, c.operand, {}};
        p.accumulator = c.before;
        byte_program model = p;
        byte_program_pass(&model);
        EXPECT_EQ(model.accumulator, c.after) << "code " << c.code << " operand " << int(c.operand);
        void *f = generate_op_static(&p, &fresh());
        reinterpret_cast<byte_program_op_function>(f)();
        EXPECT_EQ(p.accumulator, c.after) << "code " << c.code << " operand " << int(c.operand);
        if (c.code != byte_program_shl) {
            // The run above has changed the accumulator, so the starting value is put back.
            p.accumulator = c.before;
            reinterpret_cast<byte_program_op_function>(generate_op(&p, &fresh()))();
            EXPECT_EQ(p.accumulator, c.after) << "code " << c.code << " operand " << int(c.operand);
        }
    }
    // A block of three leaves the third value in the program.
    byte_program p;
    memset(&p, 0, sizeof(p));
    p.entries[0] = {byte_program_add, 100, {}};
    unsigned char out[3];
    ASSERT_EQ(byte_program_call_block(_8pu_specialize_block(&p, &fresh()), out, 3), 1);
    // The third value is 300 - 256 = 44.
    EXPECT_EQ(std::vector<unsigned char>(out, out + 3), (std::vector<unsigned char>{100, 200, 44}));
    EXPECT_EQ(p.accumulator, 44);
}

}  // namespace
