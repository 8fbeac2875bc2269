// Pictures of the sizes people have are shown, decimated as they decode to what the
// projector draws; files made to cost far more than their size are refused, saying why.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tests/vessa/demos/quill/picture_files.h"
#include "tests/vessa/demos/quill/real_pictures.h"
#include "vessa/demos/quill/image_load_jpeg.h"
#include "vessa/demos/quill/image_load_png.h"
#include "vessa/demos/quill/projector.h"

namespace {

// What add_projector_image keeps for a 320 x 240 projector.
const int frame_width = 640, frame_height = 480;

TEST(RealPictures, EachIsShownDecimatedAsImageMagickSeesIt)
{
    for (const real_picture& p : real_pictures()) {
        SCOPED_TRACE(p.name);
        std::string path = real_picture_path(p);
        ASSERT_FALSE(path.empty()) << "ImageMagick could not paint it";
        bytes data = read_whole_file(path);
        test_stream in(data, false);
        image picture{};
        image_refusal refused{};
        if (!projector_decode_fitted(&picture, in.s, frame_width, frame_height, &refused)) {
            ADD_FAILURE() << "not shown; refused as " << refused.width << " x " << refused.height << ", reason "
                          << refused.reason;
            continue;
        }
        int width, height;
        image_fit_size(p.width, p.height, frame_width, frame_height, &width, &height);
        ASSERT_EQ(picture.width, width);
        ASSERT_EQ(picture.height, height);

        // Nearest pixels of a decimation against ImageMagick's filtered resize: close on
        // average, as the source is smooth at the kept size.
        std::vector<unsigned char> want = real_picture_resized(path, width, height);
        ASSERT_EQ(want.size(), size_t(width) * height * 3);
        double off = 0;
        for (int i = 0; i < width * height; ++i) {
            uint32_t px = picture.pixels[i];
            ASSERT_EQ(px >> 24, 0xFFu) << i;
            off += std::abs(int(px >> 16 & 0xFF) - want[size_t(i) * 3]) +
                   std::abs(int(px >> 8 & 0xFF) - want[size_t(i) * 3 + 1]) + std::abs(int(px & 0xFF) - want[size_t(i) * 3 + 2]);
        }
        EXPECT_LT(off / (3.0 * width * height), 4.0);

        // Drawn as the projector fits it into its frame: every pixel of the frame covered.
        std::vector<uint32_t> frame(320 * 240, 0x00123456u);
        float scale = width > height ? 320.0f / float(width) : 240.0f / float(height);
        image_blit_alpha_scaled(&picture, 0, 0, scale, scale, frame.data(), 320, 240, 320);
        int drawn_width = int(scale * float(width)), drawn_height = int(scale * float(height));
        int centre = picture.pixels[size_t(height / 2) * width + width / 2] & 0xFFFFFF;
        int seen = frame[size_t(drawn_height / 2) * 320 + drawn_width / 2] & 0xFFFFFF;
        EXPECT_NEAR(seen >> 16, centre >> 16, 24);
        EXPECT_NEAR(seen & 0xFF, centre & 0xFF, 24);
        image_destroy(&picture);
    }
}

// The library's own decoding, at the eighth quill's loader chooses for the frame, of the
// picture with every coefficient that loader does not keep (outside the top-left n x n of an
// n/8 scale) set to 0: written again as a plain JPEG and read back scaled. r, g, b bytes.
std::vector<unsigned char> library_decode_of_kept(const bytes& data, int* width, int* height)
{
    jpeg_decompress_struct in;
    jpeg_error_mgr in_errors;
    in.err = jpeg_std_error(&in_errors);
    jpeg_create_decompress(&in);
    jpeg_mem_src(&in, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&in, TRUE);
    int fit_width, fit_height;
    image_fit_size(int(in.image_width), int(in.image_height), frame_width, frame_height, &fit_width, &fit_height);
    unsigned eighths = 1;
    for (; eighths < 8; ++eighths) {
        in.scale_num = eighths;
        in.scale_denom = 8;
        jpeg_calc_output_dimensions(&in);
        if (int(in.output_width) >= fit_width && int(in.output_height) >= fit_height)
            break;
    }
    in.scale_num = eighths;
    in.scale_denom = 8;
    jpeg_calc_output_dimensions(&in);
    int kept[MAX_COMPONENTS];
    for (int ci = 0; ci < in.num_components; ++ci)
        kept[ci] = in.comp_info[ci].DCT_scaled_size;
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
    for (int ci = 0; ci < in.num_components; ++ci) {
        const jpeg_component_info& c = in.comp_info[ci];
        for (JDIMENSION row = 0; row < c.height_in_blocks; ++row) {
            JBLOCKARRAY blocks = (*in.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&in),
                                                               coefficients[ci], row, 1, TRUE);
            for (JDIMENSION b = 0; b < c.width_in_blocks; ++b)
                for (int k = 0; k < DCTSIZE2; ++k)
                    if (k / DCTSIZE >= kept[ci] || k % DCTSIZE >= kept[ci])
                        blocks[0][b][k] = 0;
        }
    }
    jpeg_compress_struct out;
    jpeg_error_mgr out_errors;
    out.err = jpeg_std_error(&out_errors);
    jpeg_create_compress(&out);
    unsigned char* written = nullptr;
    unsigned long written_size = 0;
    jpeg_mem_dest(&out, &written, &written_size);
    jpeg_copy_critical_parameters(&in, &out);
    jpeg_write_coefficients(&out, coefficients);
    jpeg_finish_compress(&out);
    jpeg_destroy_compress(&out);
    jpeg_finish_decompress(&in);
    jpeg_destroy_decompress(&in);

