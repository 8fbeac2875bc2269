/*
 * Feeds PNG and JPEG pictures encoded in memory to a projector and judges the result by the pixels
 * that change in a 320 x 240 frame. A picture passes through a stream into projector_add, is
 * chosen and perhaps zoomed, and is then rendered over a known background, whose remaining pixels
 * show what was left undrawn. The calls number pictures from 1, with 0 for none added, while
 * current and slides count from 0. The last test reaches the projector through the picture slots
 * instead, with several threads adding at once.
 */
#include "vessa/demos/quill/projector.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/vessa/demos/quill/picture_files.h"
#include "vessa/demos/quill/picture_slots.h"
#include "vessa/demos/quill/quill.h"

namespace {

constexpr int W = 320, H = 240;
// Pixels are told apart from this value by exact comparison, so a picture measured with drawn_area
// needs a colour that still differs from it after blending.
constexpr uint32_t background = 0x00203040;

bytes flat_png(int width, int height, uint8_t r, uint8_t g, uint8_t b)
{
    png_picture p;
    p.width = width;
    p.height = height;
    p.colour_type = PNG_COLOR_TYPE_RGB;
    for (int i = 0; i < width * height; ++i)
        p.samples.insert(p.samples.end(), {r, g, b});
    return encode_png(p);
}

bytes flat_jpeg(int width, int height, uint8_t r, uint8_t g, uint8_t b)
{
    jpeg_picture p;
    p.width = width;
    p.height = height;
    for (int i = 0; i < width * height; ++i)
        p.samples.insert(p.samples.end(), {r, g, b});
    return encode_jpeg(p);
}

// The projector's size matches the W x H frame that render passes, and the tests' expected
// positions follow from it. The caller ends with p->destroy(p).
projector* make_projector()
{
    projector* p = projector_new(nullptr);
    p->init(p);
    p->resize(p, W, H);
    return p;
}

// Returns the new picture's number, or 0 when nothing was added. The stream lives only for this
// call.
int add(projector* p, const bytes& data)
{
    test_stream in(data, false);
    return p->projector_add(p, in.s);
}

// The starting values are inside out, so the first differing pixel sets all four edges through min
// and max. An untouched frame keeps left = W, right = 0 and count = 0. A count equal to the
// rectangle's area shows that it has no holes.
struct covered {
    int left = W, top = H, right = 0, bottom = 0;  // exclusive ends
    int count = 0;
};

// Where the frame differs from the background: the drawn rectangle, and how many pixels.
covered drawn_area(const std::vector<uint32_t>& frame)
{
    covered c;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (frame[size_t(y) * W + x] != background) {
                c.left = std::min(c.left, x);
                c.top = std::min(c.top, y);
                c.right = std::max(c.right, x + 1);
                c.bottom = std::max(c.bottom, y + 1);
                c.count++;
            }
    return c;
}

// Starts from a fresh background, so nothing drawn by an earlier render can be counted again.
std::vector<uint32_t> render(projector* p)
{
    std::vector<uint32_t> frame(size_t(W) * H, background);
    effect_render_slot(p)(p, frame.data(), 0.0);
    return frame;
}

TEST(Projector, PngThenJpegAreNumberedSelectedAndDrawnCentred)
{
    projector* p = make_projector();
    EXPECT_EQ(add(p, flat_png(100, 50, 255, 0, 0)), 1);
    EXPECT_EQ(p->current, 0);
    EXPECT_EQ(add(p, flat_jpeg(64, 80, 0, 0, 255)), 2);
    EXPECT_EQ(p->current, 1);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(p->slides[i].zoomed, 0);

    covered jpeg = drawn_area(render(p));
    EXPECT_EQ(jpeg.left, (W - 64) / 2);
    EXPECT_EQ(jpeg.top, (H - 80) / 2);
    EXPECT_EQ(jpeg.right - jpeg.left, 64);
    EXPECT_EQ(jpeg.bottom - jpeg.top, 80);
    // Picture 1 is the PNG at index 0. At 100 x 50 it belongs at (320 - 100) / 2 = 110 and (240 -
    // 50) / 2 = 95, so the pixel read below at (150, 100) lies inside it.
    p->projector_select(p, 1);
    std::vector<uint32_t> frame = render(p);
    covered png = drawn_area(frame);
    EXPECT_EQ(png.left, 110);
    EXPECT_EQ(png.top, 95);
    EXPECT_EQ(png.count, 100 * 50);
    // Opaque red over the background: one step below the source at most.
    EXPECT_GE((frame[size_t(100) * W + 150] >> 16) & 0xFF, 0xFEu);
    p->destroy(p);
}

TEST(Projector, SelectionIsLimitedToThePictures)
{
    projector* p = make_projector();
    for (int i = 0; i < 3; ++i)
        add(p, flat_png(8, 8, 10, 20, 30));
    // Picture numbers go in and indexes come out: with three pictures, 2 gives index 1, 0 and -5
    // stop at index 0, and 99 stops at index 2.
    const struct {
        int n, current;
    } cases[] = {{0, 0}, {-5, 0}, {1, 0}, {2, 1}, {3, 2}, {99, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(p->projector_select(p, c.n), c.current) << c.n;
    p->destroy(p);
}

TEST(Projector, WithoutPicturesNothingIsDrawn)
{
    projector* p = make_projector();
    std::vector<uint32_t> empty(size_t(W) * H, background);
    EXPECT_EQ(render(p), empty);
    // Selecting and zooming must also be harmless while there is no picture to act on.
    p->projector_select(p, 1);
    p->projector_select(p, 0);
    p->projector_zoom(p, 1, 1.0f);
    EXPECT_EQ(render(p), empty);
    // A stream that is neither PNG nor JPEG adds nothing.
    EXPECT_EQ(add(p, bytes(64, 0x42)), 0);
    EXPECT_EQ(add(p, bytes{}), 0);
    EXPECT_EQ(p->projector_add(p, nullptr), 0);
    EXPECT_EQ(p->count, 0);
    EXPECT_EQ(render(p), empty);
    p->destroy(p);
}

// Zoom 1 fills the frame's width (landscape) or height and centres the other axis; the factor is
// a fraction, so pictures larger or smaller than the frame both fit.
TEST(Projector, ZoomFitsTheFrame)
{
    // The offsets hold the whole space left over, twice the margin on one side. For 400 x 100 the
    // scale is 320 / 400 = 0.8, the height becomes 80 and y_offset is 240 - 80 = 160, so drawing
    // starts at row 80. At zoom 2 the 640 x 480 picture is larger than the frame: the offsets turn
    // negative and the area is cut to the frame.
    const struct {
        int width, height;
        float zoom;
        float scale;
        int x_offset, y_offset;
        covered area;
    } cases[] = {
        {640, 480, 1.0f, 0.5f, 0, 0, {0, 0, 320, 240, 320 * 240}},
        {400, 100, 1.0f, 0.8f, 0, 160, {0, 80, 320, 160, 320 * 80}},
        {100, 400, 1.0f, 0.6f, 260, 0, {130, 0, 190, 240, 60 * 240}},
        {160, 120, 1.0f, 2.0f, 0, 0, {0, 0, 320, 240, 320 * 240}},
        {640, 480, 2.0f, 1.0f, -320, -240, {0, 0, 320, 240, 320 * 240}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " zoom " << c.zoom);
        projector* p = make_projector();
        ASSERT_EQ(add(p, flat_png(c.width, c.height, 200, 200, 200)), 1);
        p->projector_zoom(p, 1, c.zoom);
        EXPECT_FLOAT_EQ(p->slides[0].scale, c.scale);
        EXPECT_EQ(p->slides[0].x_offset, c.x_offset);
        EXPECT_EQ(p->slides[0].y_offset, c.y_offset);
        EXPECT_EQ(p->slides[0].zoomed, 1);
        covered got = drawn_area(render(p));
        EXPECT_EQ(got.left, c.area.left);
        EXPECT_EQ(got.top, c.area.top);
        EXPECT_EQ(got.right, c.area.right);
        EXPECT_EQ(got.bottom, c.area.bottom);
        EXPECT_EQ(got.count, c.area.count);
        p->destroy(p);
    }
}

// Red and green encode the pixel's own column and row, so a shift or a scaling shows up as a wrong
// colour: at x = 300, y = 70 red is 300 & 0xFF = 44 and green is 70. A zoom of 1.55 would move
// both if it were applied.
TEST(Projector, AFrameSizedPictureIsCopiedUnscaledEvenWhenZoomed)
{
    png_picture pic;
    pic.width = W;
    pic.height = H;
    pic.colour_type = PNG_COLOR_TYPE_RGB;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            pic.samples.insert(pic.samples.end(), {uint16_t(x & 0xFF), uint16_t(y), uint16_t(x >> 8)});
    projector* p = make_projector();
    ASSERT_EQ(add(p, encode_png(pic)), 1);
    p->projector_zoom(p, 1, 1.55f);
    std::vector<uint32_t> frame = render(p);
    for (int y = 0; y < H; y += 7)
        for (int x = 0; x < W; x += 5) {
            uint32_t px = frame[size_t(y) * W + x];
            // Opaque over the background: one step below the source at most.
            ASSERT_NEAR(int((px >> 16) & 0xFF), x & 0xFF, 1) << x << "," << y;
            ASSERT_NEAR(int((px >> 8) & 0xFF), y, 1) << x << "," << y;
        }
    p->destroy(p);
}

// Adds come from fetch threads through add_projector_image while the main thread chooses a
// picture as a rub tick does and selects, zooms and renders under the picture lock, as the
// video graph does: the picture slots' own lock serializes them all.
TEST(Projector, AddsFromThreadsUnderThePictureLock)
{
    projector* p = make_projector();
    picture_slots_reset();
    // Set before the threads start, since their adds reach the projector only through the slots.
    picture_slots_set_projector(p);
    const bytes png = flat_png(32, 24, 9, 9, 9);
    const bytes jpeg = flat_jpeg(24, 32, 200, 100, 50);
    std::vector<std::thread> fetchers;
    for (int t = 0; t < 4; ++t)
        fetchers.emplace_back([&, t] {
            for (int i = 0; i < 6; ++i) {
                test_stream in((t + i) % 2 ? png : jpeg, t % 2 == 0);
                EXPECT_GT(add_projector_image(in.s), 0);
            }
        });
    std::vector<uint32_t> frame(size_t(W) * H, background);
    for (int frame_number = 0; frame_number < 200; ++frame_number) {
        rub_callback(nullptr, frame_number % 2, nullptr);
        picture_slots_lock();
        // Read under the same lock as the calls that use it, so no add can come between choosing
        // the picture and drawing it. Early passes may find no picture yet.
        int picture = picture_slots_value(picture_slots_selected());
        p->projector_select(p, picture);
        p->projector_zoom(p, picture, 1.0f + frame_number * 0.01f);
        effect_render_slot(p)(p, frame.data(), frame_number * 20.0);
        picture_slots_unlock();
    }
    // Joined before counting: 4 threads with 6 adds each make 24, and the projector and the slots
    // must agree on it.
    for (std::thread& t : fetchers)
        t.join();
    picture_slots_lock();
    EXPECT_EQ(p->count, 24);
    EXPECT_EQ(picture_slots_count(), 24);
    picture_slots_unlock();
    // Detached before the projector is destroyed, so that the slots keep no pointer to it.
    picture_slots_set_projector(nullptr);
    picture_slots_reset();
    p->destroy(p);
}

} // namespace
