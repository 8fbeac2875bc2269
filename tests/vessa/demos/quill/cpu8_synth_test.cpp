/*
 * Compares a small synthesizer, which runs an eight-entry byte program once per sample and filters
 * the result, with synth_model, a plain version built on the interpreter and doubles. Both carry
 * the accumulator, the sample counter and the filter state from one block to the next, so they
 * must be given the same blocks in the same order. The operands that follow show time are set once
 * per block, while the operation switch and the adder step happen between samples. The remaining
 * tests cover the fallback without executable memory and the filter by itself.
 */
#include "vessa/demos/quill/cpu8_synth.h"
#include "vessa/demos/quill/sv_filter.h"

#include "tests/support/refuse_executable_memory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

cpu8_synth *make_synth(int rate = 44100, int frames = 512) {
    cpu8_synth *s = cpu8_synth_new(nullptr);
    EXPECT_EQ(s->init(s), 1);
    s->set_area_parameters(s, rate, frames, 2);
    return s;
}

// The synthesizer written out from its laws, on the interpreter and plain doubles.
struct synth_model {
    byte_program p{};
    uint32_t counter = 0;
    double f, q, state[8] = {};
    int rate;

    explicit synth_model(int rate) : rate(rate) {
        p.accumulator = 127;
        // Codes 6, 3 and 1 are add, xor and and, as the init test checks by name. The program
        // applies the entries in this order.
        p.entries[0] = {6, 1, {}};
        p.entries[1] = {3, 153, {}};
        p.entries[2] = {1, 128, {}};
        f = 2 * std::sin(M_PI * 8000.0 / rate);
        q = 0.22;
    }
    // The order of the updates matters: st[0] uses the previous st[2], st[1] uses the new st[0]
    // but still the previous st[2], and st[2] then uses the new st[1]. The output is st[0].
    static double filter(double f, double q, double *st, double in) {
        st[0] += f * st[2];
        st[1] = q * in - st[0] - q * st[2];
        st[2] += f * st[1];
        st[3] = st[1] + st[0];
        return st[0];
    }
    void render(std::vector<float> &out, int first, int frames, double t, bool filtered = true) {
        // Periods are whole samples: 44100 / 363 = 121.5 gives 121 and 44100 / 2909 = 15.2 gives
        // 15. The lower limit of 1 keeps the modulo below from dividing by zero at low rates.
        int switch_period = std::max(1, int(rate / 363.0 + 1e-9));
        int step_period = std::max(1, int(rate / 2909.0 + 1e-9));
        p.entries[1].operand = uint8_t((int64_t(t) % 8000) * 256 / 8000);
        p.entries[2].operand = uint8_t(int((0.5 - 0.5 * std::cos(0.00005 * t)) * 256));
        for (int i = first; i < first + frames; i++) {
            byte_program_pass(&p);
            // An accumulator of 127 is silence and 0 is -1; 255 gives 128 / 127, slightly above 1.
            float s = float(int(p.accumulator) - 127) * (1.0f / 127.0f);
            out[2 * i] = filtered ? float(filter(f, q, state, s)) : s;
            // Both channels get the same input, but the right one keeps its own state in the upper
            // four values.
            out[2 * i + 1] = filtered ? float(filter(f, q, state + 4, s)) : s;
            // Switching and stepping come after the sample is written and before the counter moves
            // on. At counter 0 both conditions hold, so the first sample alone uses the initial
            // xor and an adder of 1.
            if (counter % switch_period == 0)
                p.entries[1].code = p.entries[1].code == 3 ? 1 : 3;
            if (counter % step_period == 0)
                p.entries[0].operand++;
            counter++;
        }
    }
};

TEST(Cpu8Synth, InitPreparesTheProgramAndBothVersions) {
    cpu8_synth *s = make_synth();
    const byte_program &p = s->program;
    EXPECT_EQ(p.accumulator, 127);
    EXPECT_EQ(p.entries[0].code, byte_program_add);
    EXPECT_EQ(p.entries[0].operand, 1);
    EXPECT_EQ(p.entries[1].code, byte_program_xor);
    EXPECT_EQ(p.entries[1].operand, 153);
    EXPECT_EQ(p.entries[2].code, byte_program_and);
    EXPECT_EQ(p.entries[2].operand, 128);
    for (int i = 3; i < 8; i++)
        EXPECT_EQ(p.entries[i].code, 0);
    ASSERT_NE(s->current, nullptr);
    // The program starts with xor in entry 1, so the xor version has to be the one selected.
    EXPECT_EQ(reinterpret_cast<void *>(s->current), s->code_xor.code);
    EXPECT_NE(s->code_and.code, s->code_xor.code);
    EXPECT_EQ(s->filter.f, 2 * std::sin(M_PI * 8000.0 / 44100));
    EXPECT_EQ(s->filter.q, 0.22);
    EXPECT_EQ(s->filter.sample_rate, 44100);
    EXPECT_EQ(s->filter.channels, 2);
}

