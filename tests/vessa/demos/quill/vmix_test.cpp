/*
 * Tests a mixer that shows input A at a mix of 1, input B at 0, and in between combines both by
 * blending or by choosing rows at random. The inputs are stand-alone effects that paint one colour
 * and record their calls, so a test can tell from counters, times and pixels which input was
 * drawn. The fixture makes the mixer and both inputs; a test calls connect to size and wire them,
 * except where an unsized mixer or an absent input is the point.
 */
#include "vessa/demos/quill/vmix.h"

#include "vessa/demos/quill/crt_rand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// An input that fills its picture with one colour and notes its calls.
struct flat_input : video_effect {
    // Set by the test, also between two renders; the fields after it are written by the callbacks
    // below.
    uint32_t colour;
    int renders;
    int resizes;
    double last_time;
};

void flat_render(effect *e, void *pixels, double time) {
    flat_input *f = static_cast<flat_input *>(e);
    uint32_t *p = static_cast<uint32_t *>(pixels);
    for (int i = 0; i < f->width * f->height; i++)
        p[i] = f->colour;
    f->renders++;
    f->last_time = time;
}

void flat_resize(video_effect *e, int width, int height) {
    // The ordinary resize still has to run, since flat_render takes its pixel count from width and
    // height.
    video_effect_resize(e, width, height);
    static_cast<flat_input *>(e)->resizes++;
}

flat_input *flat_new(uint32_t colour) {
    // Zeroed memory starts the counters at 0, and calloc matches the free in TearDown.
    flat_input *f = static_cast<flat_input *>(calloc(1, sizeof(flat_input)));
    video_effect_new(f);
    // Assigned after video_effect_new, so that its setup cannot replace these callbacks.
    f->render = flat_render;
    f->resize = flat_resize;
    f->colour = colour;
    return f;
}

struct mixer_fixture : ::testing::Test {
    static constexpr int width = 8, height = 64;
    vmix *v = nullptr;
    flat_input *a = nullptr, *b = nullptr;
    // Filled with a value no input paints, so that pixels left alone can be recognised.
    std::vector<uint32_t> frame = std::vector<uint32_t>(width * height, 0xDEADBEEFu);
    void SetUp() override {
        v = vmix_new(nullptr);
        ASSERT_NE(v, nullptr);
        v->init(v);
        a = flat_new(0x00FF0000u);
        b = flat_new(0x00000000u);
    }
    void TearDown() override {
        // The mixer goes first because it is connected to the inputs; they must outlive it.
        v->destroy(v);
        router_release(v);
        free(v);
        router_release(a);
        router_release(b);
        free(a);
        free(b);
    }
    void connect() {
        v->resize(v, width, height);
        v->set_input_a(v, a);
        v->set_input_b(v, b);
    }
    void render(double t) { v->render(v, frame.data(), t); }
};

TEST_F(mixer_fixture, starts_showing_a_with_row_dither) {
    EXPECT_EQ(v->mix, 1.0f);
    EXPECT_EQ(v->mix_type, VMIX_ROW_DITHER);
}

TEST_F(mixer_fixture, a_mixer_never_resized_draws_nothing) {
    v->set_input_a(v, a);
    render(100);
    EXPECT_EQ(a->renders, 0);
    EXPECT_EQ(frame[0], 0xDEADBEEFu);
}

TEST_F(mixer_fixture, set_mix_limits_to_zero_and_one) {
    struct row {
        const char *text;
        float mix;
    } rows[] = {{"float:2.0 set-mix", 1.0f}, {"float:-1.0 set-mix", 0.0f}, {"float:0.25 set-mix", 0.25f},
                {"float:1 set-mix", 1.0f},   {"float:0 set-mix", 0.0f}};
    for (const row &r : rows) {
        v->send_text(v, r.text);
        EXPECT_EQ(v->mix, r.mix) << r.text;
    }
    // NaN fails ordinary range comparisons, so it needs its own expectation: it becomes 0.
    v->set_mix(v, NAN);
    EXPECT_EQ(v->mix, 0.0f);
    v->send_text(v, "integer:0 set-mix-type");
    EXPECT_EQ(v->mix_type, VMIX_BLEND);
    // Unlike the mix, the type is stored without a limit; an unknown one has its effect only when
    // rendering.
    v->send_text(v, "integer:7 set-mix-type");
    EXPECT_EQ(v->mix_type, 7);
}

