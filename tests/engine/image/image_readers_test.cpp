#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include "engine/files/virtual_file_system.h"
#include "engine/image/image.h"
#include "platform/win32/windows.h"
#include "tests/engine/files/zip_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(Bytes& b, uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

void Write(const std::string& name, const Bytes& bytes)
{
    FILE* f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The colour of picture pixel (x, y), as 0xRRGGBB.
uint32_t Colour(uint32_t x, uint32_t y)
{
    return (x * 40 + 10) << 16 | (y * 60 + 5) << 8 | ((x + y) * 20);
}

Bytes TgaHeader(uint8_t type, uint32_t w, uint32_t h, uint8_t depth, uint8_t descriptor, uint8_t idLength = 0, uint8_t mapType = 0)
{
    Bytes b = {idLength, mapType, type, 0, 0, 0, 0, 0};
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, w);
    Put16(b, h);
    b.push_back(depth);
    b.push_back(descriptor);
    for (int i = 0; i < idLength; i++)
        b.push_back(0xEE);
    return b;
}

void PutPixel(Bytes& b, uint32_t c, int depth)
{
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
    b.push_back(static_cast<uint8_t>(c >> 16));
    if (depth == 32)
        b.push_back(0x80);
}

// Raw TGA of a w x h picture; rows top first when topDown.
Bytes RawTga(uint32_t w, uint32_t h, int depth, bool topDown)
{
    Bytes b = TgaHeader(2, w, h, static_cast<uint8_t>(depth), topDown ? 0x20 : 0, 3);
    for (uint32_t i = 0; i < h; i++) {
        uint32_t y = topDown ? i : h - 1 - i;
        for (uint32_t x = 0; x < w; x++)
            PutPixel(b, Colour(x, y), depth);
    }
    return b;
}

// Run-length TGA: each row as one repeat packet of its first pixel ... no:
// literal packets for odd rows and repeats where pixels agree.
Bytes RleTga(uint32_t w, uint32_t h)
{
    Bytes b = TgaHeader(10, w, h, 24, 0x20);
    for (uint32_t y = 0; y < h; y++) {
        // A literal packet of the whole row.
        b.push_back(static_cast<uint8_t>(w - 1));
        for (uint32_t x = 0; x < w; x++)
            PutPixel(b, Colour(x, y), 24);
    }
    return b;
}

uint32_t Argb(const Image& image, uint32_t x, uint32_t y)
{
    uint32_t v = 0;
    image.GetDesc().format.UnpackRow(&v, image.PixelAddress(x, y), 1);
    return v;
}

void WriteJpeg(const std::string& name, uint32_t w, uint32_t h, int components, uint32_t (*colour)(uint32_t, uint32_t),
    bool progressive = false, int quality = 100)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    FILE* f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_stdio_dest(&c, f);
    c.image_width = w;
    c.image_height = h;
    c.input_components = components;
    c.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(w * components);
    while (c.next_scanline < h) {
        for (uint32_t x = 0; x < w; x++) {
            uint32_t v = colour(x, c.next_scanline);
            if (components == 3) {
                row[3 * x] = static_cast<uint8_t>(v >> 16);
                row[3 * x + 1] = static_cast<uint8_t>(v >> 8);
                row[3 * x + 2] = static_cast<uint8_t>(v);
            } else {
                row[x] = static_cast<uint8_t>(v);
            }
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

Bytes ReadAll(const std::string& name)
{
    FILE* f = std::fopen(name.c_str(), "rb");
    Bytes b;
    if (!f)
        return b;
    int c;
    while ((c = std::fgetc(f)) != EOF)
        b.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return b;
}

uint32_t Smooth(uint32_t x, uint32_t y)
{
    return 0x804020u + (x << 16) + (y << 8);
}

uint32_t Grey(uint32_t x, uint32_t)
{
    return 100 + x;
}

class ImageReadersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* dir = std::getenv("TEST_TMPDIR");
        ASSERT_NE(dir, nullptr);
        ASSERT_EQ(chdir(dir), 0);
        VirtualFileSystem::Init(".");
    }
    void TearDown() override { VirtualFileSystem::UnmountAll(); }
};