TEST(Cpu8Synth, FirstFrameRunsTheXorVersionThenSwitchesAndSteps) {
    cpu8_synth *s = make_synth();
    s->filter.set_mode(&s->filter, 1);  // hear the accumulator itself
    std::vector<float> out(2 * 4, 5.0f);
    audio_buffer b{out.data(), 0, 1};
    // At time 0 both timed operands are 0, so the accumulator goes 127 + 1 = 128, xor 0 = 128, and
    // 0 = 0, which plays as -127 / 127 = -1.
    s->render(s, &b, 0.0);
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(out[1], -1.0f);
    EXPECT_EQ(out[2], 5.0f);  // outside the region
    EXPECT_EQ(s->program.entries[1].operand, 0);
    EXPECT_EQ(s->program.entries[2].operand, 0);
    EXPECT_EQ(s->program.entries[1].code, byte_program_and);
    EXPECT_EQ(reinterpret_cast<void *>(s->current), s->code_and.code);
    EXPECT_EQ(s->program.entries[0].operand, 2);
    EXPECT_EQ(s->sample_counter, 1u);
    EXPECT_EQ(s->switch_period, 121);
    EXPECT_EQ(s->step_period, 15);
}

TEST(Cpu8Synth, PeriodsBelowOneSampleAreOne) {
    struct periods {
        int rate, switch_period, step_period;
    } cases[] = {{44100, 121, 15}, {48000, 132, 16}, {2909, 8, 1}, {2908, 8, 1}, {2000, 5, 1}, {362, 1, 1}, {1, 1, 1}};
    // At 2908 Hz the step would be 2908 / 2909 of a sample and truncate to 0; at 362 Hz the same
    // happens to the switch period.
    for (const periods &c : cases) {
        cpu8_synth *s = make_synth(c.rate, 16);
        std::vector<float> out(2 * 16);
        audio_buffer b{out.data(), 0, 16};
        s->render(s, &b, 0.0);
        EXPECT_EQ(s->switch_period, c.switch_period) << c.rate;
        EXPECT_EQ(s->step_period, c.step_period) << c.rate;
    }
}

TEST(Cpu8Synth, OperandLawsOfShowTime) {
    struct law {
        // The time is cut to whole milliseconds before scaling: 31.25 gives 31 * 256 / 8000 =
        // 0.99, so 0, and 32 gives 1.02, so 1. The ramp restarts at 8000, and -1 yields the same
        // 255 as 7999.
        double t;
        uint8_t ramp;
    } ramps[] = {{0, 0}, {31.25, 0}, {32, 1}, {4000, 128}, {7999, 255}, {8000, 0}, {12000.9, 128}, {-1, 255}, {NAN, 0}};
    for (const law &l : ramps)
        EXPECT_EQ(cpu8_ramp_operand(l.t), l.ramp) << l.t;
    // (1 - cos(t / 20000)) / 2 x 256: cos 1 = 0.5403 gives 58.84, cos 2.5 = -0.8011 gives 230.55,
    // cos 5 = 0.2837 gives 91.69; the top of the breath (t = 20000 pi) is 256, whose low byte is 0.
    struct law_of_breath {
        double t;
        uint8_t mask;
    } breaths[] = {{0, 0},           {1000, 0},         {20000, 58},         {31415.9, 127},  {31415.93, 128},
                   {50000, 230},     {62831.85, 255},   {M_PI / 0.00005, 0}, {100000, 91},    {125663.7, 0},
                   {379999, 1}};
    for (const law_of_breath &b : breaths)
        EXPECT_EQ(cpu8_breath_operand(b.t), b.mask) << b.t;
}

TEST(Cpu8Synth, BlocksAgreeWithTheModelSampleForSample) {
    struct run {
        int rate;
        bool filtered;
    } runs[] = {{44100, true}, {44100, false}, {48000, true}, {22050, true}, {2000, true}, {100, false}};
    for (const run &r : runs) {
        cpu8_synth *s = make_synth(r.rate, 1764);
        if (!r.filtered)
            s->filter.set_mode(&s->filter, 1);
        synth_model model(r.rate);
        std::vector<float> out(2 * 2000), expected(2 * 2000);
        double t = 0.0;
        int sizes[] = {1764, 1, 17, 1000, 1764, 333, 1764};
        for (int block = 0; block < 60; block++) {
            // Uneven sizes let the switches and steps fall at different places in a block, and the
            // shifting start checks the region offset. The furthest end is 100 + 1764 frames,
            // inside the 2000 allocated.
            int frames = sizes[block % 7], first = block % 3 * 50;
            audio_buffer b{out.data(), first, frames};
            s->render(s, &b, t);
            model.render(expected, first, frames, t, r.filtered);
            // Bit for bit: a filter tuned above its rate's range runs away to NaN in both.
            for (int i = 2 * first; i < 2 * (first + frames); i++)
                ASSERT_EQ(memcmp(&out[i], &expected[i], sizeof(float)), 0)
                    << "rate " << r.rate << " block " << block << " sample " << i << ": " << out[i] << " "
                    << expected[i];
            t += 1000.0 * frames / r.rate + 97.0;
        }
        EXPECT_EQ(memcmp(&s->program, &model.p, sizeof(model.p)), 0);
        // The two factors are 1 / 363 and 1 / 2909, the same laws as in the model.
        EXPECT_EQ(s->switch_period, std::max(1, int(r.rate * 0.0027548209366391185))) << r.rate;
        EXPECT_EQ(s->step_period, std::max(1, int(r.rate * 0.00034376074252320387))) << r.rate;
    }
}

