/*
 * Draws small synthetic pictures through the routines of image.h and checks the resulting words,
 * along with allocation and blending. Most drawing tests share one path: coded_picture makes a
 * source whose colours spell out each pixel's position, destination supplies a buffer filled with
 * the background, and after the call the drawn words are decoded back to a column and row.
 * Expected positions are worked out from the placement and scale alone, so a clipping or stepping
 * error shows up as a wrong coordinate or as a background pixel that changed.
 */
#include "vessa/demos/quill/image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Source pixels have blue 0 inside the width and 0xFF past it, so blue 0x56 keeps an untouched
// word distinct from a drawn one. The decoders do not reject it: it reads as column 1, row 3, so
// untouched pixels are compared as whole words.
constexpr uint32_t background = 0x00123456;

// An opaque picture whose pixel tells its column (red) and row (green), 16 apart.
struct coded_picture {
    image picture{};
    // Width and height may be at most 16: 15 * 16 = 240 still fits a channel, while 256 would
    // carry into the next one. The pitch has no such limit, since words past the width get a
    // constant.
    coded_picture(int width, int height, int pitch)
    {
        EXPECT_EQ(image_init(&picture, width, height, pitch), 1);
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < pitch; ++c)
                // Words past the width must never be drawn: give them a colour no test expects.
                picture.pixels[r * pitch + c] =
                    c < width ? 0xFF000000u | uint32_t(c * 16) << 16 | uint32_t(r * 16) << 8
                              : 0xFF0000FFu;
    }
    ~coded_picture() { image_destroy(&picture); }
};

// Column and row a drawn pixel came from; the blend over black may take one step off.
int coded_column(uint32_t pixel) { return int(((pixel >> 16) & 0xFF) + 8) / 16; }
// Adding 8 before dividing rounds to the nearest multiple of 16. Row 3 is stored as 48, and a
// blended 47 still gives (47 + 8) / 16 = 3.
int coded_row(uint32_t pixel) { return int(((pixel >> 8) & 0xFF) + 8) / 16; }

// Rows are packed with no spare words, so the width doubles as the pitch wherever a destination is
// handed to a blit.
struct destination {
    int width, height;
    std::vector<uint32_t> pixels;
    destination(int w, int h, uint32_t fill = background) : width(w), height(h), pixels(size_t(w) * h, fill) {}
    uint32_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

enum class blit_kind { copy, alpha, scaled_one };

void draw(blit_kind kind, const image* source, int x, int y, destination& d)
{
    switch (kind) {
    case blit_kind::copy:
        image_blit(source, x, y, d.pixels.data(), d.width, d.height, d.width);
        break;
    case blit_kind::alpha:
        image_blit_alpha(source, x, y, d.pixels.data(), d.width, d.height, d.width);
        break;
    // A scale of 1 on both axes must place pixels just as the unscaled blits do, so the scaled
    // routine can be held to the same expectations.
    case blit_kind::scaled_one:
        image_blit_alpha_scaled(source, x, y, 1.0f, 1.0f, d.pixels.data(), d.width, d.height, d.width);
        break;
    }
}

struct placement {
    int x, y;
};

class UnscaledBlit : public testing::TestWithParam<blit_kind> {};

// Every destination pixel either shows the source pixel that geometry puts there or is untouched.
TEST_P(UnscaledBlit, DrawsExactlyTheOverlapOfSourceAndDestination)
{
    // The pitch of 13 leaves three spare words a row. Stepping rows by the width instead would
    // shift the decoded columns and bring spare words into view.
    coded_picture source(10, 10, 13);
    // Besides partial overlaps, these include pictures that only touch an edge, such as x = 20 or
    // x = -10, where nothing may be drawn, and (-9, -9) and (19, 19), where a single pixel
    // remains.
    const placement placements[] = {{-3, -2}, {15, 15}, {20, 0}, {0, 20}, {-10, 0}, {0, -10},
                                    {5, 5},   {-9, -9}, {19, 19}, {0, 0}, {12, -4}, {-30, 30}};
    for (placement p : placements) {
        SCOPED_TRACE(testing::Message() << "at (" << p.x << ", " << p.y << ")");
        destination d(20, 20);
        draw(GetParam(), &source.picture, p.x, p.y, d);
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x) {
                // Undo the placement: with the picture at (-3, -2), destination pixel (0, 0) must
                // show source column 3, row 2.
                int c = x - p.x, r = y - p.y;
                uint32_t got = d.at(x, y);
                if (c < 0 || c >= 10 || r < 0 || r >= 10) {
                    ASSERT_EQ(got, background) << x << "," << y;
                } else {
                    ASSERT_EQ(coded_column(got), c) << x << "," << y;
                    ASSERT_EQ(coded_row(got), r) << x << "," << y;
                }
            }
    }
}