TEST_F(ImageReadersTest, TgaRawRleAndOrientation)
{
    Write("bottom.tga", RawTga(5, 3, 24, false));
    Write("top.tga", RawTga(5, 3, 24, true));
    Write("rle.tga", RleTga(5, 3));
    Write("alpha.tga", RawTga(4, 2, 32, true));
    Image bottom, top, rle, alpha;
    ASSERT_EQ(bottom.Load("bottom.tga", false), 0);
    ASSERT_EQ(top.Load("top.Tga", false), 0); // the extension test ignores case
    ASSERT_EQ(rle.Load("rle.tga", false), 0);
    ASSERT_EQ(alpha.Load("alpha.tga", false), 0);
    EXPECT_TRUE(bottom.GetDesc().format.Equals(PixelFormatTable::B8G8R8));
    EXPECT_TRUE(alpha.GetDesc().format.Equals(PixelFormatTable::A8R8G8B8));
    for (uint32_t y = 0; y < 3; y++)
        for (uint32_t x = 0; x < 5; x++) {
            EXPECT_EQ(Argb(bottom, x, y), 0xFF000000u | Colour(x, y)) << x << "," << y;
            EXPECT_EQ(Argb(top, x, y), Argb(bottom, x, y));
            EXPECT_EQ(Argb(rle, x, y), Argb(bottom, x, y));
        }
    EXPECT_EQ(Argb(alpha, 3, 1), 0x80000000u | Colour(3, 1));

    // Repeat packets, and one that runs past the end is cut there.
    Bytes repeat = TgaHeader(10, 3, 2, 32, 0x20);
    repeat.push_back(0x80 | 9);
    PutPixel(repeat, 0x123456, 32);
    Write("repeat.tga", repeat);
    Image r;
    ASSERT_EQ(r.Load("repeat.tga", false), 0);
    EXPECT_EQ(Argb(r, 2, 1), 0x80123456u);
}

// An even height turns over every pair of rows, the two middle ones too.
TEST_F(ImageReadersTest, BottomUpTgaOfEvenHeightKeepsEveryRow)
{
    for (int depth : {24, 32}) {
        Write("even.tga", RawTga(3, 4, depth, false));
        Image image;
        ASSERT_EQ(image.Load("even.tga", false), 0) << depth;
        uint32_t alpha = depth == 24 ? 0xFF000000u : 0x80000000u;
        for (uint32_t y = 0; y < 4; y++)
            for (uint32_t x = 0; x < 3; x++)
                EXPECT_EQ(Argb(image, x, y), alpha | Colour(x, y)) << depth << " bits, " << x << "," << y;
    }
}

TEST_F(ImageReadersTest, TgaRefusals)
{
    Bytes mapped = RawTga(2, 2, 24, true);
    mapped[1] = 1;
    Bytes grey = TgaHeader(3, 2, 2, 8, 0);
    grey.resize(grey.size() + 4, 0);
    Bytes sixteen = TgaHeader(2, 2, 2, 16, 0);
    sixteen.resize(sixteen.size() + 8, 0);
    Bytes truncated = RawTga(4, 4, 24, true);
    truncated.resize(truncated.size() - 5);
    Bytes rleCut = RleTga(5, 3);
    rleCut.resize(rleCut.size() - 2);
    Bytes huge = TgaHeader(2, 65535, 65535, 32, 0);
    Bytes zero = TgaHeader(2, 0, 4, 24, 0);
    Bytes shortHeader = {0, 0, 2, 0};
    struct {
        const char* name;
        const Bytes* bytes;
    } cases[] = {{"mapped.tga", &mapped}, {"grey.tga", &grey}, {"sixteen.tga", &sixteen}, {"cut.tga", &truncated},
        {"rlecut.tga", &rleCut}, {"huge.tga", &huge}, {"zero.tga", &zero}, {"header.tga", &shortHeader}};
    for (auto& c : cases) {
        Write(c.name, *c.bytes);
        Image image;
        EXPECT_EQ(image.Load(c.name, false), -1) << c.name;
    }
    Image missing;
    EXPECT_EQ(missing.Load("missing.tga", false), -1);
}

