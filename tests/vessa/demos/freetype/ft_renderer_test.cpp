/*
 * Drives the FreeType text renderer into small in-memory pictures and checks the resulting pixels,
 * pen positions and stream ownership. Most tests share a fixture that sets up a renderer and
 * releases it afterwards, and they wrap a pixel buffer in an image view for the drawing calls.
 * Text needs a face loaded from a stream, then a face selection, a pixel size, a colour and a pen
 * position before drawing; plain outlines need only the colour and the pen. Drawing text moves the
 * pen, so tests that compare two drawings set it again in between. The last test takes its font
 * from a data archive instead of a plain file.
 */
#include "vessa/demos/freetype/ft_renderer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/log_recorder.h"
#include "vessa/demos/freetype/vector_outline.h"
#include "vessa/demos/lib/url_open.h"
#include "vessa/demos/quill/image.h"
#include "vessa/library/stream.h"
#include "vessa/library/strings.h"

namespace {

// Hands back the stream embedded in a heap-allocated file stream. Passing it to the renderer
// passes ownership too, except when the renderer refuses it because sixteen faces are open. A
// failed open records a test failure and yields null.
stream *open_font() {
    file_stream *f = file_stream_open(nullptr, SHOW_FONT, "rb");
    EXPECT_NE(f, nullptr) << SHOW_FONT;
    return f ? &f->base : nullptr;
}

// A pixel buffer with an image view on top of it, rows stored one after another without gaps. The
// view holds a raw pointer into the vector, so resizing the pixels would leave it dangling, and a
// copied picture would still draw into the original.
struct picture {
    int width, height;
    std::vector<uint32_t> pixels;
    image view;
    picture(int w, int h, uint32_t fill = 0) : width(w), height(h), pixels(static_cast<size_t>(w) * h, fill) {
        view = {pixels.data(), w, h, w};
    }
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    // Counts pixels that differ from the given fill, so ink that happens to have exactly the
    // fill's value goes uncounted.
    int changed(uint32_t fill) const {
        int n = 0;
        for (uint32_t p : pixels)
            n += p != fill;
        return n;
    }
};

// TearDown also runs after a test that has already called release itself, so releasing the same
// renderer twice has to work.
struct renderer_fixture : ::testing::Test {
    ft_renderer r{};
    void SetUp() override { ASSERT_NE(ft_renderer_init(&r), nullptr); }
    void TearDown() override { r.release(&r); }
};

// An axis-aligned rectangle in outline coordinates (y up), from (x0, y0) to (x1, y1).
void rectangle(vector_outline *o, float x0, float y0, float x1, float y1) {
    // The object's function pointers must be set before init can be called through them. The last
    // side is left out because FreeType closes a contour back to its first point. The caller ends
    // with done.
    vector_outline_new(o);
    o->init(o);
    o->move_to(o, {x0, y0})->line_to(o, {x1, y0})->line_to(o, {x1, y1})->line_to(o, {x0, y1});
}

TEST_F(renderer_fixture, sixteen_faces_open_and_a_seventeenth_is_refused) {
    // Face numbers start at 1, which leaves 0 free to mean that the stream was refused.
    for (int i = 1; i <= 16; i++)
        ASSERT_EQ(r.load_font_from_stream(&r, open_font()), i);
    // A refusal for lack of room leaves the stream with the caller. Closing it does not free the
    // struct itself, hence the separate free.
    stream *extra = open_font();
    EXPECT_EQ(r.load_font_from_stream(&r, extra), 0);
    EXPECT_EQ(r.face_count, 16);
    extra->stream_close(extra);  // still ours
    free(extra);
    EXPECT_EQ(r.load_font_from_stream(&r, nullptr), 0);
}

TEST_F(renderer_fixture, select_font_limits_to_the_faces_open) {
    // With no face open there is nothing to limit to, and the current face stays 0.
    r.select_font(&r, 3);
    EXPECT_EQ(r.current_face, 0);
    ASSERT_EQ(r.load_font_from_stream(&r, open_font()), 1);
    ASSERT_EQ(r.load_font_from_stream(&r, open_font()), 2);
    struct row {
        int n, current;
    } rows[] = {{1, 1}, {0, 1}, {5, 2}, {0, 2}, {-1, 2}, {1, 1}};
    // The rows depend on their order, each starting from the selection before it. Number 5 is cut
    // to 2, the last open face. The 0 and -1 after it leave 2 selected, which shows that low
    // numbers are ignored and not raised to 1.
    for (const row &x : rows) {
        r.select_font(&r, x.n);
        EXPECT_EQ(r.current_face, x.current) << x.n;
    }
    r.release(&r);
    EXPECT_EQ(r.face_count, 0);
    EXPECT_EQ(r.current_face, 0);
}

TEST_F(renderer_fixture, a_stream_that_is_no_font_is_refused_and_freed_by_freetype) {
    recording log(&log_category_VESSA_DEMOS_FREETYPE_FT_RENDERER);
    struct row {
        const char *name;
        std::vector<unsigned char> bytes;
    } rows[] = {
        {"garbage", std::vector<unsigned char>(300, 0x5A)},
        {"empty", {}},
        {"truetype signature only", {0, 1, 0, 0, 0, 4, 0, 0}},
    };
    for (const row &x : rows) {
        // The leak checker of the sanitizer build sees whether the stream and its block are freed.
        unsigned char *copy = static_cast<unsigned char *>(malloc(x.bytes.size() + 1));
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes. The extra byte in the allocation likewise avoids a zero-sized malloc.
        if (!x.bytes.empty())
            memcpy(copy, x.bytes.data(), x.bytes.size());
        // No buffer is passed in, so the stream brings its own block, filled through data below.
        mem_stream *m = mem_stream_open(nullptr, nullptr, static_cast<int64_t>(x.bytes.size()), "r");
        ASSERT_NE(m, nullptr);
        if (!x.bytes.empty())
            memcpy(m->data, copy, x.bytes.size());
        free(copy);
        // Nothing is closed or freed after this call: unlike the refusal of a seventeenth face, a
        // failed open has already consumed the stream.
        EXPECT_EQ(r.load_font_from_stream(&r, &m->base), 0) << x.name;
    }
    EXPECT_EQ(r.face_count, 0);
    // One record per refused stream; the count is asserted first because the next lines index into
    // the records.
    ASSERT_EQ(log_records.size(), 3u);
    EXPECT_EQ(log_records[0].format, "couldn't open face.");
    EXPECT_EQ(log_records[0].priority, LOG_PRIORITY_ERROR);
}

TEST_F(renderer_fixture, a_face_from_memory_draws_like_one_from_a_file) {
    stream *file = open_font();
    ASSERT_NE(file, nullptr);
    // The position at the end of the file is its size; the second seek rewinds so that the read
    // gets the whole font.
    file->stream_seek(file, 0, 2);
    int64_t size = file->stream_tell(file);
    file->stream_seek(file, 0, 0);
    mem_stream *m = mem_stream_open(nullptr, nullptr, size, "r");
    ASSERT_EQ(file->stream_read(m->data, 1, static_cast<unsigned>(size), file), size);
    // This stream only supplied the bytes and never went to the renderer, so it is closed and
    // freed here.
    file->stream_close(file);
    free(file);
    ASSERT_EQ(r.load_font_from_stream(&r, &m->base), 1);
    ASSERT_EQ(r.load_font_from_stream(&r, open_font()), 2);
    picture a(80, 40), b(80, 40);
    // Every setting is repeated for each face because draw_text moves the pen; without the reset
    // the second word would start where the first one ended.
    for (int face : {1, 2}) {
        r.select_font(&r, face);
        r.pixel_size = 24;
        r.colour = 0xFFFFFFFFu;
        r.pen_x = 4;
        r.pen_y = 30;
        r.draw_text(&r, face == 1 ? &a.view : &b.view, "Quill");
    }
    // Guards the comparison below, which two blank pictures would also pass.
    EXPECT_GT(a.changed(0), 100);
    EXPECT_EQ(a.pixels, b.pixels);
}

TEST_F(renderer_fixture, a_rectangle_fills_exactly_its_pixels_blended_by_alpha_times_coverage) {
    vector_outline o{};
    rectangle(&o, 0, 0, 10, 6);
    picture p(32, 24, 0x00204060u);
    r.pen_x = 5;
    r.pen_y = 15;
    r.colour = 0xFFFF0080u;
    EXPECT_EQ(r.draw_outline(&r, &p.view, &o.outline), 0);
    // Outline rows y = 0..5 are picture rows 15 down to 10; columns 5..14.
    const uint32_t inside = ft_blend_pixel(0x00204060u, 0xFFFF0080u, 254);
    // Worked by channel: red is (255 x 254 + 32 x 2) / 256 = 253, or FD, and blue is (128 x 254 +
    // 96 x 2) / 256 = 127, or 7F, both rounded down. Green keeps only 64 x 2 / 256, which rounds
    // down to 0.
    EXPECT_EQ(inside, 0xFDFD007Fu);  // a = 254 of 256 leaves a remainder of the pixel
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 32; x++) {
            bool in = x >= 5 && x < 15 && y >= 10 && y < 16;
            EXPECT_EQ(p.at(x, y), in ? inside : 0x00204060u) << x << "," << y;
        }
    o.done(&o);
}

