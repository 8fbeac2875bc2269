/*
 * Compares the pictures of a vlogic with those of a small model that runs the same three-entry
 * byte program block by block through byte_program_run_block. Both keep their program between
 * frames, so accumulator, operands and code carry over, and a single wrong step would spoil the
 * frames after it. The other tests pin the start state, the sizes derived from the width and the
 * two multipliers, the palette handling and the logging of a bad index. The last one repeats the
 * comparison in a child process that may not have executable memory.
 */
#include "vessa/demos/quill/vlogic.h"

#include "tests/support/log_recorder.h"
#include "tests/support/refuse_executable_memory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Each vlogic starts from init followed by resize, because the byte buffer and block sizes depend
// on the width.
vlogic *make_vlogic(int width, int height) {
    vlogic *v = vlogic_new(nullptr);
    EXPECT_EQ(v->init(v), 1);
    v->resize(v, width, height);
    return v;
}

// The picture written out from its rules, on the interpreter.
struct vlogic_model {
    // Lives as long as the model, so the accumulator and the stepped operand run on from block to
    // block and from frame to frame.
    byte_program p{};
    uint32_t palette[256];
    int steps = 0, toggles = 0;

    vlogic_model() {
        p.accumulator = 127;
        p.entries[0] = {6, 1, {}};
        p.entries[1] = {3, 153, {}};
        p.entries[2] = {1, 128, {}};
        for (int i = 0; i < 256; i++)
            palette[i] = 0x010101u * uint32_t(255 - i);
    }
    // Runs the program for n bytes and maps each byte through the palette. The position is passed
    // by reference, so successive blocks fill the picture without gaps.
    void emit(std::vector<uint32_t> &out, size_t &at, unsigned n) {
        std::vector<unsigned char> b(n);
        byte_program_run_block(&p, b.data(), int(n));
        for (unsigned i = 0; i < n; i++)
            out[at++] = palette[b[i]];
    }
    // Switches the middle entry between codes 3 and 2; an even number of calls leaves it as it
    // was.
    void toggle() {
        p.entries[1].code = p.entries[1].code == 3 ? 2 : 3;
        toggles++;
    }
    // Both size and block must be above 0, otherwise the remaining count never falls and the loops
    // do not end.
    std::vector<uint32_t> frame(int w, int h, unsigned size, unsigned block, double t) {
        std::vector<uint32_t> out(size_t(w) * h, 0xDEADBEEF);
        // A ramp that restarts every 8000 ms: at 4059 ms it is 4059 * 256 / 8000 = 129.
        p.entries[1].operand = uint8_t((int64_t(t) % 8000) * 256 / 8000);
        // Swings slowly between 0 and 255. At 60000 ms the angle is 3, which gives 254; at the
        // very top 256 would wrap to 0 in the 8-bit operand.
        p.entries[2].operand = uint8_t(int((0.5 - 0.5 * std::cos(0.00005 * t)) * 256));
        size_t at = 0, r = out.size();
        while (r > 0) {
            // A rest shorter than the byte buffer goes out in one run, with no operand step and no
            // toggle.
            if (r < size) {
                emit(out, at, unsigned(r));
                break;
            }
            for (unsigned c = size; c > 0;) {
                unsigned n = c >= block ? block : c;
                emit(out, at, n);
                c -= n;
                r -= n;
                // Only a whole block steps the add operand, while a short one at the end of a
                // chunk still toggles. With a size of 5120 and blocks of 96 that is 53 steps but
                // 54 toggles.
                if (n == block) {
                    p.entries[0].operand++;
                    steps++;
                }
                toggle();
            }
        }
        return out;
    }
};