Bytes Bmp(int32_t w, int32_t h, uint16_t bits, uint32_t compression = 0, uint32_t infoSize = 40, uint32_t coloursUsed = 0)
{
    uint32_t rowBytes = (static_cast<uint32_t>(w) * bits / 8 + 3) & ~3u;
    uint32_t paletteEntries = bits == 8 ? (coloursUsed ? coloursUsed : 256) : 0;
    uint32_t offset = 14 + infoSize + paletteEntries * 4;
    Bytes b = {'B', 'M'};
    Put32(b, offset + rowBytes * static_cast<uint32_t>(h < 0 ? -h : h));
    Put32(b, 0);
    Put32(b, offset);
    Put32(b, infoSize);
    Put32(b, static_cast<uint32_t>(w));
    Put32(b, static_cast<uint32_t>(h));
    Put16(b, 1);
    Put16(b, bits);
    Put32(b, compression);
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, coloursUsed);
    Put32(b, 0);
    b.resize(14 + infoSize, 0);
    for (uint32_t i = 0; i < paletteEntries; i++)
        Put32(b, 0x00000000u | (i << 16) | ((255 - i) << 8) | (i / 2));
    for (int32_t row = 0; row < (h < 0 ? -h : h); row++) {
        int32_t y = h - 1 - row; // the first file row is the bottom row
        for (int32_t x = 0; x < w; x++) {
            if (bits == 24)
                PutPixel(b, Colour(static_cast<uint32_t>(x), static_cast<uint32_t>(y)), 24);
            else
                b.push_back(static_cast<uint8_t>(x * 16 + y));
        }
        while ((b.size() - offset) % 4)
            b.push_back(0xCC);
    }
    return b;
}

TEST_F(ImageReadersTest, BmpReadsPaddedRowsAndPalettes)
{
    Write("rgb.bmp", Bmp(3, 2, 24));
    Image rgb;
    ASSERT_EQ(rgb.Load("rgb.bmp", false), 0);
    EXPECT_TRUE(rgb.GetDesc().format.Equals(PixelFormatTable::B8G8R8));
    for (uint32_t y = 0; y < 2; y++)
        for (uint32_t x = 0; x < 3; x++)
            EXPECT_EQ(Argb(rgb, x, y), 0xFF000000u | Colour(x, y));

    for (uint32_t infoSize : {40u, 108u}) {
        Write("pal.bmp", Bmp(5, 3, 8, 0, infoSize));
        Image pal;
        ASSERT_EQ(pal.Load("pal.bmp", false), 0) << infoSize;
        ASSERT_TRUE(pal.GetDesc().format.Equals(PixelFormatTable::P8));
        EXPECT_EQ(pal.PixelAddress(2, 1)[0], 2 * 16 + 1);
        EXPECT_EQ(pal.GetPalette()->entries[33] & 0xFFFFFF, (33u << 16) | (222u << 8) | 16u);
        Image argb;
        ASSERT_EQ(argb.Create(5, 3, PixelFormatTable::A8R8G8B8), 0);
        ASSERT_EQ(argb.Convert(pal), 0);
        EXPECT_EQ(Argb(argb, 2, 1), 0xFF000000u | (33u << 16) | (222u << 8) | 16u);
    }
    // A short palette is read as far as the file says and the rest stays black.
    Write("short.bmp", Bmp(5, 3, 8, 0, 40, 40));
    Image shortPal;
    ASSERT_EQ(shortPal.Load("short.bmp", false), 0);
    EXPECT_EQ(shortPal.GetPalette()->entries[39] & 0xFFFFFF, (39u << 16) | (216u << 8) | 19u);
    EXPECT_EQ(shortPal.GetPalette()->entries[40] & 0xFFFFFF, 0u);
}

TEST_F(ImageReadersTest, BmpRefusals)
{
    Bytes rle = Bmp(4, 4, 8, 1);
    Bytes sixteen = Bmp(4, 4, 16);
    Bytes thirtyTwo = Bmp(4, 4, 32);
    Bytes topDown = Bmp(4, -4, 24);
    Bytes cut = Bmp(4, 4, 24);
    cut.resize(cut.size() - 3);
    Bytes smallHeader = Bmp(4, 4, 24, 0, 12);
    Bytes huge = Bmp(1, 1, 24);
    huge[18] = huge[19] = huge[20] = 0xFF;
    huge[21] = 0x7F;
    huge[22] = huge[23] = huge[24] = 0xFF;
    huge[25] = 0x7F;
    Bytes tiny = {'B', 'M', 0, 0};
    struct {
        const char* name;
        const Bytes* bytes;
    } cases[] = {{"rle.bmp", &rle}, {"b16.bmp", &sixteen}, {"b32.bmp", &thirtyTwo}, {"down.bmp", &topDown},
        {"cut.bmp", &cut}, {"small.bmp", &smallHeader}, {"huge.bmp", &huge}, {"tiny.bmp", &tiny}};
    for (auto& c : cases) {
        Write(c.name, *c.bytes);
        Image image;
        EXPECT_EQ(image.Load(c.name, false), -1) << c.name;
    }
}