TEST_F(mixer_fixture, ends_of_the_mix_render_one_input_at_its_offset_time) {
    connect();
    // The offset is subtracted from the render time: 100000 - 92000 gives B the time 8000, while A
    // has no offset and gets 100000.
    v->set_offset_b(v, 92000);
    v->set_mix(v, 1.0f);
    render(100000);
    EXPECT_EQ(a->renders, 1);
    EXPECT_EQ(b->renders, 0);
    EXPECT_EQ(a->last_time, 100000);
    EXPECT_EQ(frame[5], 0x00FF0000u);
    v->set_mix(v, 0.0f);
    render(100000);
    EXPECT_EQ(b->renders, 1);
    EXPECT_EQ(b->last_time, 8000);
    EXPECT_EQ(frame[5], 0u);
}

// The weight is mix * 256 and fractions are dropped: 0.5 gives 128, and 255 * 128 / 256 is 127 or
// 0x7F. With 0.25 the weight is 64 and the result 63 or 0x3F. Equal colours come out unchanged.
TEST_F(mixer_fixture, blend_takes_b_towards_a_by_the_mix) {
    connect();
    v->set_mix_type(v, VMIX_BLEND);
    struct row {
        float mix;
        uint32_t a, b, result;
    } rows[] = {
        {0.5f, 0x00FF0000u, 0x00000000u, 0x007F0000u},
        {0.5f, 0x00000000u, 0x00FF00FFu, 0x007F007Fu},
        {0.25f, 0x00FFFFFFu, 0x00000000u, 0x003F3F3Fu},
        {0.75f, 0x00102030u, 0x00102030u, 0x00102030u},
    };
    for (const row &r : rows) {
        a->colour = r.a;
        b->colour = r.b;
        v->set_mix(v, r.mix);
        render(0);
        EXPECT_EQ(frame[17], r.result) << r.mix << " " << std::hex << r.a << " " << r.b;
        EXPECT_EQ(vmix_blend_pixel(r.a, r.b, static_cast<uint32_t>(r.mix * 256)), r.result);
    }
}

TEST_F(mixer_fixture, row_dither_takes_a_row_from_a_by_the_chance_of_the_mix) {
    connect();
    a->colour = 0x00AAAAAAu;
    b->colour = 0x00555555u;
    v->set_mix(v, 0.3f);
    // Seeding again with the same number replays the draws the render used. This works only while
    // the mixer draws once per row, from top to bottom, and the inputs draw nothing.
    crt_srand(7);
    render(0);
    crt_srand(7);
    // A draw above 9830 takes the row from B, any other takes it from A.
    const int d = static_cast<int>(0.3f * 32767);
    int from_a = 0;
    for (int y = 0; y < height; y++) {
        uint32_t expected = d < crt_rand() ? 0x00555555u : 0x00AAAAAAu;
        from_a += expected == 0x00AAAAAAu;
        for (int x = 0; x < width; x++)
            ASSERT_EQ(frame[y * width + x], expected) << x << "," << y;
    }
    // Makes sure that both inputs appear; a frame from one input alone would not test the choice.
    EXPECT_GT(from_a, 0);
    EXPECT_LT(from_a, height);
}

TEST_F(mixer_fixture, an_unknown_mix_type_leaves_the_frame) {
    connect();
    v->set_mix_type(v, 5);
    v->set_mix(v, 0.5f);
    render(0);
    // Both inputs are still rendered into their buffers; only the final mixing step is left out.
    EXPECT_EQ(a->renders, 1);
    EXPECT_EQ(b->renders, 1);
    EXPECT_EQ(frame[3], 0xDEADBEEFu);
}

TEST_F(mixer_fixture, resizing_to_the_same_size_keeps_buffers_and_inputs) {
    connect();
    // Counted after connecting, so that only the resizes below make a difference.
    const int resizes = a->resizes;
    uint32_t *buffer = v->buffer_a;
    v->resize(v, width, height);
    EXPECT_EQ(v->buffer_a, buffer);
    EXPECT_EQ(a->resizes, resizes);
    v->resize(v, 4, 4);
    EXPECT_EQ(a->resizes, resizes + 1);
    EXPECT_EQ(a->width, 4);
}

TEST_F(mixer_fixture, a_missing_input_mixes_its_buffer_as_it_stands) {
    v->resize(v, width, height);
    v->set_input_a(v, a);
    v->set_mix_type(v, VMIX_BLEND);
    v->set_mix(v, 0.5f);
    render(0);
    EXPECT_EQ(frame[0], 0x007F0000u);  // B's buffer: zeros
}

} // namespace
