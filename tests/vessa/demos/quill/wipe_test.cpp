/*
 * Draws wipes into a small canvas and compares all its pixels with a table of expected rectangles.
 * A vertical wipe turns white from the bottom up, a horizontal one from the left, and the rest of
 * the rectangle is black. The canvas rows are longer than the image is wide, so writing past the
 * right border is caught as well. Rectangles that are outside the image or not finite must change
 * nothing.
 */
#include "vessa/demos/quill/wipe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr uint32_t untouched = 0x12345678;
constexpr uint32_t white = 0xFFFFFFFF;
constexpr uint32_t black = 0x00000000;

struct canvas {
    std::vector<uint32_t> pixels;
    image view;
    // The pixels are declared before the view and so are built first; the view can then take their
    // address.
    canvas(int w, int h, int pitch) : pixels(size_t(pitch) * h, untouched), view{pixels.data(), w, h, pitch} {}
    uint32_t at(int x, int y) const { return pixels[size_t(y) * view.pitch + x]; }
};

// Expected pixels: the painted rectangle (exclusive ends) and the edge of the white part,
// the first white row of a vertical wipe or the first black column of a horizontal one.
struct wipe_case {
    const char* name;
    bool vertical;
    float x, y, width, height, progress;
    int left, top, right, bottom;
    int edge;
};

wipe make_wipe(bool vertical, float x, float y, float w, float h, float progress)
{
    wipe result;
    // The matching constructor runs before the fields are set, so it cannot undo them.
    vertical ? vertical_wipe_new(&result) : horizontal_wipe_new(&result);
    result.x = x, result.y = y, result.width = w, result.height = h;
    result.wipe_set_progress(&result, progress);
    return result;
}

TEST(Wipe, PaintsTheClippedRectangleWhiteAndBlackByProgress)
{
    // The white part is measured from the visible edge but with the full size. A vertical wipe
    // from 50 to 70 is cut at 60, so 0.25 * 20 puts its edge at 55. A horizontal one of width 20
    // cut at column 0 would be white for 15 columns at 0.75, which is limited to the 10 visible
    // ones. Fractions are dropped: half of 7.5 gives 3 white rows.
    const wipe_case cases[] = {
        {"vertical at 0", true, 2, 3, 4, 10, 0.0f, 2, 3, 6, 13, 13},
        {"vertical at 1", true, 2, 3, 4, 10, 1.0f, 2, 3, 6, 13, 3},
        {"vertical 0.3 half above the top", true, 1, -50, 3, 100, 0.3f, 1, 0, 4, 50, 20},
        {"vertical past the bottom", true, 0, 50, 2, 20, 0.25f, 0, 50, 2, 60, 55},
        {"vertical fractional rectangle", true, 1.7f, 2.9f, 2.6f, 7.5f, 0.5f, 1, 2, 4, 10, 7},
        {"vertical not-a-number progress", true, 0, 0, 2, 8, NAN, 0, 0, 2, 8, 8},
        {"horizontal 0.25", false, 4, 1, 20, 3, 0.25f, 4, 1, 24, 4, 9},
        {"horizontal left of the image", false, -10, 0, 20, 2, 0.75f, 0, 0, 10, 2, 10},
        {"horizontal past the right", false, 20, 5, 100, 1, 0.05f, 20, 5, 32, 6, 25},
        {"horizontal above one", false, 0, 0, 8, 1, 7.0f, 0, 0, 8, 1, 8},
        {"horizontal below zero", false, 0, 0, 8, 1, -1.0f, 0, 0, 8, 1, 0},
    };
    for (const wipe_case& c : cases) {
        SCOPED_TRACE(c.name);
        canvas img(32, 60, 35);
        wipe w = make_wipe(c.vertical, c.x, c.y, c.width, c.height, c.progress);
        w.wipe_draw(&w, &img.view);
        // x runs to the pitch of 35, not the width of 32, so the three padding columns are checked
        // too.
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 35; ++x) {
                uint32_t want = untouched;
                if (x >= c.left && x < c.right && y >= c.top && y < c.bottom)
                    want = (c.vertical ? y >= c.edge : x < c.edge) ? white : black;
                ASSERT_EQ(img.at(x, y), want) << x << "," << y;
            }
    }
}

TEST(Wipe, RectanglesOutsideTheImageOrNotFiniteDrawNothing)
{
    // The width of 9.5 is the close case: the rectangle ends at -0.5, still left of the first
    // column.
    const struct {
        float x, y, width, height;
    } cases[] = {
        {32, 0, 4, 4},   {0, 60, 4, 4},        {-10, 0, 5, 4},   {0, -10, 4, 5},        {-10, 0, 9.5f, 4},
        {NAN, 0, 4, 4},  {0, 0, INFINITY, 4},  {0, 0, 4, NAN},   {0, -INFINITY, 4, 4},
    };
    for (bool vertical : {true, false})
        for (const auto& c : cases) {
            canvas img(32, 60, 35);
            wipe w = make_wipe(vertical, c.x, c.y, c.width, c.height, 0.5f);
            w.wipe_draw(&w, &img.view);
            // Goes over the raw pixels, padding included.
            for (uint32_t p : img.pixels)
                ASSERT_EQ(p, untouched) << c.x << "," << c.y << " " << c.width << "x" << c.height;
        }
}

} // namespace