TEST_F(renderer_fixture, half_coverage_and_alpha_scale_the_blend) {
    struct row {
        uint32_t colour;
        float x0;  // the rectangle's left edge: a half pixel gives coverage of about half
        uint32_t a_at_edge_max;
    } rows[] = {{0x80FFFFFFu, 0.0f, 127}, {0xFFFFFFFFu, 0.5f, 128}};
    // The first row halves the alpha under full coverage, the second halves the coverage under
    // full alpha, and both should end near the same blend factor.
    for (const row &x : rows) {
        vector_outline o{};
        rectangle(&o, x.x0, 0, 4, 1);
        picture p(8, 4, 0);
        r.pen_x = 1;
        r.pen_y = 2;
        r.colour = x.colour;
        r.draw_outline(&r, &p.view, &o.outline);
        // With the pen at (1, 2), the outline's lowest left pixel lands on column 1, row 2.
        uint32_t edge = p.at(1, 2) & 0xFF;  // blue over black: the blend factor itself
        EXPECT_LE(edge, x.a_at_edge_max);
        // The slack of 6 allows for rounding in coverage and blending: the accepted ranges are 121
        // to 127 and 122 to 128.
        EXPECT_GE(edge, x.a_at_edge_max - 6);
        o.done(&o);
    }
}