TEST_F(ImageReadersTest, JpegColourGreyAndBroken)
{
    WriteJpeg("colour.jpg", 16, 8, 3, Smooth);
    WriteJpeg("grey.jpg", 16, 8, 1, Grey);
    Image colour;
    ASSERT_EQ(colour.Load("colour.jpg", false), 0);
    EXPECT_TRUE(colour.GetDesc().format.Equals(PixelFormatTable::R8G8B8));
    EXPECT_EQ(colour.GetDesc().width, 16u);
    for (uint32_t y = 0; y < 8; y += 7)
        for (uint32_t x = 0; x < 16; x += 5) {
            uint32_t want = Smooth(x, y), got = Argb(colour, x, y);
            for (int shift = 0; shift < 24; shift += 8)
                EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((want >> shift) & 0xFF), 6) << x;
        }
    Image grey;
    EXPECT_EQ(grey.Load("grey.jpg", false), -1);

    Write("empty.jpg", {});
    Image empty;
    EXPECT_EQ(empty.Load("empty.jpg", false), -1);
    Write("garbage.jpg", Bytes(300, 0x5A));
    Image garbage;
    EXPECT_EQ(garbage.Load("garbage.jpg", false), -1);
    // Cut in the middle of the scan: the library completes it after the end marker we insert.
    WriteJpeg("big.jpg", 64, 64, 3, Smooth);
    Bytes big = ReadAll("big.jpg");
    Bytes half(big.begin(), big.begin() + static_cast<long>(big.size() * 2 / 3));
    Write("half.jpg", half);
    Image cut;
    EXPECT_EQ(cut.Load("half.jpg", false), 0);
    EXPECT_EQ(cut.GetDesc().height, 64u);
    // Cut inside the header: a clean failure.
    Write("head.jpg", Bytes(big.begin(), big.begin() + 40));
    Image head;
    EXPECT_EQ(head.Load("head.jpg", false), -1);
}

// Headers that claim a big picture in a file far too short for it fail before
// the picture is allocated (the first is a fuzzer's find: 58 bytes claiming
// 14851 x 16129 pixels took seconds to allocate and fill).
TEST_F(ImageReadersTest, BigPicturesInShortFilesAllocateNothing)
{
    Bytes bmp = {0x42, 0x4d, 0x66, 0x00, 0x00, 0x00, 0x00, 0x36, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x28, 0x00,
        0x00, 0x00, 0x03, 0x3a, 0x00, 0x00, 0x01, 0x3f, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x42, 0x4d, 0x66, 0x1b, 0xe6, 0x03, 0x00, 0x20, 0x60, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x35, 0x00};
    // 5000 x 5000 at 24 bits, raw and run-length, with a few bytes of data.
    Bytes raw = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x88, 0x13, 0x88, 0x13, 24, 0, 1, 2, 3, 4, 5, 6};
    Bytes rle = raw;
    rle[2] = 10;
    for (int i = 0; i < 100; i++)
        rle.insert(rle.end(), {0xFF, 1, 2, 3});
    struct {
        const char* name;
        const Bytes* bytes;
    } cases[] = {{"claims.bmp", &bmp}, {"claims.tga", &raw}, {"claims_rle.tga", &rle}};
    for (auto& c : cases) {
        Write(c.name, *c.bytes);
        Image image;
        EXPECT_EQ(image.Load(c.name, false), -1) << c.name;
        EXPECT_EQ(image.Pixels(), nullptr) << c.name;
        EXPECT_EQ(image.GetDesc().width, 0u) << c.name;
    }
}

uint32_t AlphaPicture(uint32_t x, uint32_t y)
{
    uint32_t a = x * 16 + y * 8;
    return a << 16 | a << 8 | a;
}