TEST(Vlogic, InitAndResizeSetTheProgramPaletteAndSizes) {
    vlogic *v = make_vlogic(320, 240);
    EXPECT_EQ(v->program.accumulator, 127);
    EXPECT_EQ(v->program.entries[0].code, 6);
    EXPECT_EQ(v->program.entries[1].code, 3);
    EXPECT_EQ(v->program.entries[1].operand, 153);
    EXPECT_EQ(v->program.entries[2].code, 1);
    EXPECT_EQ(v->program.entries[2].operand, 128);
    EXPECT_EQ(v->palette[0], 0xFFFFFFu);
    EXPECT_EQ(v->palette[255], 0u);
    // Entry i is the grey 255 - i, here 155 or 0x9B.
    EXPECT_EQ(v->palette[100], 0x9B9B9Bu);
    // 320 * 16 bytes, and below it blocks of 320 * 0.25.
    EXPECT_EQ(v->size, 5120u);
    EXPECT_EQ(v->block_length, 80u);
    ASSERT_NE(v->bytes, nullptr);
    for (unsigned i = 0; i < v->size; i++)
        ASSERT_EQ(v->bytes[i], 0);
}

TEST(Vlogic, FramesAgreeWithTheModelPixelForPixel) {
    struct layout {
        int w, h;
        double size_multiplier, block_multiplier;
        int expected_steps, expected_toggles;  // per frame
    } layouts[] = {
        {320, 240, 16.0, 0.25, 960, 960},
        {320, 240, 16.0, 0.3, 15 * 53, 15 * 54},  // blocks of 96: 53 whole ones and one of 32 per chunk
        {37, 11, 16.0, 0.25, 0, 0},               // smaller than the byte buffer: one call
        {100, 100, 7.0, 1.0, 14 * 7, 14 * 7},     // 14 chunks of 700, then 200 in one call
        {64, 4, 1.0, 1.0, 4, 4},
    };
    for (const layout &l : layouts) {
        vlogic *v = make_vlogic(l.w, l.h);
        v->vlogic_set_multiplier(v, 0, l.size_multiplier);
        v->vlogic_set_multiplier(v, 1, l.block_multiplier);
        vlogic_model model;
        for (int frame = 0; frame < 4; frame++) {
            // Frames at 0, 20 and 40 ms, then a jump to 4059 ms so that the time-driven operands
            // change clearly.
            double t = 20.0 * frame + 3999.0 * (frame == 3);
            std::vector<uint32_t> pixels(size_t(l.w) * l.h, 0xDEADBEEF);
            int steps = model.steps, toggles = model.toggles;
            std::vector<uint32_t> expected = model.frame(l.w, l.h, v->size, v->block_length, t);
            v->render(v, pixels.data(), t);
            ASSERT_EQ(pixels, expected) << l.w << "x" << l.h << " frame " << frame;
            EXPECT_EQ(model.steps - steps, l.expected_steps) << l.w << "x" << l.h;
            EXPECT_EQ(model.toggles - toggles, l.expected_toggles) << l.w << "x" << l.h;
            // Compares the whole struct, so entries the program does not use must match the
            // model's zeros too.
            EXPECT_EQ(memcmp(&v->program, &model.p, sizeof(model.p)), 0);
        }
    }
}

TEST(Vlogic, FullFrameStepsTheAddOperandBy192AndKeepsTheCode) {
    vlogic *v = make_vlogic(320, 240);
    std::vector<uint32_t> pixels(320 * 240);
    v->render(v, pixels.data(), 60000.0);  // the AND mask lets most bits through
    // 76800 pixels in blocks of 80 make 960 steps; 961 % 256 is 193, which is 192 above the start
    // value 1. The 960 toggles are even, so the code is back at xor.
    EXPECT_EQ(v->program.entries[0].operand, (1 + 960) % 256);
    EXPECT_EQ(v->program.entries[1].code, byte_program_xor);
    // Not a flat field: the picture has both light and dark pixels.
    int dark = 0;
    for (uint32_t p : pixels)
        dark += (p & 0xFF) < 128;
    // Between 5 and 95 percent of the pixels must be dark.
    EXPECT_GT(dark, 320 * 240 / 20);
    EXPECT_LT(dark, 320 * 240 * 19 / 20);
}

