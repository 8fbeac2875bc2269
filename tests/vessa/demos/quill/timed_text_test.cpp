#include "vessa/demos/quill/timed_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <algorithm>
#include "vessa/demos/quill/display_texts.h"
#include "vessa/library/stream.h"
#include "vessa/library/strings.h"
#include "tests/vessa/demos/quill/text_lines.h"

namespace {

struct ink_box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1, count = 0;
};

struct timed_text_fixture : ::testing::Test {
    static constexpr int width = 320, height = 240;
    static constexpr uint32_t paper = 0x00FFFFFFu;
    timed_text *t = nullptr;
    piece_string text{};
    const char *text_ = nullptr;
    std::vector<uint32_t> pixels = std::vector<uint32_t>(width * height, paper);
    void SetUp() override {
        // No emphasis unless a test asks for one.
        timed_text_emphasis = {-1, 0.0, 0};
        t = timed_text_new(nullptr);
        ASSERT_NE(t, nullptr);
        t->resize(t, width, height);
        file_stream *font = file_stream_open(nullptr, SHOW_FONT, "rb");
        ASSERT_NE(font, nullptr);
        ASSERT_EQ(t->renderer.load_font_from_stream(&t->renderer, &font->base), 1);
        t->renderer.select_font(&t->renderer, 1);
        piece_string_new(&text);
    }
    void TearDown() override {
        t->destroy(t);
        router_release(t);
        free(t);
        text.clear(&text);
    }
    void show(const char *lines, double start, double end) {
        text.set(&text, lines);
        t->set_text(t, &text);
        t->show_next_line(t, start, end);
    }
    // Renders with the emphasis held off (every chance of it spent on a word that is not there).
    ink_box render(double time) {
        std::fill(pixels.begin(), pixels.end(), paper);
        if (timed_text_emphasis.word == -1)
            timed_text_emphasis = {1000, 1e300, 0};
        t->render(t, pixels.data(), time);
        return ink(0, 0, width, height);
    }
    ink_box ink(int x0, int y0, int x1, int y1) const {
        ink_box b;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                if (pixels[y * width + x] != paper) {
                    b.left = std::min(b.left, x);
                    b.right = std::max(b.right, x);
                    b.top = std::min(b.top, y);
                    b.bottom = std::max(b.bottom, y);
                    b.count++;
                }
        return b;
    }
};

TEST_F(timed_text_fixture, alpha_ramps_over_320_ms_at_each_end_in_the_fixed_colour) {
    show("word", 1000, 5000);
    struct row {
        double time;
        uint32_t alpha;
    } rows[] = {{1000, 0}, {1160, 61}, {1320, 122}, {3000, 122}, {4679, 122}, {4840, 61}, {5000, 0}};
    for (const row &r : rows) {
        render(r.time);
        EXPECT_EQ(t->renderer.colour, r.alpha << 24 | 68u << 16 | 66u << 8 | 61u) << r.time;
    }
}

TEST_F(timed_text_fixture, outside_the_window_or_without_a_line_nothing_is_drawn) {
    t->show_next_line(t, 0, 1000);  // before any text
    EXPECT_EQ(render(500).count, 0);
    show("only line", 0, 1000);
    EXPECT_EQ(render(-1).count, 0);
    EXPECT_EQ(render(1001).count, 0);
    EXPECT_GT(render(500).count, 0);
    t->show_next_line(t, 0, 1000);  // after the last line
    EXPECT_EQ(render(500).count, 0);
}

TEST_F(timed_text_fixture, the_first_word_sits_at_24_on_baseline_37_in_a_double_stroke) {
    show("H", 0, 10000);
    ink_box b = render(5000);
    ASSERT_GT(b.count, 0);
    // FreeType's box of the glyph at 24 pixels, the second stroke 3 pixels further right.
    FT_Face face = t->renderer.faces[0];
    FT_Set_Pixel_Sizes(face, 0, 24);
    FT_Load_Char(face, 'H', FT_LOAD_DEFAULT);
    FT_BBox box;
    FT_Outline_Get_CBox(&face->glyph->outline, &box);
    EXPECT_EQ(b.left, 24 + static_cast<int>(box.xMin >> 6));
    EXPECT_EQ(b.right, 24 + 3 + static_cast<int>((box.xMax + 63) >> 6) - 1);
    EXPECT_EQ(b.bottom, 37);  // the H stands on the baseline
    EXPECT_EQ(b.top, 37 - static_cast<int>((box.yMax + 63) >> 6) + 1);
    // the darkest ink is where both strokes cover a pixel fully: the colour at alpha 122 blended
    // twice over white
    int darkest_blue = 255;
    for (uint32_t p : pixels)
        darkest_blue = std::min(darkest_blue, static_cast<int>(p & 0xFF));
    const int a = (122 * 256 * 255) >> 16;
    const int once = 255 + ((61 - 255) * a >> 8);
    EXPECT_EQ(darkest_blue, once + ((61 - once) * a >> 8));
}