TEST_F(ImageReadersTest, ExtensionsAndPairs)
{
    ASSERT_EQ(mkdir("pics", 0755), 0);
    // Only the JPG exists: the TGA and BMP attempts fail first.
    WriteJpeg("pics/onlyjpg.jpg", 8, 8, 3, Smooth);
    Image only;
    ASSERT_EQ(only.Load("pics/onlyjpg", false), 0);
    EXPECT_TRUE(only.GetDesc().format.Equals(PixelFormatTable::R8G8B8));
    // TGA beats JPG.
    Write("pics/both.tga", RawTga(5, 3, 24, true));
    WriteJpeg("pics/both.jpg", 8, 8, 3, Smooth);
    Image both;
    ASSERT_EQ(both.Load("pics/both", false), 0);
    EXPECT_EQ(both.GetDesc().width, 5u);
    // An unknown extension gets the suffixes after it.
    Write("pics/odd.png.tga", RawTga(2, 2, 24, true));
    Image odd;
    ASSERT_EQ(odd.Load("pics/odd.png", false), 0);
    EXPECT_EQ(odd.GetDesc().width, 2u);

    // The pair wins over the TGA when both halves exist with one size.
    Write("pics/pair.tga", RawTga(5, 3, 24, true));
    Image plain;
    WriteJpeg("pics/pair@rgb.jpg", 16, 8, 3, Smooth);
    ASSERT_EQ(plain.Load("pics/pair.tga", true), 0);
    EXPECT_EQ(plain.GetDesc().width, 5u); // alpha half missing
    WriteJpeg("pics/pair@alpha.jpg", 16, 8, 3, AlphaPicture);
    Image paired;
    ASSERT_EQ(paired.Load("pics/pair.tga", true), 0);
    ASSERT_TRUE(paired.GetDesc().format.Equals(PixelFormatTable::A8R8G8B8));
    EXPECT_EQ(paired.GetDesc().width, 16u);
    Image alphaHalf;
    ASSERT_EQ(alphaHalf.Load("pics/pair@alpha.jpg", false), 0);
    Image colourHalf;
    ASSERT_EQ(colourHalf.Load("pics/pair@rgb.jpg", false), 0);
    for (uint32_t x = 0; x < 16; x += 3) {
        EXPECT_EQ(Argb(paired, x, 5) >> 24, alphaHalf.PixelAddress(x, 5)[0]);
        EXPECT_EQ(Argb(paired, x, 5) & 0xFFFFFF, Argb(colourHalf, x, 5) & 0xFFFFFF);
    }
    Image noPair;
    ASSERT_EQ(noPair.Load("pics/pair.tga", false), 0);
    EXPECT_EQ(noPair.GetDesc().width, 5u);
    // Halves of different sizes fall back to the plain name.
    WriteJpeg("pics/mixed@rgb.jpg", 16, 8, 3, Smooth);
    WriteJpeg("pics/mixed@alpha.jpg", 8, 8, 3, AlphaPicture);
    Write("pics/mixed.tga", RawTga(5, 3, 24, true));
    Image mixed;
    ASSERT_EQ(mixed.Load("pics/mixed.tga", true), 0);
    EXPECT_EQ(mixed.GetDesc().width, 5u);
}

// A noisy w x h colour JPEG, progressive by libjpeg's own script or by the scans given.
Bytes ProgressiveJpeg(uint32_t w, uint32_t h, const std::vector<jpeg_scan_info>& scans = {})
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_simple_progression(&c);
    if (!scans.empty()) {
        c.scan_info = scans.data();
        c.num_scans = static_cast<int>(scans.size());
    }
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(w * 3);
    uint32_t seed = 12345;
    while (c.next_scanline < h) {
        for (auto& v : row) {
            seed = seed * 1103515245u + 12345u;
            v = static_cast<uint8_t>(seed >> 16);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes b(out, out + size);
    std::free(out);
    return b;
}

// Rewrites the size in the frame header (SOF0..SOF2).
void DeclareSize(Bytes& jpeg, uint32_t w, uint32_t h)
{
    for (size_t i = 2; i + 8 < jpeg.size(); i++)
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xC0 && jpeg[i + 1] <= 0xC2) {
            jpeg[i + 5] = static_cast<uint8_t>(h >> 8);
            jpeg[i + 6] = static_cast<uint8_t>(h);
            jpeg[i + 7] = static_cast<uint8_t>(w >> 8);
            jpeg[i + 8] = static_cast<uint8_t>(w);
            return;
        }
    ADD_FAILURE() << "no frame header";
}

// The DC of all three components in one scan, then every AC coefficient of the
// first `single` components in a scan of its own; the others' ACs in one scan each.
std::vector<jpeg_scan_info> SingleCoefficientScans(int single)
{
    std::vector<jpeg_scan_info> scans;
    scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
    for (int component = 0; component < 3; component++) {
        if (component < single) {
            for (int k = 1; k < 64; k++)
                scans.push_back({1, {component, 0, 0, 0}, k, k, 0, 0});
        } else {
            scans.push_back({1, {component, 0, 0, 0}, 1, 63, 0, 0});
        }
    }
    return scans;
}