INSTANTIATE_TEST_SUITE_P(AllThree, UnscaledBlit,
                         testing::Values(blit_kind::copy, blit_kind::alpha, blit_kind::scaled_one));

TEST(ImageBlit, PartialCornersMatchTheGivenExamples)
{
    coded_picture source(10, 10, 10);
    destination d(20, 20);
    image_blit(&source.picture, -3, -2, d.pixels.data(), 20, 20, 20);
    // Columns 0-6 and rows 0-7 show source columns 3-9 and rows 2-9.
    EXPECT_EQ(d.at(0, 0), source.picture.pixels[2 * 10 + 3]);
    // The last visible pixel: 10 - 3 - 1 = 6 across and 10 - 2 - 1 = 7 down, which is the source's
    // bottom right corner. The plain copy is compared as a whole word, alpha included.
    EXPECT_EQ(d.at(6, 7), source.picture.pixels[9 * 10 + 9]);
    EXPECT_EQ(d.at(7, 0), background);
    EXPECT_EQ(d.at(0, 8), background);
}

// Per channel, the packed blend stays within one step of s + (d - s) x (256 - a) / 256.
TEST(ImageBlend, EveryAlphaStaysWithinOneStepOfTheExactMix)
{
    // A fixed seed repeats the same colours on each run with the same library, so a failure can be
    // reproduced.
    srand(7);
    for (int a = 0; a < 256; ++a)
        for (int n = 0; n < 200; ++n) {
            uint32_t s = uint32_t(a) << 24 | (uint32_t(rand()) & 0xFFFFFF);
            // Two calls are combined because rand() is only guaranteed to give 15 bits, too few to
            // reach the upper channels.
            uint32_t d = uint32_t(rand()) << 16 ^ uint32_t(rand());
            uint32_t got = image_blend_pixel(s, d);
            // The top byte is checked too: alpha is mixed by the same formula as the colours.
            for (int shift = 0; shift < 32; shift += 8) {
                double sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
                // Alpha 0 weighs the destination 256/256 and returns it exactly. Alpha 255 still
                // leaves it 1/256: source 200 over 0 gives 199.22, not 200.
                double exact = sc + (dc - sc) * (256 - a) / 256.0;
                double channel = (got >> shift) & 0xFF;
                ASSERT_LE(std::fabs(channel - exact), 1.0)
                    << std::hex << "s " << s << " d " << d << " shift " << std::dec << shift;
            }
        }
}

TEST(ImageBlend, TransparentKeepsAndOpaqueReplaces)
{
    const uint32_t colours[] = {0x00000000, 0x00FFFFFF, 0x00808080, 0x0012AB34, 0x00FF0000};
    for (uint32_t c : colours) {
        // The colour bits under a zero alpha must have no influence, so the destination has to
        // come back unchanged, without any tolerance.
        EXPECT_EQ(image_blend_pixel(c, 0x00ABCDEF), 0x00ABCDEFu);
        uint32_t over_black = image_blend_pixel(0xFF000000u | c, 0);
        for (int shift = 0; shift < 24; shift += 8) {
            int want = (c >> shift) & 0xFF, got = (over_black >> shift) & 0xFF;
            // The error may go one way only: 255 over black is 254.004 and may be cut to 254, but
            // a channel must not come out brighter than its source.
            EXPECT_LE(want - got, 1);
            EXPECT_GE(want - got, 0);
        }
    }
}