TEST_F(renderer_fixture, alpha_zero_draws_nothing) {
    vector_outline o{};
    rectangle(&o, 0, 0, 20, 20);
    picture p(24, 24, 0x00123456u);
    // The square covers columns 2 to 21 and rows 3 to 22, wholly inside the picture, so an
    // unchanged picture is due to the alpha and not to clipping.
    r.pen_x = 2;
    r.pen_y = 22;
    r.colour = 0x00FFFFFFu;
    r.draw_outline(&r, &p.view, &o.outline);
    EXPECT_EQ(p.changed(0x00123456u), 0);
    o.done(&o);
}

// A 20 x 20 square with the pen at (x, y) spans columns x to x + 19 and rows y - 19 to y. For the
// pen at (-10, 10) that is columns -10 to 9 and rows -9 to 10, of which 10 x 11 pixels are inside.
TEST_F(renderer_fixture, outlines_beyond_every_edge_are_cut_to_the_picture) {
    struct row {
        int pen_x, pen_y;
        int covered;  // pixels of the 20 x 20 square inside the 16 x 12 picture
    } rows[] = {
        {-10, 10, 10 * 11},  // left: columns 0..9, rows 0..10
        {6, 10, 10 * 11},    // right: columns 6..15
        {0, 31, 0},          // below the picture
        {-2, 25, 16 * 6},    // rows 6..11: the square's top
        {-100, 5, 0},
        {INT_MAX - 8, 5, 0},
        {INT_MIN + 8, INT_MIN + 8, 0},
        {-2, 19, 16 * 12},   // covers everything, the top row and last column included
    };
    for (const row &x : rows) {
        vector_outline o{};
        rectangle(&o, 0, 0, 20, 20);
        picture p(16, 12, 0);
        // The pens near INT_MAX and INT_MIN put an edge of the square beyond the range of int; an
        // edge that wrapped around could show up as stray pixels.
        r.pen_x = x.pen_x;
        r.pen_y = x.pen_y;
        r.colour = 0xFFFFFFFFu;
        r.draw_outline(&r, &p.view, &o.outline);
        EXPECT_EQ(p.changed(0), x.covered) << x.pen_x << "," << x.pen_y;
        o.done(&o);
    }
}