// A picture whose header declares more pixels than the engine takes is refused from the
// header alone: the library reads no further than the first block of the file.
TEST_F(ImageReadersTest, JpegDeclaringTooManyPixelsIsRefusedAtTheHeader)
{
    Bytes base = ProgressiveJpeg(128, 128);
    ASSERT_GT(base.size(), 3u * 4096);
    Write("base.jpg", base);
    Image plain;
    EXPECT_EQ(plain.Load("base.jpg", false), 0);
    struct {
        uint32_t w, h;
    } cases[] = {{4097, 4096}, {1024, 16385}, {16384, 16384}, {65500, 65500}};
    for (auto& c : cases) {
        Bytes jpeg = base;
        DeclareSize(jpeg, c.w, c.h);
        Write("declared.jpg", jpeg);
        Stream* stream = VirtualFileSystem::Open("declared.jpg", "rb");
        ASSERT_NE(stream, nullptr);
        Image image;
        EXPECT_EQ(image.LoadJPGFromStream(stream), -1) << c.w << "x" << c.h;
        EXPECT_LE(VirtualFileSystem::Tell(stream), 4096) << c.w << "x" << c.h;
        VirtualFileSystem::Close(stream);
        EXPECT_EQ(image.Pixels(), nullptr) << c.w << "x" << c.h;
    }
}

// A scan script of exactly count scans: the DC scan, then the AC coefficients of each
// component split into single coefficients and one last range.
std::vector<jpeg_scan_info> ScansOfCount(int count)
{
    std::vector<jpeg_scan_info> scans;
    scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
    int left = count - 1;
    for (int component = 0; component < 3; component++) {
        int mine = left / (3 - component);
        left -= mine;
        for (int k = 1; k < mine; k++)
            scans.push_back({1, {component, 0, 0, 0}, k, k, 0, 0});
        scans.push_back({1, {component, 0, 0, 0}, mine, 63, 0, 0});
    }
    return scans;
}

TEST_F(ImageReadersTest, JpegOfMoreThanAHundredScansIsRefused)
{
    struct {
        std::vector<jpeg_scan_info> scans;
        int result;
    } cases[] = {
        {SingleCoefficientScans(1), 0},   // 1 + 63 + 2 = 66
        {SingleCoefficientScans(3), -1},  // 1 + 63 * 3 = 190
        {ScansOfCount(100), 0},
        {ScansOfCount(101), -1},
    };
    for (const auto& c : cases) {
        size_t count = c.scans.size();
        Write("scans.jpg", ProgressiveJpeg(16, 16, c.scans));
        Image image;
        EXPECT_EQ(image.Load("scans.jpg", false), c.result) << count << " scans";
        if (c.result == 0) {
            EXPECT_EQ(image.GetDesc().width, 16u) << count << " scans";
        }
    }
    EXPECT_EQ(ScansOfCount(100).size(), 100u);
    EXPECT_EQ(ScansOfCount(101).size(), 101u);
}

// A JPG read from a damaged archive entry in blocks of 4096 bytes fails and names the
// entry, where one cut short on disk still loads.
TEST_F(ImageReadersTest, JpegFromADamagedEntryFailsNamingIt)
{
    Bytes jpeg = ProgressiveJpeg(128, 128);
    ASSERT_GT(jpeg.size(), 3u * 4096);
    std::string data(jpeg.begin(), jpeg.end());
    ASSERT_TRUE(WriteZip("pics.dat", {{"pics/", ""}, {"pics/good.jpg", data}, {"pics/bad.jpg", data}}));
    Bytes archive = ReadAll("pics.dat");
    std::string bytes(archive.begin(), archive.end());
    ASSERT_TRUE(FlipZipEntryData(bytes, "pics/bad.jpg", jpeg.size() / 2));
    Write("pics.dat", Bytes(bytes.begin(), bytes.end()));
    ASSERT_NE(VirtualFileSystem::Mount(VirtualFileSystem::kZipArchive, "pics.dat"), -1);
    Win32ForgetShownMessages();
    testing::internal::CaptureStderr();
    Image good, bad;
    EXPECT_EQ(good.Load("pics/good.jpg", false), 0);
    EXPECT_EQ(bad.Load("pics/bad.jpg", false), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: Error reading pics/bad.jpg: damaged in pics.dat\n");

    Write("cut.jpg", Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2)));
    Image cut;
    EXPECT_EQ(cut.Load("cut.jpg", false), 0);
}

