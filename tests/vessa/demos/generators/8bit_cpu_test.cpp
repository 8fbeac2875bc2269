/*
 * Checks a generator that turns an eight-entry byte program into x86 machine code, for both 32-bit
 * and 64-bit targets. One group of tests encodes into plain byte vectors at made-up addresses and
 * compares the result with hand-built bytes or with objdump's text, without running it. The other
 * group generates into real code buffers, calls the code and compares it with the expected
 * accumulator or with an interpreter. Capacity limits, parallel use and the faults that end the
 * process are covered as well.
 */
#include "vessa/demos/generators/8bit-cpu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// A made-up address: the encoder only writes it into the code, so nothing needs to exist there as
// long as the code isn't run.
constexpr uint64_t program_address = 0x12345678;
// The accumulator follows eight entries of 8 bytes each: a 4-byte code, the operand and padding.
constexpr uint64_t accumulator_address = program_address + 64;

// Lowest byte first, keeping just the low 32 bits: 0x123456B8 becomes B8 56 34 12.
bytes le32(uint64_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
bytes operator+(bytes a, const bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Entries not listed stay zero, and code 0 produces no operation. Clearing the whole struct also
// starts the accumulator at 0. The list is not checked for length, so it may hold at most eight
// entries.
byte_program program_of(std::initializer_list<std::pair<int32_t, uint8_t>> entries) {
    byte_program p;
    memset(&p, 0, sizeof(p));
    int i = 0;
    for (auto [code, operand] : entries)
        p.entries[i++] = {code, operand, {}};
    return p;
}

// The default code address 0 is a multiple of 8, so no alignment padding appears. If the encoder
// fails and returns 0, the result is an empty vector.
bytes encode(x86_encoding encoding, byte_program_generator generator, const byte_program &p, uint64_t code_address = 0) {
    bytes out(code_buffer_size);
    size_t n = byte_program_encode(encoding, generator, &p, program_address, code_address, out.data(), out.size());
    out.resize(n);
    return out;
}

// The 32-bit bytes of each operation, operand v, as listed for the two generator families.
bytes operand_op_bytes(int32_t code) {
    // These forms take the operand from a register, so the bytes depend on the code alone. Code 5
    // is absent because this generator stops the process on it.
    switch (code) {
    case 1: return {0x20, 0xD8};
    case 2: return {0x08, 0xD8};
    case 3: return {0x30, 0xD8};
    case 4: return {0xF6, 0xD8};
    case 6: return {0x00, 0xD8};
    default: return {};
    }
}
bytes immediate_op_bytes(int32_t code, uint8_t v) {
    // Here the operand is part of the instruction, except for code 4, which takes none. Code 5 has
    // a shorter form for a shift by 1.
    switch (code) {
    case 1: return {0x80, 0xE0, v};
    case 2: return {0x80, 0xC8, v};
    case 3: return {0x80, 0xF0, v};
    case 4: return {0xF6, 0xD8};
    case 5: return v == 1 ? bytes{0xD0, 0xE0} : bytes{0xC0, 0xE0, v};
    case 6: return {0x80, 0xC0, v};
    default: return {};
    }
}

TEST(GenerateOp32, EmptyProgramsGiveTheBareFrames) {
    byte_program empty = program_of({});
    EXPECT_EQ(encode(x86_encoding_i386, byte_program_generate_op_static, empty),
              (bytes{0x50, 0x56, 0xB8} + le32(accumulator_address) +
               bytes{0x89, 0xC6, 0x8A, 0x06, 0x88, 0x06, 0x5E, 0x58, 0xC3}));
    // Even an empty program loads each operand, at offset 4 of every 8-byte entry: 4, 12, 20 and
    // so on up to 60.
    bytes loads;
    for (int i = 0; i < 8; i++)
        loads = loads + bytes{0x8A, 0x5F, uint8_t(8 * i + 4)};
    EXPECT_EQ(encode(x86_encoding_i386, byte_program_generate_op, empty),
              (bytes{0x50, 0x53, 0x56, 0x57, 0xB8} + le32(accumulator_address) + bytes{0xBB} + le32(program_address) +
               bytes{0x89, 0xC6, 0x89, 0xDF, 0x8A, 0x06} + loads + bytes{0x88, 0x06, 0x5F, 0x5E, 0x5B, 0x58, 0xC3}));
}

TEST(GenerateOp32, EveryCodeInEveryPositionMatchesTheTables) {
    const int32_t codes[] = {0, 1, 2, 3, 4, 5, 6, 8, 255};
    const uint8_t operands[] = {0, 1, 2, 0x7F, 0x80, 0xFF};
    for (int position = 0; position < 8; position++)
        for (int32_t code : codes)
            for (uint8_t v : operands) {
                // Entry 0 starts out with an operation, so for positions 1 to 7 the tested entry
                // follows real code; at position 0 it replaces that entry.
                byte_program p = program_of({{3, 0x11}});
                p.entries[position] = {code, v, {}};
                // generate_op stops the process on code 5, so that code is compared only in the
                // static form.
                if (code != 5) {
                    bytes body;
                    for (int i = 0; i < 8; i++)
                        body = body + bytes{0x8A, 0x5F, uint8_t(8 * i + 4)} + operand_op_bytes(p.entries[i].code);
                    bytes expected = bytes{0x50, 0x53, 0x56, 0x57, 0xB8} + le32(accumulator_address) + bytes{0xBB} +
                                     le32(program_address) + bytes{0x89, 0xC6, 0x89, 0xDF, 0x8A, 0x06} + body +
                                     bytes{0x88, 0x06, 0x5F, 0x5E, 0x5B, 0x58, 0xC3};
                    ASSERT_EQ(encode(x86_encoding_i386, byte_program_generate_op, p), expected)
                        << "op code " << code << " at " << position;
                }
                // The static form refuses shift operands of 128 and more by ending the process, so
                // these combinations cannot be compared here.
                if (code == 5 && v >= 128)
                    continue;
                bytes body;
                for (int i = 0; i < 8; i++)
                    body = body + immediate_op_bytes(p.entries[i].code, p.entries[i].operand);
                bytes expected = bytes{0x50, 0x56, 0xB8} + le32(accumulator_address) + bytes{0x89, 0xC6, 0x8A, 0x06} +
                                 body + bytes{0x88, 0x06, 0x5E, 0x58, 0xC3};
                ASSERT_EQ(encode(x86_encoding_i386, byte_program_generate_op_static, p), expected)
                    << "static code " << code << " operand " << int(v) << " at " << position;
            }
}

TEST(SpecializeBlock32, PaddingThenTheLoopAtEveryAlignment) {
    const bytes nops[8] = {
        {},
        {0x90},
        {0x89, 0xF6},
        {0x8D, 0x76, 0x00},
        {0x8D, 0x74, 0x26, 0x00},
        {0x90, 0x8D, 0x74, 0x26, 0x00},
        {0x8D, 0xB6, 0x00, 0x00, 0x00, 0x00},
        {0x8D, 0xB4, 0x26, 0x00, 0x00, 0x00, 0x00},
    };
    byte_program p = program_of({{6, 1}, {3, 153}, {1, 128}, {5, 1}, {5, 3}, {4, 0}, {2, 0x40}});
    bytes body = immediate_op_bytes(6, 1) + immediate_op_bytes(3, 153) + immediate_op_bytes(1, 128) +
                 immediate_op_bytes(5, 1) + immediate_op_bytes(5, 3) + immediate_op_bytes(4, 0) +
                 immediate_op_bytes(2, 0x40);
    for (uint64_t address = 0x1000; address < 0x1010; address++) {
        // The number of bytes up to the next multiple of 8, so 0x1005 gives 3. The unsigned
        // subtraction wraps, which does no harm because 2^64 is itself a multiple of 8.
        int r = int((0 - address) % 8);
        bytes prologue = bytes{0x55, 0x89, 0xE5, 0x50, 0x51, 0x56, 0x57, 0x8B, 0x45, 0x08, 0x89, 0xC7, 0x8B, 0x4D,
                               0x0C, 0xB8} +
                         le32(accumulator_address) + bytes{0x89, 0xC6, 0x8A, 0x06};
        // The accumulator is read before the loop and written back after it, so these bytes only
        // store the output, advance the pointer and count down. The last two open a jump whose
        // 4-byte distance is appended separately.
        bytes loop_end = {0x88, 0x07, 0x83, 0xC7, 0x01, 0x49, 0x0F, 0x85};
        // rel32 from the byte after the jump back to the loop body's first byte
        int32_t rel = -int32_t(body.size() + loop_end.size() + 4);
        bytes expected = nops[r] + prologue + body + loop_end + le32(uint32_t(rel)) +
                         bytes{0x88, 0x06, 0x5F, 0x5E, 0x59, 0x58, 0x5D, 0xC3};
        bytes got = encode(x86_encoding_i386, byte_program_specialize_block, p, address);
        ASSERT_EQ(got, expected) << "address " << address;
        // The padding is left out of the limit because it varies with the address; the code for
        // this program takes 63 bytes.
        EXPECT_LT(got.size() - nops[r].size(), 128u);
        EXPECT_EQ((address + r) % 8, 0u);
    }
    // A buffer 3 bytes past a multiple of 8 gets the 5-byte no-op; an aligned one none.
    EXPECT_EQ(encode(x86_encoding_i386, byte_program_specialize_block, p, 0x2003)[0], 0x90);
    EXPECT_EQ(encode(x86_encoding_i386, byte_program_specialize_block, p, 0x2008)[0], 0x55);
}

// What objdump makes of bytes: one "mnemonic operands" string per instruction.
std::vector<std::string> disassemble(const bytes &code, const char *machine) {
    // A writable array, because mkstemp replaces the X characters in place with the name it
    // picked.
    char path[] = "/tmp/8bit-cpu-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, code.data(), code.size()), ssize_t(code.size()));
    close(fd);
    std::string command = std::string("objdump -D -b binary -m ") + machine + " " + path;
    FILE *pipe = popen(command.c_str(), "r");
    std::vector<std::string> lines;
    char line[512];
    while (pipe && fgets(line, sizeof(line), pipe)) {
        // "   0:\t50                   \tpush   %eax"
        std::string s(line);
        // An instruction line has its colon before the first tab and its text after a second one.
        // Headings fail this test, and so do the continuation lines objdump prints for the
        // remaining bytes of a long instruction, which have no second tab.
        size_t tab1 = s.find('\t'), tab2 = tab1 == std::string::npos ? tab1 : s.find('\t', tab1 + 1);
        if (tab2 == std::string::npos || s.find(':') > tab1)
            continue;
        std::string text = s.substr(tab2 + 1);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        // objdump pads mnemonics into columns; runs of spaces become one so that the expected
        // strings can be written plainly.
        std::string squeezed;
        for (char c : text)
            if (!(c == ' ' && !squeezed.empty() && squeezed.back() == ' '))
                squeezed += c;
        lines.push_back(squeezed);
    }
    if (pipe)
        pclose(pipe);
    // The temporary file goes only after pclose has waited for objdump to finish reading it.
    unlink(path);
    return lines;
}

TEST(Disassembly, ThirtyTwoBitCodeDecodesAsTheInstructionsItStandsFor) {
    // Covers both shift forms: a count of 1 decodes without an immediate, a count of 4 with one.
    // The final entry has code 0 and leaves no instruction, although its operand is 9.
    byte_program p = program_of({{6, 1}, {3, 153}, {1, 128}, {2, 7}, {4, 0}, {5, 1}, {5, 4}, {0, 9}});
    EXPECT_EQ(disassemble(encode(x86_encoding_i386, byte_program_generate_op_static, p), "i386"),
              (std::vector<std::string>{"push %eax", "push %esi", "mov $0x123456b8,%eax", "mov %eax,%esi",
                                        "mov (%esi),%al", "add $0x1,%al", "xor $0x99,%al", "and $0x80,%al",
                                        "or $0x7,%al", "neg %al", "shl %al", "shl $0x4,%al", "mov %al,(%esi)",
                                        "pop %esi", "pop %eax", "ret"}));
    byte_program q = program_of({{6, 1}, {3, 153}, {1, 128}, {2, 7}, {4, 0}});
    std::vector<std::string> op = {"push %eax", "push %ebx", "push %esi", "push %edi", "mov $0x123456b8,%eax",
                                   "mov $0x12345678,%ebx", "mov %eax,%esi", "mov %ebx,%edi", "mov (%esi),%al"};
    const char *ops[] = {"add %bl,%al", "xor %bl,%al", "and %bl,%al", "or %bl,%al", "neg %al"};
    // All eight operands are loaded, but an operation follows only the first five, since entries 5
    // to 7 have code 0.
    for (int i = 0; i < 8; i++) {
        char load[64];
        snprintf(load, sizeof(load), "mov 0x%x(%%edi),%%bl", 8 * i + 4);
        op.push_back(load);
        if (i < 5)
            op.push_back(ops[i]);
    }
    for (const char *s : {"mov %al,(%esi)", "pop %edi", "pop %esi", "pop %ebx", "pop %eax", "ret"})
        op.push_back(s);
    EXPECT_EQ(disassemble(encode(x86_encoding_i386, byte_program_generate_op, q), "i386"), op);

    // At 0x1005 three bytes of padding are needed, which appear as the single lea. The jump target
    // 0x1b is 27: those 3 bytes plus the 24 before the loop body.
    byte_program b = program_of({{6, 2}, {3, 1}});
    EXPECT_EQ(disassemble(encode(x86_encoding_i386, byte_program_specialize_block, b, 0x1005), "i386"),
              (std::vector<std::string>{"lea 0x0(%esi),%esi", "push %ebp", "mov %esp,%ebp", "push %eax",
                                        "push %ecx", "push %esi", "push %edi", "mov 0x8(%ebp),%eax", "mov %eax,%edi",
                                        "mov 0xc(%ebp),%ecx", "mov $0x123456b8,%eax", "mov %eax,%esi",
                                        "mov (%esi),%al", "add $0x2,%al", "xor $0x1,%al", "mov %al,(%edi)",
                                        "add $0x1,%edi", "dec %ecx", "jne 0x1b", "mov %al,(%esi)", "pop %edi",
                                        "pop %esi", "pop %ecx", "pop %eax", "pop %ebp", "ret"}));
}

TEST(Disassembly, SixtyFourBitCodeDecodesAsTheSameSequence) {
    // The length arrives in esi and is copied to ecx before rsi is overwritten with the
    // accumulator's address; the other order would lose it. The loop starts at 0x1c, which is 3
    // bytes of padding plus 25 of setup.
    byte_program b = program_of({{6, 2}, {3, 1}});
    EXPECT_EQ(disassemble(encode(x86_encoding_x86_64, byte_program_specialize_block, b, 0x1005), "i386:x86-64"),
              (std::vector<std::string>{"nopl (%rax)", "push %rbp", "mov %rsp,%rbp", "push %rax", "push %rcx",
                                        "push %rsi", "push %rdi", "mov %esi,%ecx", "movabs $0x123456b8,%rax",
                                        "mov %rax,%rsi", "mov (%rsi),%al", "add $0x2,%al", "xor $0x1,%al",
                                        "mov %al,(%rdi)", "add $0x1,%rdi", "dec %ecx", "jne 0x1c", "mov %al,(%rsi)",
                                        "pop %rdi", "pop %rsi", "pop %rcx", "pop %rax", "pop %rbp", "ret"}));
    byte_program q = program_of({{1, 5}});
    std::vector<std::string> op = {"push %rax", "push %rbx", "push %rsi", "push %rdi", "movabs $0x123456b8,%rax",
                                   "movabs $0x12345678,%rbx", "mov %rax,%rsi", "mov %rbx,%rdi", "mov (%rsi),%al",
                                   "mov 0x4(%rdi),%bl", "and %bl,%al"};
    // Starts at 1 because entry 0, the one with an operation, is already in the list above.
    for (int i = 1; i < 8; i++) {
        char load[64];
        snprintf(load, sizeof(load), "mov 0x%x(%%rdi),%%bl", 8 * i + 4);
        op.push_back(load);
    }
    for (const char *s : {"mov %al,(%rsi)", "pop %rdi", "pop %rsi", "pop %rbx", "pop %rax", "ret"})
        op.push_back(s);
    EXPECT_EQ(disassemble(encode(x86_encoding_x86_64, byte_program_generate_op, q), "i386:x86-64"), op);
    // Every padding length decodes as one no-op (66 90 is printed as an exchange of ax with itself).
    for (uint64_t address = 0x2001; address < 0x2008; address++) {
        std::vector<std::string> lines = disassemble(encode(x86_encoding_x86_64, byte_program_specialize_block, b, address),
                                                     "i386:x86-64");
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines[0].substr(0, 3) == "nop" || lines[0] == "xchg %ax,%ax") << address << " " << lines[0];
        EXPECT_EQ(lines[1], "push %rbp") << address;
    }
}

TEST(Generator, CapacityIsCheckedAndNothingIsWrittenPastIt) {
    byte_program p = program_of({{6, 1}, {3, 2}});
    for (x86_encoding e : {x86_encoding_i386, x86_encoding_x86_64})
        for (byte_program_generator g :
             {byte_program_generate_op, byte_program_generate_op_static, byte_program_specialize_block}) {
            // A first run with ample room finds the full length n, from which the capacities that
            // are too small are derived. The address 0x4003 makes the block form need 5 bytes of
            // padding, so that counts against the capacity too.
            bytes full(256, 0xCC);
            size_t n = byte_program_encode(e, g, &p, program_address, 0x4003, full.data(), full.size());
            ASSERT_GT(n, 0u);
            for (size_t capacity : {size_t(0), size_t(1), n / 2, n - 1}) {
                bytes out(n + 8, 0xCC);
                EXPECT_EQ(byte_program_encode(e, g, &p, program_address, 0x4003, out.data(), capacity), 0u);
                // Bytes before the capacity may have been written by the failed attempt; from
                // there on the fill must be intact, including 8 bytes past the full length.
                for (size_t i = capacity; i < out.size(); i++)
                    ASSERT_EQ(out[i], 0xCC) << "capacity " << capacity;
            }
            // A capacity of exactly n has to succeed, which fixes the limit from the other side.
            bytes exact(n, 0);
            EXPECT_EQ(byte_program_encode(e, g, &p, program_address, 0x4003, exact.data(), n), n);
        }
    code_buffer tiny{};
    // Twenty bytes are too few even for the shortest form: the 32-bit static frame takes 16 and
    // the two operations 3 each, 22 in all.
    ASSERT_EQ(code_buffer_init(&tiny, 20), 1);
    EXPECT_EQ(generate_op(&p, &tiny), nullptr);
    EXPECT_EQ(generate_op_static(&p, &tiny), nullptr);
    code_buffer_destroy(&tiny);
    // A buffer that was never initialised has no room, and generation reports that with null.
    code_buffer none{};
    EXPECT_EQ(generate_op(&p, &none), nullptr);
}

TEST(Generator, WritePositionBelongsToEachCall) {
    // Generation on several threads at once, each into its own buffer.
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector is read after the joins, so no lock
    // is needed.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; t++)
        threads.emplace_back([t, &failures] {
            code_buffer buffer{};
            if (!code_buffer_init(&buffer, code_buffer_size)) {
                failures[t] = -1;
                return;
            }
            byte_program p = program_of({{6, uint8_t(t + 1)}, {3, uint8_t(16 * t)}});
            unsigned char out[16], expected[16];
            for (int round = 0; round < 300; round++) {
                // The copy is taken before the generated code runs and changes the accumulator in
                // p. Both sides thus start each round from the same state.
                byte_program model = p;
                void *f = _8pu_specialize_block(&p, &buffer);
                byte_program_call_block(f, out, 16);
                byte_program_run_block(&model, expected, 16);
                // Counts a round as failed if the output differs from the interpreter's or if the
                // code does not start at the thread's own buffer.
                failures[t] += memcmp(out, expected, 16) != 0 || f != buffer.code;
                // The operand is built into the code, so leftovers from the previous round would
                // give wrong output. Over 300 rounds it wraps from 255 to 0, which covers every
                // operand value.
                p.entries[0].operand++;
            }
            code_buffer_destroy(&buffer);
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(Generator, BufferWritesAndRunsThroughTwoViews) {
    code_buffer buffer{};
    ASSERT_EQ(code_buffer_init(&buffer, code_buffer_size), 1);
    // The same memory is reached through two addresses, one for writing and one for running. The
    // memcmp below shows that bytes written through the first are visible through the second.
    EXPECT_NE(buffer.write, buffer.code);
    EXPECT_EQ(buffer.capacity, size_t(code_buffer_size));
    byte_program p = program_of({{6, 1}});
    ASSERT_EQ(generate_op_static(&p, &buffer), buffer.code);
    EXPECT_EQ(memcmp(buffer.write, buffer.code, 20), 0);
    // The code takes no arguments because the program's address is built into it, so p must still
    // exist at the same place when it is called.
    reinterpret_cast<byte_program_op_function>(buffer.code)();
    EXPECT_EQ(p.accumulator, 1);
    code_buffer_destroy(&buffer);
    EXPECT_EQ(buffer.write, nullptr);
    EXPECT_EQ(buffer.code, nullptr);
}

TEST(Generator, FaultsStopTheProcessWithTheirMessages) {
    // In this style each death test starts the test program afresh instead of only forking it,
    // which matters because other tests here create threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct fault {
        byte_program_generator generator;
        int32_t code;
        uint8_t operand;
        const char *pattern;
    } faults[] = {
        {byte_program_generate_op, 5, 1,
         "vessa/demos/generators/8bit-cpu.cpp: In function `generate_op':\nvessa/demos/generators/8bit-cpu.cpp:[0-9]+: "
         "source register must be CL"},
        {byte_program_generate_op_static, 5, 128,
         "In function `generate_op_static':\n.*8bit-cpu.cpp:[0-9]+: 8-bit unsigned immediate required"},
        {byte_program_specialize_block, 5, 255,
         "In function `_8pu_specialize_block':\n.*8bit-cpu.cpp:[0-9]+: 8-bit unsigned immediate required"},
    };
    // The faulty entry comes second, after a valid one, so the fault is met while generation is
    // already under way. The patterns are regular expressions matched against stderr, which leaves
    // the source line number open.
    for (const fault &f : faults) {
        byte_program p = program_of({{6, 1}, {f.code, f.operand}});
        EXPECT_DEATH(
            {
                unsigned char out[256];
                byte_program_encode(x86_encoding_native(), f.generator, &p, program_address, 0, out, sizeof(out));
            },
            f.pattern);
    }
}

TEST(Generator, MulIsReportedAndLeavesTheAccumulator) {
    byte_program p = program_of({{7, 3}, {6, 2}});
    code_buffer buffer{};
    ASSERT_EQ(code_buffer_init(&buffer, code_buffer_size), 1);
    // Output is captured only around generation, so the message must come from there and exactly
    // once, not from running the code.
    testing::internal::CaptureStdout();
    void *f = generate_op(&p, &buffer);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "MUL not implemented.\n");
    reinterpret_cast<byte_program_op_function>(f)();
    // The entry with code 7 adds no effect and generation carries on past it: 0 + 2 = 2.
    EXPECT_EQ(p.accumulator, 2);
    code_buffer_destroy(&buffer);
}

}  // namespace
