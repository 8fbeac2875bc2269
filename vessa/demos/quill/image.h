#pragma once
// 32-bit pictures (0xAARRGGBB words) and the blits that draw them into bare
// pixel arrays (width, height, pitch in words). Alpha 255 is opaque.

#include <cstddef>
#include <cstdint>

struct image {
    uint32_t* pixels;  // pitch x height words, row after row
    int width;
    int height;
    int pitch;  // words from one row to the next, at least the width
};

// Pictures come from the network: no side (width, height or pitch) is larger.
constexpr int image_max_side = 4096;

// The bytes of pixels a picture of these sizes holds; 0 for sizes outside 0..image_max_side.
size_t image_byte_size(int width, int height, int pitch);

// A picture decoded decimated may declare up to this on a side (a panorama, a 100-megapixel
// photograph); one kept whole is an image and stays within image_max_side.
constexpr int image_max_source_side = 16384;

// A small file may declare a huge picture: what decoding it costs is bounded against the
// file's own size. A photograph compresses a few times, a file made to cost compresses
// a thousand times.
// PNG: the bytes inflated, at most image_png_inflation times the file, or the floor.
constexpr int64_t image_png_inflation = 128;
constexpr int64_t image_png_inflation_floor = int64_t(32) << 20;
// JPEG: the 8 x 8 blocks decoded, counted once per scan, at most image_jpeg_blocks_per_byte
// per byte of the file, or the floor.
constexpr int64_t image_jpeg_blocks_per_byte = 8;
constexpr int64_t image_jpeg_blocks_floor = int64_t(1) << 22;
constexpr int image_jpeg_max_scans = 100;

enum image_refusal_reason {
    image_refused_not = 0,
    image_refused_side,       // a side above most
    image_refused_inflation,  // would inflate to cost bytes, more than most for its bytes
    image_refused_blocks,     // would decode cost blocks (once per scan), more than most for its bytes
    image_refused_scans,      // more than most scans
};
// Why a picture that may well be whole was not decoded; width 0 when it was not refused.
struct image_refusal {
    int width;
    int height;
    int reason;
    int64_t most;
    int64_t cost;
    int64_t bytes;  // the file's size as the loader saw it
};
// One line saying why, as "4000 x 3000 pixels: ..."; the text is always terminated.
void image_refusal_describe(const image_refusal* refused, char* text, size_t size);

// The size a width x height picture keeps when a projector draws it into a frame of at most
// frame_width x frame_height pixels: the projector fits a picture to the frame's width (wider
// than high) or height, so a larger one shrinks to that, its shorter side rounded down; a
// smaller one, or a frame of no size, keeps its own.
void image_fit_size(int width, int height, int frame_width, int frame_height, int* fit_width, int* fit_height);
// Picture index i of count taken from a side of full pixels: nearest-pixel decimation, sampled
// where the projector's own scaled blit samples.
static inline int image_fit_index(int i, int count, int full)
{
    return int(int64_t(i) * full / count);
}

// 1 with zeroed pixels (none for an empty picture); 0, leaving the record empty,
// for negative sizes, a pitch below the width, a side above image_max_side, or no memory.
int image_init(image* self, int width, int height, int pitch);
// Empties the record and releases its pixels; 1.
int image_destroy(image* self);

// The source's top-left corner lands at (x, y) of the destination.
void image_blit(const image* source, int x, int y, uint32_t* destination, int destination_width,
                int destination_height, int destination_pitch);
void image_blit_alpha(const image* source, int x, int y, uint32_t* destination,
                      int destination_width, int destination_height, int destination_pitch);
// Nearest-pixel scaling by the two factors; a factor that is not above 0 draws nothing.
void image_blit_alpha_scaled(const image* source, int x, int y, float scale_x, float scale_y,
                             uint32_t* destination, int destination_width, int destination_height,
                             int destination_pitch);
// Fills a w x h rectangle with the source seen through the texture quadrilateral
// P0 (top-left), P1 (bottom-left), P2 (bottom-right), P3 (top-right); the source repeats.
void image_texture_quad(const image* source, float u0, float v0, float u1, float v1, float u2,
                        float v2, float u3, float v3, uint32_t* destination, int destination_pitch,
                        int w, int h);

// Source s over destination d by s's alpha, two 8-bit lanes at a time.
static inline uint32_t image_blend_pixel(uint32_t s, uint32_t d)
{
    uint32_t e = 256u - (s >> 24);
    uint32_t rb = ((s & 0x00FF00FFu) + ((((d & 0x00FF00FFu) - (s & 0x00FF00FFu)) * e) >> 8)) &
                  0x00FF00FFu;
    uint32_t ag = ((s >> 8) & 0x00FF00FFu) +
                  (((((d >> 8) & 0x00FF00FFu) - ((s >> 8) & 0x00FF00FFu)) * e) >> 8);
    return rb | ((ag << 8) & 0xFF00FF00u);
}