// The lowest bit is set only for a count of 256, so the palette also shows which count the
// callback was given.
uint32_t red_ramp(int index, int count) {
    return uint32_t(index * 256 / count) << 16 | uint32_t(count == 256);
}

TEST(Vlogic, PaletteFunctionsAndMultipliers) {
    vlogic *v = make_vlogic(320, 240);
    v->set_palette(v, nullptr);
    EXPECT_EQ(v->palette[0], 0xFFFFFFu);
    EXPECT_EQ(v->palette[255], 0u);
    v->set_palette(v, red_ramp);
    for (int k = 0; k < 256; k++)
        ASSERT_EQ(v->palette[k], uint32_t(k) << 16 | 1u);

    unsigned char *buffer = v->bytes;
    v->vlogic_set_multiplier(v, 0, 2.0);  // smaller: the same allocation, fewer bytes used
    EXPECT_EQ(v->bytes, buffer);
    EXPECT_EQ(v->size, 640u);
    // 4.0 * 320 would be 1280, more than the 640 bytes in use.
    v->vlogic_set_multiplier(v, 1, 4.0);  // at most the size
    EXPECT_EQ(v->block_length, 640u);
    v->vlogic_set_multiplier(v, 1, 0.1);
    EXPECT_EQ(v->block_length, 32u);
    for (double bad : {-1.0, double(NAN)}) {
        v->vlogic_set_multiplier(v, 0, bad);
        EXPECT_EQ(v->size, 0u);
    }
    // A size of 0 draws nothing.
    std::vector<uint32_t> pixels(320 * 240, 0x123456);
    v->render(v, pixels.data(), 100.0);
    EXPECT_EQ(pixels, std::vector<uint32_t>(320 * 240, 0x123456));
    // Now the buffer has to grow from 5120 to 10240 bytes. The new half must be zero, while the
    // old half may hold anything.
    v->vlogic_set_multiplier(v, 0, 32.0);
    EXPECT_EQ(v->size, 10240u);
    for (unsigned i = 0; i < v->size; i++)
        ASSERT_EQ(v->bytes[i] == 0 || i < 5120, true);

    recording r(&log_category_VESSA_DEMOS_QUILL_VLOGIC);
    unsigned size = v->size, block = v->block_length;
    // Only 0 and 1 are valid. Each other index must leave both sizes alone and log one error.
    for (int index : {2, -1, 100}) {
        v->vlogic_set_multiplier(v, index, 1.0);
        EXPECT_EQ(v->size, size);
        EXPECT_EQ(v->block_length, block);
    }
    ASSERT_EQ(log_records.size(), 3u);
    EXPECT_EQ(log_records[0].priority, LOG_PRIORITY_ERROR);
    EXPECT_EQ(log_records[0].format, "invalid multiplier index");
}

// In a child: with executable memory refused, the picture is the model's.
int refused_memory_run() {
    // The refusal has to come before the vlogic is made, so that it ends up without generated
    // code. The exit codes 3, 4 and 5 tell which step failed.
    if (!refuse_executable_memory())
        return 3;
    vlogic *v = make_vlogic(320, 240);
    if (v->code.code)
        return 4;
    vlogic_model model;
    for (int frame = 0; frame < 3; frame++) {
        std::vector<uint32_t> pixels(320 * 240);
        std::vector<uint32_t> expected = model.frame(320, 240, 5120, 80, 20.0 * frame);
        v->render(v, pixels.data(), 20.0 * frame);
        if (pixels != expected)
            return 5;
    }
    return 0;
}

TEST(Vlogic, RefusedExecutableMemoryDrawsTheSamePictureThroughTheInterpreter) {
    // This style starts the test program afresh for the child, and the refusal stays limited to
    // that process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both must hold: exit code 0, and the error message on the child's standard error.
    EXPECT_EXIT(std::exit(refused_memory_run()), testing::ExitedWithCode(0),
                "ERROR .*no executable memory for the 8-bit CPU");
}

}  // namespace
