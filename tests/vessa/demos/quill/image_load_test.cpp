/*
 * Tests the PNG and JPEG loaders with pictures encoded on the spot, so the expected pixels are
 * known. PNG is lossless and is compared exactly; JPEG is compared within a small tolerance. Most
 * tests run twice through their bool parameter, once with the data in a memory stream and once in
 * a file. The rest covers input that must be refused: cut or corrupt data, sides above 4096 and
 * JPEGs with too many scans. There the tests also check that the caller's image record stays
 * empty, and in places how far the stream was read or what was logged.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>

#include "tests/support/log_recorder.h"
#include "tests/vessa/demos/quill/picture_files.h"
#include "vessa/demos/quill/image_load_jpeg.h"
#include "vessa/demos/quill/image_load_png.h"

namespace {

// A picture with every channel value somewhere: r = 8x, g = 16y, b = x ^ y, a = 255 - 3x.
uint32_t pattern_argb(int x, int y)
{
    // Each channel follows its own rule, so swapped channels or a swapped x and y show up. Pixel
    // (3, 2) has alpha 246, red 24, green 32 and blue 3 ^ 2 = 1, which makes 0xF6182001.
    return uint32_t(255 - 3 * x) << 24 | uint32_t(8 * x & 0xFF) << 16 | uint32_t(16 * y & 0xFF) << 8 |
           uint32_t((x ^ y) & 0xFF);
}

png_picture pattern_png(int width, int height, int colour_type)
{
    png_picture p;
    p.width = width;
    p.height = height;
    p.colour_type = colour_type;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t c = pattern_argb(x, y);
            uint16_t a = c >> 24, r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
            // Samples go in one per channel, in the order the file stores them. The grey types
            // take the green value, and the palette type stores an index that runs 0 to 3 along x
            // + y.
            switch (colour_type) {
            case PNG_COLOR_TYPE_GRAY: p.samples.push_back(g); break;
            case PNG_COLOR_TYPE_GRAY_ALPHA: p.samples.insert(p.samples.end(), {g, a}); break;
            case PNG_COLOR_TYPE_RGB: p.samples.insert(p.samples.end(), {r, g, b}); break;
            case PNG_COLOR_TYPE_RGB_ALPHA: p.samples.insert(p.samples.end(), {r, g, b, a}); break;
            default: p.samples.push_back(uint16_t((x + y) % 4)); break;
            }
        }
    // One colour for each of the four indexes used above.
    if (colour_type == PNG_COLOR_TYPE_PALETTE)
        p.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}};
    return p;
}

// What the loader must give for pattern_png's pixel (x, y).
uint32_t expected_pixel(const png_picture& p, int x, int y)
{
    uint32_t c = pattern_argb(x, y);
    uint32_t g = (c >> 8) & 0xFF;
    switch (p.colour_type) {
    case PNG_COLOR_TYPE_GRAY: return 0xFF000000u | g << 16 | g << 8 | g;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return (c & 0xFF000000u) | g << 16 | g << 8 | g;
    case PNG_COLOR_TYPE_RGB: return 0xFF000000u | (c & 0xFFFFFF);
    case PNG_COLOR_TYPE_RGB_ALPHA: return c;
    default: {
        int index = (x + y) % 4;
        const png_color& e = p.palette[index];
        // A palette may have fewer alpha entries than colours, and the colours without one are
        // opaque. With alphas {0, 128, 255}, pixel (1, 0) has index 1 and becomes 0x8000FF00,
        // while index 3 gets alpha 255.
        uint32_t alpha = index < int(p.palette_alpha.size()) ? p.palette_alpha[index] : 255;
        return alpha << 24 | uint32_t(e.red) << 16 | uint32_t(e.green) << 8 | e.blue;
    }
    }
}

struct png_case {
    const char* name;
    int colour_type;
    bool transparent_palette;
    bool interlaced;
};

// The parameter selects the kind of stream: false reads from memory, true from a file.
class PngLoad : public testing::TestWithParam<bool> {};

TEST_P(PngLoad, EveryColourTypeGivesItsPixelsAndAlphaRule)
{
    const png_case cases[] = {
        {"grey", PNG_COLOR_TYPE_GRAY, false, false},
        {"grey alpha", PNG_COLOR_TYPE_GRAY_ALPHA, false, false},
        {"rgb", PNG_COLOR_TYPE_RGB, false, false},
        {"rgb alpha", PNG_COLOR_TYPE_RGB_ALPHA, false, true},
        {"palette", PNG_COLOR_TYPE_PALETTE, false, false},
        {"palette with tRNS", PNG_COLOR_TYPE_PALETTE, true, true},
    };
    for (const png_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two sides differ and are odd, so mixed-up sides or an assumed row alignment would
        // shift the pixels.
        png_picture p = pattern_png(13, 7, c.colour_type);
        p.interlaced = c.interlaced;
        if (c.transparent_palette)
            p.palette_alpha = {0, 128, 255};
        test_stream in(encode_png(p), GetParam());
        // Given no record, the loader allocates one. The caller then has to release the pixels
        // with image_destroy and free the record as well.
        image* picture = image_load_png(nullptr, in.s);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->width, 13);
        EXPECT_EQ(picture->height, 7);
        // The pitch counts pixels, not bytes: 13 for a row of 13 four-byte pixels.
        EXPECT_EQ(picture->pitch, 13);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x)
                ASSERT_EQ(picture->pixels[y * 13 + x], expected_pixel(p, x, y)) << x << "," << y;
        image_destroy(picture);
        free(picture);
    }
}

// 16-bit channels are scaled to 8 bits, grey of 1, 2 and 4 bits stretched to the full range.
TEST_P(PngLoad, DeepAndShallowGreyAreExpanded)
{
    struct depth_case {
        int depth, colour_type;
        uint16_t sample;
        uint32_t pixel;
    };
    const depth_case cases[] = {
        {1, PNG_COLOR_TYPE_GRAY, 1, 0xFFFFFFFF},    {2, PNG_COLOR_TYPE_GRAY, 1, 0xFF555555},
        {4, PNG_COLOR_TYPE_GRAY, 7, 0xFF777777},    {16, PNG_COLOR_TYPE_GRAY, 0x8080, 0xFF808080},
        {16, PNG_COLOR_TYPE_RGB, 0xFFFF, 0xFFFFFFFF}, {16, PNG_COLOR_TYPE_RGB_ALPHA, 0x0101, 0x01010101},
    };
    // Shallow grey is scaled so that the largest sample becomes 255: a 2-bit 1 is 255 / 3 = 85 =
    // 0x55, and a 4-bit 7 is 7 * 17 = 119 = 0x77.
    for (const depth_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << " bits, type " << c.colour_type);
        png_picture p;
        // At 1, 2 and 4 bits a row takes 9, 18 and 36 bits, so in none of these depths does it end
        // on a byte boundary.
        p.width = 9;  // a partial byte at the end of every sub-8-bit row
        p.height = 3;
        p.depth = c.depth;
        p.colour_type = c.colour_type;
        p.samples.assign(size_t(9) * 3 * png_channels(c.colour_type), c.sample);
        test_stream in(encode_png(p), GetParam());
        image picture{};
        // Given a record, the loader fills it and returns the same pointer, so only the pixels
        // need releasing here.
        ASSERT_EQ(image_load_png(&picture, in.s), &picture);
        for (int i = 0; i < 27; ++i)
            ASSERT_EQ(picture.pixels[i], c.pixel) << i;
        image_destroy(&picture);
    }
}

TEST_P(PngLoad, CutOffOrCorruptFilesFailAndLeaveTheRecordEmpty)
{
    bytes whole = encode_png(pattern_png(40, 30, PNG_COLOR_TYPE_RGB_ALPHA));
    ASSERT_GT(whole.size(), 100u);
    // The first 8 bytes are the signature and the header chunk ends at 33. The last two cuts spoil
    // only the end of the file: the closing chunk is 12 bytes long, so 13 removes it and one byte
    // more, and 1 removes part of its checksum. Even these must fail.
    const size_t cuts[] = {0, 4, 8, 20, 33, 50, whole.size() / 2, whole.size() - 13, whole.size() - 1};
    for (size_t cut : cuts) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut);
        test_stream in(bytes(whole.begin(), whole.begin() + cut), GetParam());
        image picture{};
        EXPECT_EQ(image_load_png(&picture, in.s), nullptr);
        // The record passed in must be as empty as before, with no pixels left for the caller to
        // release.
        EXPECT_EQ(picture.pixels, nullptr);
        EXPECT_EQ(picture.width, 0);
    }
    bytes corrupt = whole;
    corrupt[corrupt.size() / 2] ^= 0x5A;  // inside the compressed data: its checksum fails
    test_stream in(corrupt, GetParam());
    EXPECT_EQ(image_load_png(nullptr, in.s), nullptr);
    // A text chunk after the header that claims a gigabyte the file does not hold: skipped
    // unread (no buffer for it) until the data runs out.
    bytes claims(whole.begin(), whole.begin() + 33);
    // The first four bytes are the chunk length, high byte first: 0x42600000 is 1113587712 bytes,
    // while only 100 follow.
    const unsigned char text_header[8] = {0x42, 0x60, 0x00, 0x00, 't', 'E', 'X', 't'};
    claims.insert(claims.end(), text_header, text_header + 8);
    claims.insert(claims.end(), 100, 'x');
    test_stream claimed(claims, GetParam());
    EXPECT_EQ(image_load_png(nullptr, claimed.s), nullptr);
}

TEST_P(PngLoad, SizesAboveTheCapFailBeforeDecoding)
{
    const struct {
        int width, height;
        bool loads;
    } cases[] = {{4096, 1, true}, {1, 4096, true}, {4097, 1, false}, {1, 4097, false}};
    // The cap holds for each side on its own: 4096 x 1 loads and 4097 x 1 doesn't, though both are
    // tiny in area.
    for (const auto& c : cases) {
        png_picture p;
        p.width = c.width;
        p.height = c.height;
        p.colour_type = PNG_COLOR_TYPE_GRAY;
        p.samples.assign(size_t(c.width) * c.height, 7);
        test_stream in(encode_png(p), GetParam());
        image picture{};
        EXPECT_EQ(image_load_png(&picture, in.s) != nullptr, c.loads) << c.width << "x" << c.height;
        image_destroy(&picture);
    }
    // A header declaring 8000 x 10000: the size is refused before any row is allocated.
    bytes big = encode_png(pattern_png(2, 2, PNG_COLOR_TYPE_RGB));
    // Width and height as two big-endian numbers, 0x1F40 = 8000 and 0x2710 = 10000, written over
    // bytes 16 to 23 of the file.
    const unsigned char size[8] = {0, 0, 0x1F, 0x40, 0, 0, 0x27, 0x10};
    memcpy(&big[16], size, 8);
    // The header's checksum covers the 4 type bytes and 13 data bytes from offset 12. It has to
    // match the new size; with a stale one the picture would be refused for its checksum and the
    // size limit would go untested.
    uint32_t crc = uint32_t(crc32(0, &big[12], 17));
    const unsigned char crc_bytes[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
    memcpy(&big[29], crc_bytes, 4);
    test_stream in(big, GetParam());
    EXPECT_EQ(image_load_png(nullptr, in.s), nullptr);
}

INSTANTIATE_TEST_SUITE_P(MemoryAndFile, PngLoad, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "File" : "Memory"; });

TEST(PngLoad, OtherDataFailsWithItsWarning)
{
    // Log messages of this category land in log_records while the recorder lives.
    recording r(&log_category_VESSA_DEMOS_QUILL_IMAGE_LOAD_PNG);
    // The opening bytes of a JPEG: long enough for the signature check, so it is refused as
    // another format and not as too short.
    test_stream in(bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'}, false);
    EXPECT_EQ(image_load_png(nullptr, in.s), nullptr);
    ASSERT_EQ(log_records.size(), 1u);
    EXPECT_EQ(log_records[0].format, "not a valid png file.");
    EXPECT_EQ(log_records[0].priority, LOG_PRIORITY_WARNING);
    // Fewer than eight bytes fail silently.
    log_records.clear();
    test_stream shorter(bytes{0x89, 'P', 'N'}, false);
    EXPECT_EQ(image_load_png(nullptr, shorter.s), nullptr);
    EXPECT_TRUE(log_records.empty());
    // A null stream is also refused with a plain null result.
    EXPECT_EQ(image_load_png(nullptr, nullptr), nullptr);
}

// libpng's own complaint goes to the loader's category, not to standard error.
TEST(PngLoad, ACutPictureLogsTheLibraryComplaint)
{
    recording r(&log_category_VESSA_DEMOS_QUILL_IMAGE_LOAD_PNG);
    bytes whole = encode_png(pattern_png(4, 4, PNG_COLOR_TYPE_RGB));
    // 20 bytes hold the whole signature but end inside the header chunk, so the loader gets past
    // its own check and the failure arises within libpng.
    test_stream in(bytes(whole.begin(), whole.begin() + 20), false);
    // Capturing has to begin before the load, or a message printed by the library would escape the
    // check below.
    testing::internal::CaptureStderr();
    EXPECT_EQ(image_load_png(nullptr, in.s), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("libpng"), std::string::npos);
    ASSERT_EQ(log_records.size(), 1u);
    EXPECT_EQ(log_records[0].priority, LOG_PRIORITY_WARNING);
    EXPECT_EQ(log_records[0].text, "couldn't read further");
}

jpeg_picture pattern_jpeg(int width, int height, int components, bool progressive)
{
    jpeg_picture p;
    p.width = width;
    p.height = height;
    p.components = components;
    p.progressive = progressive;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Smooth, so that the decoded values stay close to these.
            unsigned char values[4] = {uint8_t(x * 255 / width), uint8_t(y * 255 / height), 128, 40};
            // Only the first values of the four are used: grey gets the ramp along x alone, and
            // colour adds the ramp along y and a constant 128.
            p.samples.insert(p.samples.end(), values, values + components);
        }
    return p;
}

class JpegLoad : public testing::TestWithParam<bool> {};

TEST_P(JpegLoad, ColourAndGreyGiveOpaquePixelsCloseToTheOriginal)
{
    const struct {
        const char* name;
        int components;
        bool progressive;
    } cases[] = {{"baseline", 3, false}, {"progressive", 3, true}, {"grey", 1, false}, {"grey progressive", 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        jpeg_picture p = pattern_jpeg(48, 32, c.components, c.progressive);
        test_stream in(encode_jpeg(p), GetParam());
        image* picture = image_load_jpg(nullptr, in.s);
        ASSERT_NE(picture, nullptr);
        ASSERT_EQ(picture->width, 48);
        ASSERT_EQ(picture->height, 32);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 48; ++x) {
                uint32_t px = picture->pixels[y * 48 + x];
                ASSERT_EQ(px >> 24, 0xFFu);
                // Samples are stored without padding, so pixel (x, y) starts at (y * 48 + x) times
                // the number of components.
                const unsigned char* want = &p.samples[size_t(y * 48 + x) * c.components];
                if (c.components == 1) {
                    // Grey must arrive with three equal channels, so the comparison with the
                    // source needs only one of them.
                    ASSERT_EQ((px >> 16) & 0xFF, px & 0xFF);
                    ASSERT_EQ((px >> 8) & 0xFF, px & 0xFF);
                    ASSERT_NEAR(int(px & 0xFF), want[0], 6);
                } else {
                    ASSERT_NEAR(int((px >> 16) & 0xFF), want[0], 8) << x << "," << y;
                    ASSERT_NEAR(int((px >> 8) & 0xFF), want[1], 8) << x << "," << y;
                    ASSERT_NEAR(int(px & 0xFF), want[2], 8) << x << "," << y;
                }
            }
        image_destroy(picture);
        free(picture);
    }
}

TEST_P(JpegLoad, FourComponentsFailAndLeaveNoImage)
{
    // The file itself is a proper JPEG, but the loader turns away four channels and leaves the
    // record as it was.
    test_stream in(encode_jpeg(pattern_jpeg(16, 16, 4, false)), GetParam());
    image picture{};
    EXPECT_EQ(image_load_jpg(&picture, in.s), nullptr);
    EXPECT_EQ(picture.pixels, nullptr);
    EXPECT_EQ(picture.width, 0);
}

// The rows before the cut decode as in the whole picture; the rest is whatever the library fills.
TEST_P(JpegLoad, CutOffPictureDecodesItsUpperPart)
{
    // Baseline, not progressive: its data runs from the top rows down, so a cut costs only the
    // lower part. A progressive file spreads each row over several scans.
    jpeg_picture p = pattern_jpeg(64, 64, 3, false);
    bytes whole = encode_jpeg(p);
    test_stream full_in(whole, GetParam());
    image full{};
    ASSERT_NE(image_load_jpg(&full, full_in.s), nullptr);
    // Three quarters of the bytes remain, but only the top 16 of 64 rows are compared, which
    // leaves a wide margin before the cut. Unlike a cut PNG, this still counts as loaded.
    test_stream cut_in(bytes(whole.begin(), whole.begin() + whole.size() * 3 / 4), GetParam());
    image cut{};
    ASSERT_NE(image_load_jpg(&cut, cut_in.s), nullptr);
    ASSERT_EQ(cut.width, 64);
    ASSERT_EQ(cut.height, 64);
    for (int i = 0; i < 64 * 16; ++i)
        ASSERT_EQ(cut.pixels[i], full.pixels[i]) << i;
    image_destroy(&full);
    image_destroy(&cut);
}

TEST_P(JpegLoad, EmptyCorruptAndOversizedStreamsFail)
{
    recording r(&log_category_VESSA_DEMOS_QUILL_IMAGE_LOAD_JPEG);
    test_stream empty(bytes{}, GetParam());
    EXPECT_EQ(image_load_jpg(nullptr, empty.s), nullptr);
    ASSERT_FALSE(log_records.empty());
    EXPECT_EQ(log_records.back().format, "jpeg load error.");

    bytes whole = encode_jpeg(pattern_jpeg(16, 16, 3, false));
    // These 12 bytes stop before any picture data, and the 300 equal bytes below lack even the
    // start marker.
    test_stream header_only(bytes(whole.begin(), whole.begin() + 12), GetParam());
    EXPECT_EQ(image_load_jpg(nullptr, header_only.s), nullptr);
    test_stream garbage(bytes(300, 0x37), GetParam());
    EXPECT_EQ(image_load_jpg(nullptr, garbage.s), nullptr);

    // The frame header (after the 0xFFC0 marker: length, precision, height, width) declares
    // 8000 x 10000; it is refused before decompression allocates anything for it.
    bytes big = whole;
    // The search starts after the two bytes of the start marker and walks on to the baseline frame
    // header.
    size_t sof = 2;
    while (sof + 1 < big.size() && !(big[sof] == 0xFF && big[sof + 1] == 0xC0))
        sof++;
    // Stops the test if the marker wasn't found, and keeps the four writes below inside the
    // buffer.
    ASSERT_LT(sof + 9, big.size());
    // After 2 marker bytes, 2 length bytes and 1 precision byte come height and then width, each
    // high byte first: 10000 is 39 and 16, 8000 is 31 and 64.
    big[sof + 5] = 10000 >> 8;
    big[sof + 6] = 10000 & 0xFF;
    big[sof + 7] = 8000 >> 8;
    big[sof + 8] = 8000 & 0xFF;
    test_stream oversized(big, GetParam());
    image picture{};
    EXPECT_EQ(image_load_jpg(&picture, oversized.s), nullptr);
    EXPECT_EQ(picture.pixels, nullptr);
}

// Each side on its own: a picture one pixel over the cap on either side is refused from its
// header, before decompression reads its scans (so the stream stops near its start).
TEST_P(JpegLoad, SizesAboveTheCapFailBeforeDecompressionStarts)
{
    const struct {
        int width, height;
        bool loads;
    } cases[] = {{4096, 16, true}, {16, 4096, true}, {4097, 16, false}, {16, 4097, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        jpeg_picture p;
        p.width = c.width;
        p.height = c.height;
        p.components = 1;
        p.progressive = true;  // starting decompression would read every scan
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                p.samples.push_back(uint8_t((x * 7 + y * 13) ^ (x * y)));
        bytes data = encode_jpeg(p);
        ASSERT_GT(data.size(), 40000u);
        test_stream in(data, GetParam());
        image picture{};
        EXPECT_EQ(image_load_jpg(&picture, in.s) != nullptr, c.loads);
        if (!c.loads) {
            EXPECT_EQ(picture.pixels, nullptr);
            // At least 40000 bytes were encoded, so a position below 16384 shows that most of the
            // scans were never read. The bound is not tighter because the reader may fetch its
            // input in blocks.
            EXPECT_LT(in.s->stream_tell(in.s), 16384);
        }
        image_destroy(&picture);
    }
}

// A picture made of many cheap scans is refused once it passes 100 scans, without reading
// the rest: 4096 x 4096 with thousands of scans would keep the decoder busy for minutes.
TEST_P(JpegLoad, PicturesOfMoreThanAHundredScansAreRefused)
{
    const struct {
        int scans;
        bool loads;
    } cases[] = {{1, true}, {100, true}, {101, false}};
    // The limit is inclusive: 100 scans load and 101 don't.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scans << " scans");
        test_stream in(many_scans_jpeg(24, 16, c.scans), GetParam());
        image picture{};
        EXPECT_EQ(image_load_jpg(&picture, in.s) != nullptr, c.loads);
        if (c.loads) {
            EXPECT_EQ(picture.width, 24);
            EXPECT_EQ(picture.pixels[0], 0xFF808080u);  // no DC scan: mid grey
        }
        image_destroy(&picture);
    }
    // The recorder starts after the loop, so it holds only messages about the huge picture.
    recording r(&log_category_VESSA_DEMOS_QUILL_IMAGE_LOAD_JPEG);
    bytes huge = many_scans_jpeg(4096, 4096, 4000);
    ASSERT_GT(huge.size(), 100000u);
    test_stream in(huge, GetParam());
    EXPECT_EQ(image_load_jpg(nullptr, in.s), nullptr);
    // 100 of 4000 scans are a fortieth of the file, so stopping just past the limit stays well
    // under an eighth of it, even with some input read ahead.
    EXPECT_LT(in.s->stream_tell(in.s), int64_t(huge.size() / 8));
    // Refused for its cost, and told so: not a load error.
    ASSERT_FALSE(log_records.empty());
    EXPECT_EQ(log_records.back().priority, LOG_PRIORITY_WARNING);
    EXPECT_NE(log_records.back().text.find("is refused"), std::string::npos) << log_records.back().text;
}

// Runs each parameterised JPEG test on both kinds of stream and puts "Memory" or "File" in the
// test's name instead of a number.
INSTANTIATE_TEST_SUITE_P(MemoryAndFile, JpegLoad, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "File" : "Memory"; });

} // namespace