    jpeg_decompress_struct again;
    jpeg_error_mgr again_errors;
    again.err = jpeg_std_error(&again_errors);
    jpeg_create_decompress(&again);
    jpeg_mem_src(&again, written, written_size);
    jpeg_read_header(&again, TRUE);
    again.scale_num = eighths;
    again.scale_denom = 8;
    again.out_color_space = JCS_RGB;
    jpeg_start_decompress(&again);
    *width = int(again.output_width);
    *height = int(again.output_height);
    std::vector<unsigned char> rgb(size_t(*width) * *height * 3);
    while (again.output_scanline < again.output_height) {
        JSAMPROW row = &rgb[size_t(again.output_scanline) * *width * 3];
        jpeg_read_scanlines(&again, &row, 1);
    }
    jpeg_finish_decompress(&again);
    jpeg_destroy_decompress(&again);
    free(written);
    return rgb;
}

// Progressive pictures keep only the coefficients their scale reads, and whether the others
// are zero, which every refinement scan asks: with every coefficient in use (noise), the
// picture is exactly the library's decoding of the coefficients kept.
TEST(RealPictures, ProgressiveOnesDecodeTheCoefficientsTheirScaleKeeps)
{
    const real_picture cases[] = {
        // 4:4:4 at 1/8: the DC of every block alone.
        {"grain-progressive-444-5200x1000.jpg", 5200, 1000, "-interlace JPEG -sampling-factor 1x1 -quality 80 JPEG:", true},
        // 4:2:0 at 2/8, its colour at 4/8.
        {"grain-progressive-2600x1950.jpg", 2600, 1950, "-interlace JPEG -quality 80 JPEG:", true},
        // 4:4:4 at 5/8.
        {"grain-progressive-444-1100x800.jpg", 1100, 800, "-interlace JPEG -sampling-factor 1x1 -quality 90 JPEG:", true},
    };
    for (const real_picture& p : cases) {
        SCOPED_TRACE(p.name);
        std::string path = real_picture_path(p);
        ASSERT_FALSE(path.empty()) << "ImageMagick could not paint it";
        bytes data = read_whole_file(path);
        test_stream in(data, false);
        image picture{};
        ASSERT_EQ(projector_decode_fitted(&picture, in.s, frame_width, frame_height), 1);
        int scaled_width = 0, scaled_height = 0;
        std::vector<unsigned char> want = library_decode_of_kept(data, &scaled_width, &scaled_height);
        int off = 0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                uint32_t px = picture.pixels[size_t(y) * picture.width + x];
                size_t at = (size_t(image_fit_index(y, picture.height, scaled_height)) * scaled_width +
                             image_fit_index(x, picture.width, scaled_width)) * 3;
                uint32_t expected = 0xFF000000u | uint32_t(want[at]) << 16 | uint32_t(want[at + 1]) << 8 | want[at + 2];
                off += px != expected;
            }
        EXPECT_EQ(off, 0) << "pixels of " << picture.width * picture.height;
        image_destroy(&picture);
    }
}