TEST_F(renderer_fixture, strings_advance_the_pen_by_each_glyph_and_clip_at_the_left) {
    ASSERT_EQ(r.load_font_from_stream(&r, open_font()), 1);
    r.select_font(&r, 1);
    r.pixel_size = 20;
    r.colour = 0xFFFFFFFFu;
    // The advances FreeType gives for the same face and size.
    FT_Face face = r.faces[0];
    FT_Set_Pixel_Sizes(face, 0, 20);
    int advance = 0;
    for (const char *c = "Wide"; *c; c++) {
        FT_Load_Char(face, static_cast<unsigned char>(*c), FT_LOAD_DEFAULT);
        // FreeType gives advances in 64ths of a pixel, so 640 means 10. Each is cut to whole
        // pixels before it is added, since the pen moves by whole pixels per glyph.
        advance += static_cast<int>(face->glyph->advance.x >> 6);
    }
    picture whole(120, 30), clipped(120, 30);
    r.pen_x = 30;
    r.pen_y = 22;
    r.draw_text(&r, &whole.view, "Wide");
    EXPECT_EQ(r.pen_x, 30 + advance);
    EXPECT_EQ(r.pen_y, 22);
    // The pen starts at -15, left of the picture, so the first glyph pixels have negative columns
    // and must be dropped while the rest is still drawn.
    r.pen_x = 30 - 45;
    r.draw_text(&r, &clipped.view, "Wide");
    // The clipped copy is the whole one moved 45 pixels left, nothing wrapped to the right.
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 120; x++) {
            uint32_t expected = x + 45 < 120 ? whole.at(x + 45, y) : 0u;
            ASSERT_EQ(clipped.at(x, y), expected) << x << "," << y;
        }
    EXPECT_GT(clipped.changed(0), 0);
}

// Glyphs are kept per face and size: a long-lived renderer that has gone through many sizes
// (more than it keeps) and two faces draws every string as a new renderer does.
TEST_F(renderer_fixture, kept_glyphs_draw_as_freshly_loaded_ones_across_sizes_and_faces) {
    ASSERT_EQ(r.load_font_from_stream(&r, open_font()), 1);
    ASSERT_EQ(r.load_font_from_stream(&r, open_font()), 2);
    r.colour = 0xC0443F3Au;
    struct step {
        int face, size;
        const char *text;
    } steps[] = {{1, 24, "Wavy seer"}, {1, 24, "seer Wavy"}, {2, 30, "Wavy"},  {1, 30, "\xEAtre voyant"},
                 {1, 25, "a"},        {1, 26, "b"},          {1, 27, "c"},    {1, 28, "d"},
                 {1, 29, "e"},        {1, 31, "f"},          {1, 32, "g"},    {1, 33, "h"},
                 {1, 24, "Wavy seer"}, {2, 30, "yvaW"},      {1, 72, "that"}, {1, 24, "\xEAtre"}};
    // The steps come back to earlier pairs of face and size after others have been used, as with
    // face 1 at 24, so both kept and reloaded glyphs are compared. The fresh renderer opens just
    // enough faces for the step's face number to exist.
    for (const step &s : steps) {
        ft_renderer fresh{};
        ASSERT_NE(ft_renderer_init(&fresh), nullptr);
        for (int i = 0; i < s.face; i++)
            ASSERT_EQ(fresh.load_font_from_stream(&fresh, open_font()), i + 1);
        picture kept(200, 90, 0xFFE0E0E0u), loaded(200, 90, 0xFFE0E0E0u);
        for (ft_renderer *x : {&r, &fresh}) {
            x->select_font(x, s.face);
            x->pixel_size = s.size;
            x->colour = r.colour;
            x->pen_x = 4;
            x->pen_y = 70;
            x->draw_text(x, x == &r ? &kept.view : &loaded.view, s.text);
        }
        // Compares the pens as well, because a kept glyph has to bring back its advance and not
        // just its picture.
        EXPECT_EQ(r.pen_x, fresh.pen_x) << s.text << " at " << s.size;
        EXPECT_GT(kept.changed(0xFFE0E0E0u), 0) << s.text;
        // Compared inside EXPECT_TRUE so that a failure does not print 18000 pixels twice.
        EXPECT_TRUE(kept.pixels == loaded.pixels) << s.text << " at " << s.size << " of face " << s.face;
        fresh.release(&fresh);
    }
}