// Source pixel of destination pixel (k, r) for the scaled blit, from geometry: the pixel whose
// enlarged square holds the destination pixel's position relative to the corner.
struct scale_case {
    float scale_x, scale_y;
    int x, y;
};

TEST(ImageBlitScaled, NearestPixelsCoverTheScaledRectangle)
{
    // Negative corners start the drawing partway into the picture. At 3x from x = -7, destination
    // column 0 lies 7 pixels in and shows source column 7 / 3 = 2. The last case runs off the
    // right and bottom edges.
    const scale_case cases[] = {
        {2.0f, 2.0f, 0, 0},   {0.5f, 0.5f, 0, 0},  {2.0f, 0.5f, 3, 1},   {3.0f, 3.0f, -1, -1},
        {3.0f, 3.0f, -7, -5}, {1.5f, 2.5f, -4, 2}, {0.75f, 1.0f, -2, -3}, {4.0f, 4.0f, 30, 30},
    };
    coded_picture source(10, 10, 10);
    for (const scale_case& sc : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << sc.scale_x << "x" << sc.scale_y << " at (" << sc.x
                                        << ", " << sc.y << ")");
        destination d(40, 40);
        image_blit_alpha_scaled(&source.picture, sc.x, sc.y, sc.scale_x, sc.scale_y, d.pixels.data(), 40,
                                40, 40);
        // The drawn size is cut down to whole pixels: 0.75 * 10 = 7.5 gives 7 columns, and column
        // 7 must keep the background.
        int drawn_w = int(sc.scale_x * 10), drawn_h = int(sc.scale_y * 10);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) {
                int kx = x - sc.x, ky = y - sc.y;
                uint32_t got = d.at(x, y);
                if (kx < 0 || ky < 0 || kx >= drawn_w || ky >= drawn_h) {
                    ASSERT_EQ(got, background) << x << "," << y;
                    continue;
                }
                // 16.16 steps and the rounding of the clipped start may move a pixel by one.
                int want_c = std::min(int(kx / sc.scale_x), 9), want_r = std::min(int(ky / sc.scale_y), 9);
                ASSERT_LE(std::abs(coded_column(got) - want_c), 1) << x << "," << y;
                ASSERT_LE(std::abs(coded_row(got) - want_r), 1) << x << "," << y;
                // The tolerance above would accept 10 where 9 is wanted, so the source's last
                // column and row are enforced separately.
                ASSERT_LE(coded_column(got), 9);
                ASSERT_LE(coded_row(got), 9);
            }
    }
}

// Scales of 2 and 0.5 and their inverses are exact in binary, so these positions are compared
// without the one-pixel tolerance.
TEST(ImageBlitScaled, TwoMakesBlocksAndHalfTakesEverySecondPixel)
{
    coded_picture source(10, 10, 10);
    destination twice(20, 20);
    image_blit_alpha_scaled(&source.picture, 0, 0, 2.0f, 2.0f, twice.pixels.data(), 20, 20, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            ASSERT_EQ(coded_column(twice.at(x, y)), x / 2);
            ASSERT_EQ(coded_row(twice.at(x, y)), y / 2);
        }
    destination half(20, 20);
    image_blit_alpha_scaled(&source.picture, 0, 0, 0.5f, 0.5f, half.pixels.data(), 20, 20, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            if (x >= 5 || y >= 5) {
                ASSERT_EQ(half.at(x, y), background);
                continue;
            }
            // Destination columns 0 to 4 show source columns 0, 2, 4, 6 and 8; the odd ones are
            // skipped.
            ASSERT_EQ(coded_column(half.at(x, y)), 2 * x);
            ASSERT_EQ(coded_row(half.at(x, y)), 2 * y);
        }
}