// A black RGBA PNG: a few hundred kilobytes that inflate a thousand times.
bytes black_png(int width, int height)
{
    bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char* kind, const bytes& body) {
        uint32_t n = uint32_t(body.size());
        const unsigned char length[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        out.insert(out.end(), length, length + 4);
        size_t start = out.size();
        out.insert(out.end(), kind, kind + 4);
        out.insert(out.end(), body.begin(), body.end());
        uint32_t crc = uint32_t(crc32(0, &out[start], uInt(out.size() - start)));
        const unsigned char sum[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
        out.insert(out.end(), sum, sum + 4);
    };
    bytes header = {uint8_t(width >> 24), uint8_t(width >> 16), uint8_t(width >> 8), uint8_t(width),
                    uint8_t(height >> 24), uint8_t(height >> 16), uint8_t(height >> 8), uint8_t(height),
                    8, 6, 0, 0, 0};
    chunk("IHDR", header);
    bytes row(size_t(width) * 4 + 1, 0);
    bytes packed(1 << 20);
    bytes idat;
    z_stream z{};
    deflateInit(&z, 9);
    for (int r = 0; r <= height; ++r) {
        z.next_in = row.data();
        z.avail_in = r < height ? uInt(row.size()) : 0;
        do {
            z.next_out = packed.data();
            z.avail_out = uInt(packed.size());
            deflate(&z, r < height ? Z_NO_FLUSH : Z_FINISH);
            idat.insert(idat.end(), packed.data(), packed.data() + (packed.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    chunk("IDAT", idat);
    chunk("IEND", {});
    return out;
}

// A small baseline JPEG whose frame header claims width x height: the data ends long
// before the picture would.
bytes claiming_jpeg(int width, int height, int components)
{
    jpeg_picture p;
    p.width = 16;
    p.height = 16;
    p.components = components;
    p.samples.assign(size_t(16) * 16 * components, 90);
    bytes data = encode_jpeg(p);
    size_t sof = 2;
    while (sof + 9 < data.size() && !(data[sof] == 0xFF && data[sof + 1] == 0xC0))
        sof++;
    data[sof + 5] = uint8_t(height >> 8);
    data[sof + 6] = uint8_t(height);
    data[sof + 7] = uint8_t(width >> 8);
    data[sof + 8] = uint8_t(width);
    return data;
}

TEST(CostlyPictures, AreRefusedForWhatTheyWouldCostAndSaySo)
{
    struct costly {
        const char* what;
        bytes data;
        int width, height, reason;
    };
    const costly cases[] = {
        {"black png 8192x8192", black_png(8192, 8192), 8192, 8192, image_refused_inflation},
        {"black png 16385x16", black_png(16385, 16), 16385, 16, image_refused_side},
        {"progressive jpeg of 100 scans", many_scans_jpeg(4096, 4096, 100), 4096, 4096, image_refused_blocks},
        {"jpeg header claiming 16384x16384", claiming_jpeg(16384, 16384, 3), 16384, 16384, image_refused_blocks},
        {"jpeg 16385x8", claiming_jpeg(16385, 8, 1), 16385, 8, image_refused_side},
    };
    for (const costly& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool as_file : {false, true}) {
            test_stream in(c.data, as_file);
            image picture{};
            image_refusal refused{};
            EXPECT_EQ(projector_decode_fitted(&picture, in.s, frame_width, frame_height, &refused), 0);
            EXPECT_EQ(picture.pixels, nullptr);
            EXPECT_EQ(refused.width, c.width);
            EXPECT_EQ(refused.height, c.height);
            EXPECT_EQ(refused.reason, c.reason);
            EXPECT_EQ(refused.bytes, int64_t(c.data.size()));
            char why[256];
            image_refusal_describe(&refused, why, sizeof why);
            EXPECT_NE(strstr(why, "refused"), nullptr) << why;
        }
    }
    // The scans are refused as they come: most of the file is never read.
    bytes scans = many_scans_jpeg(4096, 4096, 2000);
    test_stream in(scans, false);
    image picture{};
    EXPECT_EQ(image_load_jpg_fitted(&picture, in.s, frame_width, frame_height), nullptr);
    EXPECT_LT(in.s->stream_tell(in.s), int64_t(scans.size() / 4));
}

// The bound follows the file's size: the same picture claimed by a file large enough for it
// decodes.
TEST(CostlyPictures, ALargerFileMayDecodeMore)
{
    bytes claim = claiming_jpeg(16384, 16384, 3);
    bytes padded = claim;
    padded.insert(padded.end() - 2, size_t(1) << 20, 0);  // more scan data, all of it zero bits
    test_stream small(claim, false), large(padded, false);
    image picture{};
    image_refusal refused{};
    EXPECT_EQ(image_load_jpg_fitted(&picture, small.s, frame_width, frame_height, &refused), nullptr);
    EXPECT_EQ(refused.reason, image_refused_blocks);
    EXPECT_EQ(image_load_jpg_fitted(&picture, large.s, frame_width, frame_height, &refused), &picture);
    EXPECT_EQ(refused.reason, image_refused_not);
    EXPECT_EQ(picture.width, 480);
    EXPECT_EQ(picture.height, 480);
    image_destroy(&picture);
}

} // namespace