// The length check takes an archived picture's size from its record: what follows the pixels
// is never unpacked, so a damaged tail there, which reading to the end would find, goes unseen.
TEST_F(ImageReadersTest, ArchivedPicturesAreReadNoFurtherThanTheirPixels)
{
    Bytes tail(65536);
    for (size_t i = 0; i < tail.size(); i++)
        tail[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    const struct {
        const char* name;
        Bytes picture;
    } cases[] = {
        {"pics/raw.tga", RawTga(5, 3, 24, false)},
        {"pics/rle.tga", RleTga(5, 3)},
        {"pics/rgb.bmp", Bmp(3, 2, 24)},
        {"pics/pal.bmp", Bmp(5, 3, 8)},
    };
    std::vector<ZipItem> items;
    for (const auto& c : cases) {
        Bytes member = c.picture;
        member.insert(member.end(), tail.begin(), tail.end());
        items.push_back({c.name, std::string(member.begin(), member.end())});
    }
    // Stored, so that a flipped byte near the end damages the tail alone.
    ASSERT_TRUE(WriteZip("tails.dat", items, false));
    Bytes archive = ReadAll("tails.dat");
    std::string bytes(archive.begin(), archive.end());
    for (const auto& c : cases)
        ASSERT_TRUE(FlipZipEntryData(bytes, c.name, c.picture.size() + tail.size() - 100));
    Write("tails.dat", Bytes(bytes.begin(), bytes.end()));
    for (const auto& c : cases)
        Write(std::string("whole_") + (c.name + 5), c.picture);
    ASSERT_NE(VirtualFileSystem::Mount(VirtualFileSystem::kZipArchive, "tails.dat"), -1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Win32ForgetShownMessages();
        testing::internal::CaptureStderr();
        Image archived, whole;
        EXPECT_EQ(archived.Load(c.name, false), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(whole.Load((std::string("whole_") + (c.name + 5)).c_str(), false), 0);
        ASSERT_EQ(archived.GetDesc().width, whole.GetDesc().width);
        ASSERT_EQ(archived.GetDesc().height, whole.GetDesc().height);
        size_t row = static_cast<size_t>(whole.GetDesc().width) * whole.GetDesc().format.BytesPerPixel();
        for (uint32_t y = 0; y < whole.GetDesc().height; y++)
            EXPECT_EQ(std::memcmp(archived.PixelAddress(0, y), whole.PixelAddress(0, y), row), 0) << "row " << y;
    }
}

// A run-length file of a few hundred kilobytes may declare millions of pixels: past
// 4096 x 4096 it is refused before anything is unpacked.
TEST_F(ImageReadersTest, RunLengthTgaPastTheEnginesSizeIsRefused)
{
    for (uint32_t width : {4096u, 4097u}) {
        uint32_t height = 4096;
        Bytes tga = TgaHeader(10, width, height, 24, 0x20);
        uint64_t total = static_cast<uint64_t>(width) * height;
        for (uint64_t filled = 0; filled < total; filled += 128)
            tga.insert(tga.end(), {0xFF, 0x30, 0x20, 0x10});
        Write("wide.tga", tga);
        Image image;
        if (width == 4096) {
            ASSERT_EQ(image.Load("wide.tga", false), 0);
            EXPECT_EQ(Argb(image, 4095, 4095), 0xFF102030u);
        } else {
            EXPECT_EQ(image.Load("wide.tga", false), -1);
            EXPECT_EQ(image.Pixels(), nullptr);
        }
    }
}

uint32_t Flat(uint32_t, uint32_t)
{
    return 0x406080u;
}

// Pictures as people have them load wherever they lie; a picture whose file packs
// its pixels twice over (runs inside an archive, a progressive JPEG's runs of empty
// blocks) is refused before anything is unpacked, named with the reason.
TEST_F(ImageReadersTest, PicturesPackedTwiceOverAreRefusedByNameRealOnesLoad)
{
    Bytes runs = TgaHeader(10, 4096, 4096, 32, 0x20);
    for (uint64_t filled = 0; filled < 4096u * 4096u; filled += 128)
        runs.insert(runs.end(), {0xFF, 0x30, 0x20, 0x10, 0xFF});
    Write("runs.tga", runs);
    WriteJpeg("photo.jpg", 1600, 1200, 3, Smooth, false, 90);
    // A flat picture still takes a few bits a block; cut after its header and a little
    // of its first scan, the library makes up the rest of all 16 million pixels.
    WriteJpeg("flat_progressive.jpg", 4096, 4096, 3, Flat, true, 50);
    Bytes cut = ReadAll("flat_progressive.jpg");
    cut.resize(807);
    Write("progressive.jpg", cut);
    WriteJpeg("photo_progressive.jpg", 1600, 1200, 3, Smooth, true, 90);
    Bytes bmp = Bmp(2048, 1024, 24);
    Write("plain.bmp", bmp);
    std::vector<ZipItem> items;
    for (const char* name : {"runs.tga", "photo.jpg", "progressive.jpg", "photo_progressive.jpg", "plain.bmp"}) {
        Bytes b = ReadAll(name);
        items.push_back({std::string("pics/") + name, std::string(b.begin(), b.end())});
    }
    ASSERT_TRUE(WriteZip("pics.dat", items));
    ASSERT_NE(VirtualFileSystem::Mount(VirtualFileSystem::kZipArchive, "pics.dat"), -1);
    const struct {
        const char* name;
        int result;
        uint32_t width;
        const char* message; // the start of what is said
    } cases[] = {
        // A run-length file on its own packs a hundred times at most.
        {"runs.tga", 0, 4096, ""},
        {"pics/runs.tga", -1, 0, "ERROR: Error reading pics/runs.tga: refused, 67108864 bytes unpacked from "},
        {"photo.jpg", 0, 1600, ""},
        {"pics/photo.jpg", 0, 1600, ""},
        {"pics/photo_progressive.jpg", 0, 1600, ""},
        // Flat, yet a few bits a block: five hundred times smaller than its pixels.
        {"flat_progressive.jpg", 0, 4096, ""},
        {"progressive.jpg", -1, 0, "ERROR: Error reading progressive.jpg: refused, 50331648 bytes unpacked from "},
        {"pics/progressive.jpg", -1, 0, "ERROR: Error reading pics/progressive.jpg: refused, 50331648 bytes unpacked from "},
        {"pics/plain.bmp", 0, 2048, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Win32ForgetShownMessages();
        testing::internal::CaptureStderr();
        Image image;
        EXPECT_EQ(image.Load(c.name, false), c.result);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.substr(0, std::strlen(c.message)), c.message) << said;
        if (c.result == 0) {
            EXPECT_EQ(image.GetDesc().width, c.width);
        } else {
            EXPECT_NE(said.find("is too large for a picture (at most 2048 times its packed size)"), std::string::npos);
            EXPECT_EQ(image.Pixels(), nullptr);
        }
    }
}

// A BMP is held to the pixels of the largest texture, as TGA and JPEG are: one that
// declares more is refused before anything is allocated, however long its file says it is.
TEST_F(ImageReadersTest, BmpPastTheEnginesSizeIsRefusedUnallocated)
{
    const struct {
        int32_t width, height;
        int result;
    } cases[] = {{4096, 4096, 0}, {4097, 4096, -1}, {16384, 5461, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        Bytes header = Bmp(1, 1, 24);
        header.resize(54);
        uint32_t row = (static_cast<uint32_t>(c.width) * 3 + 3) & ~3u;
        std::string member(header.begin(), header.end());
        for (int i = 0; i < 4; i++) {
            member[18 + i] = static_cast<char>(c.width >> (8 * i));
            member[22 + i] = static_cast<char>(c.height >> (8 * i));
        }
        // Zeros of the whole size, packed a thousand times smaller.
        member.resize(54 + static_cast<size_t>(row) * c.height, '\0');
        ASSERT_TRUE(WriteZip("big.dat", {{"big.bmp", member}}));
        int mount = VirtualFileSystem::Mount(VirtualFileSystem::kZipArchive, "big.dat");
        ASSERT_NE(mount, -1);
        Image image;
        Win32ForgetShownMessages();
        testing::internal::CaptureStderr();
        EXPECT_EQ(image.Load("big.bmp", false), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
            c.result == 0 ? std::string()
                          : "ERROR: Error reading big.bmp: refused, " + std::to_string(c.width) + " x " +
                                std::to_string(c.height) + " pixels is too large for a picture (at most 16777216)\n");
        EXPECT_EQ(image.Pixels() != nullptr, c.result == 0);
        VirtualFileSystem::Unmount(mount);
    }
}

} // namespace