TEST_F(renderer_fixture, latin_1_bytes_are_code_points_and_no_face_draws_nothing) {
    picture p(60, 30);
    r.pixel_size = 20;
    r.colour = 0xFFFFFFFFu;
    r.pen_x = 5;
    r.pen_y = 22;
    r.draw_text(&r, &p.view, "abc");
    EXPECT_EQ(p.changed(0), 0);
    // Without a face the pen stays put too, which is why the accented letter below can be drawn
    // without setting it again.
    EXPECT_EQ(r.pen_x, 5);
    ASSERT_EQ(r.load_font_from_stream(&r, open_font()), 1);
    r.select_font(&r, 1);
    picture accented(60, 30), plain(60, 30);
    r.draw_text(&r, &accented.view, "\xe9");  // e acute in Latin-1
    r.pen_x = 5;
    r.draw_text(&r, &plain.view, "e");
    EXPECT_GT(accented.changed(0), plain.changed(0));  // the accent adds ink above the e
    // Looks for ink in rows 0 to 7, at least 15 pixels above the baseline at row 22, where the
    // accent is expected.
    int above = 0;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 60; x++)
            above += accented.at(x, y) != 0;
    EXPECT_GT(above, 0);
}

} // namespace

namespace {

// The font as the show opens it: the member din.ttf of the built quill.dat.
TEST(show_font, opens_from_the_data_archive_and_draws_latin_1) {
    const char *build = std::getenv("BUILD_DIR");
    ASSERT_NE(build, nullptr);
    // The rar scheme has to be registered before url_open meets an address that uses it. In the
    // address, the archive's path comes before the # and the member's name after it.
    register_rar_scheme();
    std::string address = std::string("rar://") + build + "/quill.dat#din.ttf";
    stream *s = url_open(address.c_str(), "rb");
    ASSERT_NE(s, nullptr) << address;
    ft_renderer r{};
    ASSERT_NE(ft_renderer_init(&r), nullptr);
    ASSERT_EQ(r.load_font_from_stream(&r, s), 1);
    r.select_font(&r, 1);
    // The member's file name does not tell which font it holds, so the family and the bold flag
    // are read from the face itself.
    EXPECT_STREQ(r.faces[0]->family_name, "DejaVu Sans");
    EXPECT_TRUE(r.faces[0]->style_flags & FT_STYLE_FLAG_BOLD);
    picture p(200, 40);
    r.pixel_size = 24;
    r.colour = 0xFFFFFFFFu;
    r.pen_x = 4;
    r.pen_y = 30;
    r.draw_text(&r, &p.view, "fen\xeatre");
    EXPECT_GT(p.changed(0), 200);
    // No fixture cleans up here, so the test releases the renderer, and with it the face, itself.
    r.release(&r);
}

} // namespace