// Negative offsets round the clipped start up: the last column read must still be the source's.
// The source has no spare words, so a read past it is a sanitizer report.
TEST(ImageBlitScaled, NegativeOffsetsNeverReadPastTheSource)
{
    coded_picture source(10, 10, 10);
    destination d(40, 40);
    image_blit_alpha_scaled(&source.picture, -1, -1, 3.0f, 3.0f, d.pixels.data(), 40, 40, 40);
    // The enlarged picture is 30 pixels wide and starts at -1, so 28 is its last column: 29 pixels
    // in, and 29 / 3 = 9. Column 29 is already outside.
    EXPECT_EQ(coded_column(d.at(28, 0)), 9);
    EXPECT_EQ(coded_row(d.at(0, 28)), 9);
    EXPECT_EQ(d.at(29, 0), background);
}

TEST(ImageBlitScaled, FactorsThatAreNotAboveZeroDrawNothing)
{
    coded_picture source(10, 10, 10);
    // NaN fails every ordered comparison, so a plain "below or equal to zero" test would let it
    // through. The last two values are above zero yet must draw nothing either: infinity gives no
    // usable size, and 1e-30 * 10 cuts down to 0 pixels.
    const float bad[] = {0.0f, -0.0f, -1.0f, -2.5f, NAN, -INFINITY, INFINITY, 1e-30f};
    for (float f : bad)
        for (int axis = 0; axis < 2; ++axis) {
            destination d(20, 20);
            // The other axis keeps a valid scale of 1, so each axis has to refuse the factor by
            // itself.
            float sx = axis == 0 ? f : 1.0f, sy = axis == 0 ? 1.0f : f;
            image_blit_alpha_scaled(&source.picture, 0, 0, sx, sy, d.pixels.data(), 20, 20, 20);
            for (uint32_t p : d.pixels)
                ASSERT_EQ(p, background) << "factor " << f << " axis " << axis;
        }
}

TEST(ImageBlitScaled, HugeFactorRepeatsTheCornerPixelWithinTheDestination)
{
    coded_picture source(10, 10, 10);
    destination d(20, 20);
    // The scaled size of 1e31 fits no integer type, yet the destination must still be filled: any
    // position in it divided by 1e30 falls in source pixel 0.
    image_blit_alpha_scaled(&source.picture, 0, 0, 1e30f, 1e30f, d.pixels.data(), 20, 20, 20);
    for (uint32_t p : d.pixels) {
        ASSERT_EQ(coded_column(p), 0);
        ASSERT_EQ(coded_row(p), 0);
    }
}

TEST(ImageTextureQuad, CoordinatesPastTheEdgesWrapAround)
{
    coded_picture source(4, 3, 4);
    // u runs from -1 to width + 1 along each row; v from -1 to height + 1 down the rows.
    const int w = 6, h = 5;
    std::vector<uint32_t> d(size_t(w + 2) * h, background);
    // The corners run top left, bottom left, bottom right, top right. Six columns over u from -1
    // to 5 and five rows over v from -1 to 4 make steps of exactly one source pixel.
    image_texture_quad(&source.picture, -1, -1, -1, 4, 5, 4, 5, -1, d.data(), w + 2, w, h);
    // Columns -1 to 4 modulo 4, and below them rows -1 to 3 modulo 3; negative coordinates wrap to
    // the far edge.
    const int want_columns[w] = {3, 0, 1, 2, 3, 0};
    const int want_rows[h] = {2, 0, 1, 2, 0};
    for (int r = 0; r < h; ++r) {
        for (int k = 0; k < w; ++k) {
            EXPECT_EQ(d[r * (w + 2) + k], source.picture.pixels[want_rows[r] * 4 + want_columns[k]])
                << k << "," << r;
        }
        // The buffer's pitch is two words more than the drawn width, and the first of those must
        // stay untouched.
        EXPECT_EQ(d[r * (w + 2) + w], background);
    }
}