// In a child: with executable memory refused, the synthesizer plays the model's samples.
int refused_memory_run() {
    // Refusal must come before make_synth, which would otherwise obtain its code memory. The exit
    // codes tell the failures apart: 3 refusal not available, 4 memory still granted, 5 a
    // generated version was selected, 6 samples differ.
    if (!refuse_executable_memory())
        return 3;
    code_buffer probe;
    if (code_buffer_init(&probe, code_buffer_size))
        return 4;
    cpu8_synth *s = make_synth();
    if (s->current)
        return 5;
    synth_model model(44100);
    std::vector<float> out(2 * 1764), expected(2 * 1764);
    for (int block = 0; block < 20; block++) {
        audio_buffer b{out.data(), 0, 1764};
        s->render(s, &b, block * 40.0);
        model.render(expected, 0, 1764, block * 40.0);
        if (out != expected)
            return 6;
    }
    return 0;
}

TEST(Cpu8Synth, RefusedExecutableMemoryFallsBackToTheInterpreter) {
    // The threadsafe style runs the test program again for the child, so the refusal does not
    // touch the other tests in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(refused_memory_run()), testing::ExitedWithCode(0),
                "ERROR .*no executable memory for the 8-bit CPU");
}

struct Filter : testing::Test {
    sv_filter *f = sv_filter_new(nullptr);
    void SetUp() override {
        ASSERT_EQ(f->init(f), 1);
        f->set_area_parameters(f, 44100, 64, 2);
    }
};

TEST_F(Filter, InitAndSettingsClampTheirValues) {
    EXPECT_EQ(f->f, 2.0);
    EXPECT_EQ(f->q, 0.5);
    for (double v : f->state)
        EXPECT_EQ(v, 0.0);
    struct q_case {
        double in, q;
    } qs[] = {{5, 1}, {1, 1}, {0.22, 0.22}, {0, 0}, {-1, 0.001}, {NAN, 0.001}, {-INFINITY, 0.001}, {INFINITY, 1}};
    for (const q_case &c : qs) {
        f->set_q(f, c.in);
        EXPECT_EQ(f->q, c.q) << c.in;
    }
    struct f_case {
        double hz, f;
    } fs[] = {{-100, 0}, {NAN, 0}, {0, 0}, {8000, 2 * std::sin(M_PI * 8000 / 44100)}, {22050, 2.0}};
    for (const f_case &c : fs) {
        f->set_filter_frequency(f, c.hz);
        EXPECT_DOUBLE_EQ(f->f, c.f) << c.hz;
    }
    // No rate, no coefficient.
    sv_filter *bare = sv_filter_new(nullptr);
    bare->init(bare);
    bare->set_filter_frequency(bare, 1000);
    EXPECT_EQ(bare->f, 0.0);
}

TEST_F(Filter, ChannelsRunTheirOwnStateInPlace) {
    f->set_filter_frequency(f, 3000);
    f->set_q(f, 0.3);
    std::vector<float> in(2 * 64), out;
    for (int i = 0; i < 64; i++) {
        in[2 * i] = float(std::sin(i * 0.3));
        in[2 * i + 1] = i % 7 == 0 ? 1.0f : -0.25f;
    }
    out = in;
    audio_buffer b{out.data(), 0, 64};
    f->render(f, &b, 0.0);
    double st[8] = {};
    for (int i = 0; i < 64; i++) {
        // The expectation takes f and q from the object, so this checks the recurrence and the
        // channel split, not the coefficients. The input needs its own copy because render
        // overwrites the buffer.
        EXPECT_EQ(out[2 * i], float(synth_model::filter(f->f, f->q, st, in[2 * i]))) << i;
        EXPECT_EQ(out[2 * i + 1], float(synth_model::filter(f->f, f->q, st + 4, in[2 * i + 1]))) << i;
    }
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(f->state[i], st[i]);
}

TEST_F(Filter, ZeroCoefficientHoldsItsLowState) {
    f->set_filter_frequency(f, -1);
    std::vector<float> out(2 * 64, 0.9f);
    audio_buffer b{out.data(), 0, 64};
    f->render(f, &b, 0.0);
    for (float v : out)
        EXPECT_EQ(v, 0.0f);
    // With f at 0, st[0] gains nothing from st[2], so the output stays at whatever was put there,
    // whatever the input is.
    f->state[0] = 0.5;
    f->state[4] = -0.25;
    std::fill(out.begin(), out.end(), 0.9f);
    f->render(f, &b, 0.0);
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(out[2 * i], 0.5f);
        EXPECT_EQ(out[2 * i + 1], -0.25f);
    }
}

}  // namespace