TEST_F(timed_text_fixture, long_lines_wrap_at_the_right_margin) {
    // Every word begins with the same letter, so every line's ink begins at the same column.
    show("oak oar odd ode off oil old one opt orb ore our out owl own", 0, 10000);
    render(5000);
    ink_box first_line = ink(0, 0, width, 38);
    ink_box second_line = ink(0, 39, width, 52);
    EXPECT_GT(first_line.count, 0);
    EXPECT_GT(second_line.count, 0);  // the next baseline is 37 + 13 = 50
    EXPECT_EQ(second_line.left, first_line.left);
}

TEST_F(timed_text_fixture, marks_are_drawn_as_written) {
    show("seer", 0, 10000);
    ink_box plain = render(5000);
    show("|seer|", 0, 10000);
    ink_box marked = render(5000);
    EXPECT_GT(marked.count, plain.count);
    EXPECT_GT(marked.right - marked.left, plain.right - plain.left);
    EXPECT_LT(marked.top, plain.top);  // the bar is taller than the letters
}

TEST_F(timed_text_fixture, an_emphasised_word_starts_large_and_is_back_after_100_ms) {
    show("H", 0, 10000);
    ink_box normal = render(5000);
    timed_text_emphasis = {0, 5000, 72};
    // widths without the second stroke's 3 pixels; a large word reaches above the picture
    const int normal_width = normal.right - normal.left - 3;
    ink_box large = render(5000);
    EXPECT_NEAR(large.right - large.left - 3, 3 * normal_width, 4);
    EXPECT_EQ(large.top, 0);
    ink_box smaller = render(5050);  // halfway: 24 + 48 x 0.5
    EXPECT_NEAR(smaller.right - smaller.left - 3, 2 * normal_width, 4);
    ink_box back = render(5100);
    EXPECT_EQ(back.top, normal.top);
    EXPECT_EQ(back.bottom, normal.bottom);
    EXPECT_EQ(timed_text_emphasis.word, -1);  // ended by the frame at 5100
}

TEST_F(timed_text_fixture, an_emphasis_past_the_last_word_is_cleared) {
    show("a b", 0, 10000);
    timed_text_emphasis = {5, 0, 30};
    std::fill(pixels.begin(), pixels.end(), paper);
    t->render(t, pixels.data(), 500);
    EXPECT_EQ(timed_text_emphasis.word, -1);
}

// Every line of the show's texts but the first (fixed by the show, and long) stays on the
// first baseline and inside the picture.
TEST_F(timed_text_fixture, each_line_of_the_show_texts_fits_on_one_line) {
    for (const char *text : {display_text_english, display_text_french}) {
        std::vector<std::string> lines = lines_of(text);
        for (size_t i = 1; i < lines.size(); i++) {
            if (lines[i].empty())
                continue;
            show(lines[i].c_str(), 0, 10000);
            ink_box b = render(5000);
            EXPECT_EQ(t->renderer.pen_y, 37) << lines[i];
            EXPECT_LT(b.bottom, 50) << lines[i];
            EXPECT_LT(b.right, width - 8) << lines[i];
        }
    }
}

// The windows the video timeline gives from 120 s on, one every 10 s: the 24 lines fill
// those from 120 s to 350 s, one each, and the windows after them stay empty.
TEST_F(timed_text_fixture, the_show_texts_are_read_to_360_s) {
    for (const char *text : {display_text_english, display_text_french}) {
        text_ = text;
        this->text.set(&this->text, text_);
        t->set_text(t, &this->text);
        std::vector<double> inked;
        for (double start = 120000; start < 380000; start += 10000) {
            t->show_next_line(t, start, start + 10000);
            if (render(start + 5000).count > 0)
                inked.push_back(start);
        }
        ASSERT_EQ(inked.size(), 24u);
        EXPECT_EQ(inked.front(), 120000.0);
        EXPECT_EQ(inked.back(), 350000.0);
    }
}

} // namespace