TEST(ImageTextureQuad, NonFiniteCoordinatesStayInsideTheSource)
{
    coded_picture source(4, 4, 4);
    std::vector<uint32_t> d(16, background);
    // Which source pixels appear is left open; the check is only that the whole area gets written.
    // Converting such values straight to an integer is undefined in C++, so they need handling
    // before they can become an index.
    image_texture_quad(&source.picture, NAN, 0, INFINITY, 1e30f, -1e30f, NAN, 0, 0, d.data(), 4, 4, 4);
    for (uint32_t p : d)
        EXPECT_NE(p, background);
}

struct init_case {
    int width, height, pitch, result;
};

TEST(ImageInit, SizesAreCheckedBeforeAllocating)
{
    // 4096 is the largest accepted width, height and pitch, an empty picture is valid, and the
    // pitch may not be below the width. In the last case pitch times height is 2^32, which wraps
    // to 0 in 32 bits and would look like a tiny allocation.
    const init_case cases[] = {
        {1, 1, 1, 1},       {7, 3, 9, 1},          {4096, 1, 4096, 1}, {1, 4096, 1, 1},
        {0, 0, 0, 1},       {4097, 1, 4097, 0},    {1, 4097, 1, 0},    {1, 1, 4097, 0},
        {-1, 1, 1, 0},      {1, -1, 1, 0},         {8, 1, 7, 0},       {8000, 10000, 8000, 0},
        {1 << 30, 4, 1 << 30, 0},
    };
    for (const init_case& c : cases) {
        // The structure starts with a bogus pointer, so a refused init has to clear it; otherwise
        // image_destroy below would be handed 0x1.
        image picture{reinterpret_cast<uint32_t*>(0x1), 5, 5, 5};
        EXPECT_EQ(image_init(&picture, c.width, c.height, c.pitch), c.result)
            << c.width << "x" << c.height << " pitch " << c.pitch;
        if (c.result) {
            EXPECT_EQ(picture.width, c.width);
            EXPECT_EQ(picture.height, c.height);
            EXPECT_EQ(picture.pitch, c.pitch);
            // The spare words between width and pitch must be zeroed as well.
            for (size_t i = 0; i < size_t(c.pitch) * c.height; ++i)
                ASSERT_EQ(picture.pixels[i], 0u);
        } else {
            EXPECT_EQ(picture.pixels, nullptr);
            EXPECT_EQ(picture.width, 0);
        }
        EXPECT_EQ(image_destroy(&picture), 1);
        EXPECT_EQ(picture.pixels, nullptr);
        EXPECT_EQ(picture.width | picture.height | picture.pitch, 0);
    }
}

TEST(ImageBlit, EmptyOrMissingPicturesDrawNothing)
{
    image empty{};
    destination d(4, 4);
    image_blit(&empty, 0, 0, d.pixels.data(), 4, 4, 4);
    image_blit_alpha(nullptr, 0, 0, d.pixels.data(), 4, 4, 4);
    image_blit_alpha_scaled(&empty, 0, 0, 1, 1, d.pixels.data(), 4, 4, 4);
    coded_picture source(2, 2, 2);
    // From here the source is valid and the destination size is what rules out drawing: first a
    // width of 0, then a height of -1.
    image_blit_alpha(&source.picture, 0, 0, d.pixels.data(), 0, 4, 4);
    image_blit_alpha(&source.picture, 0, 0, d.pixels.data(), 4, -1, 4);
    for (uint32_t p : d.pixels)
        EXPECT_EQ(p, background);
}

} // namespace
