/*
 * Allocates pictures and copies, blends, scales or texture-maps them into bare pixel arrays. The
 * blits first clip the picture against the destination, so their inner loops run without testing
 * the destination's bounds; the scaled one walks the source in 16.16 fixed point. The texture fill
 * does no clipping and relies on its caller for a rectangle that fits. Pitches count 32-bit words,
 * not bytes. Further helpers work out fitted sizes and put the reason for a refused picture into
 * words.
 */
#include "vessa/demos/quill/image.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A blit's clipped rectangle: where the rows start and how many of what.
struct image_clip {
    // The first visible pixel, already moved past whatever is cut off at the left and top.
    const uint32_t* source;
    uint32_t* destination;
    int columns;
    int rows;
};

bool image_clip_unscaled(const image* source, int x, int y, uint32_t* destination,
                         int destination_width, int destination_height, int destination_pitch,
                         image_clip* clip)
{
    if (!source || !source->pixels || !destination || source->width <= 0 || source->height <= 0)
        return false;
    // Wider than int, so that adding or subtracting an extreme offset cannot overflow.
    long long columns = source->width;
    long long rows = source->height;
    long long usable_width = destination_width;
    long long usable_height = destination_height;
    const uint32_t* from = source->pixels;
    uint32_t* to = destination;
    // A positive offset moves the destination and uses up its room; a negative one skips source
    // pixels. A 10-wide picture at x = -3 shows 7 columns from source column 3; at x = 95 in a
    // 100-wide destination it shows 5 from column 0.
    if (x > 0) {
        usable_width -= x;
        if (usable_width <= 0)
            return false;
        to += x;
    } else {
        columns += x;
        if (columns <= 0)
            return false;
        // x is zero or negative here, so this moves the source forward.
        from -= x;
    }
    if (columns > usable_width)
        columns = usable_width;
    if (y > 0) {
        usable_height -= y;
        if (usable_height <= 0)
            return false;
        to += static_cast<ptrdiff_t>(y) * destination_pitch;
    } else {
        rows += y;
        if (rows <= 0)
            return false;
        from -= static_cast<ptrdiff_t>(y) * source->pitch;
    }
    if (rows > usable_height)
        rows = usable_height;
    // Still needed for a destination of zero or negative size when the offset is not positive, as
    // the earlier returns do not cover that case.
    if (columns <= 0 || rows <= 0)
        return false;
    *clip = {from, to, static_cast<int>(columns), static_cast<int>(rows)};
    return true;
}

// A 16.16 step of 65536 / scale, or -1 when the scale draws nothing.
long long image_scale_step(float scale)
{
    // Written as a negation so that NaN is turned away too.
    if (!(scale > 0.0f) || !std::isfinite(scale))
        return -1;
    // Source distance per destination pixel: scale 2 gives 32768, half a pixel, and scale 0.5
    // gives 131072, two pixels.
    double step = std::trunc(65536.0 / scale);
    // Steps this long draw less than one pixel of any picture that image_init allows.
    return step > 65536.0 * image_max_side ? -1 : static_cast<long long>(step);
}

// trunc(scale x size), kept where it cannot overflow an int.
long long image_scaled_size(float scale, int size)
{
    double drawn = std::trunc(static_cast<double>(scale) * size);
    // The limit is tested while the value is still a double, because converting one that is out of
    // range is undefined.
    return drawn > 1e9 ? 1000000000LL : static_cast<long long>(drawn);
}

// Where one axis of the scaled blit starts and how far it runs.
struct image_scaled_axis {
    long long source_start;
    long long destination_start;
    long long count;
};

// Clips one axis, with drawn as the full scaled length. At scale 2 a position of -10 starts at
// source pixel 5 and takes 10 off the length. Returns false when nothing is left to draw.
bool image_clip_scaled_axis(int position, long long drawn, long long step, int destination_size,
                            image_scaled_axis* axis)
{
    long long usable = destination_size;
    axis->source_start = 0;
    axis->destination_start = 0;
    if (position > 0) {
        axis->destination_start = position;
        usable -= position;
    } else {
        // Arithmetic shift of a negative product: rounds toward minus infinity.
        axis->source_start = -((static_cast<long long>(position) * step) >> 16);
        drawn += position;
    }
    if (drawn > usable)
        drawn = usable;
    axis->count = drawn;
    return drawn > 0;
}

inline long long image_wrap(float coordinate, int size)
{
    if (!std::isfinite(coordinate))
        return 0;
    // The remainder is taken as a double, so a huge coordinate never reaches the integer
    // conversion out of range. fmod keeps the sign: with size 8, -1 stays -1 and becomes 7 below,
    // while 9.7 becomes 1.
    double whole = std::fmod(std::trunc(static_cast<double>(coordinate)), static_cast<double>(size));
    long long index = static_cast<long long>(whole);
    return index < 0 ? index + size : index;
}

} // namespace

// 0 stands both for refused sizes and for a valid empty picture, so a caller that must tell them
// apart has to check the sizes itself. The largest result is 4096 x 4096 x 4 bytes, 64 MiB.
size_t image_byte_size(int width, int height, int pitch)
{
    if (width < 0 || height < 0 || pitch < width || width > image_max_side ||
        height > image_max_side || pitch > image_max_side)
        return 0;
    return static_cast<size_t>(pitch) * static_cast<size_t>(height) * sizeof(uint32_t);
}

void image_fit_size(int width, int height, int frame_width, int frame_height, int* fit_width, int* fit_height)
{
    *fit_width = width;
    *fit_height = height;
    // Sizes that are not positive are passed through unchanged, without being raised to 1.
    if (frame_width <= 0 || frame_height <= 0 || width <= 0 || height <= 0)
        return;
    // The projector's own choice: a picture wider than high fits the frame's width.
    if (width > height && width > frame_width) {
        *fit_width = frame_width;
        *fit_height = int(int64_t(height) * frame_width / width);
    } else if (width <= height && height > frame_height) {
        *fit_height = frame_height;
        *fit_width = int(int64_t(width) * frame_height / height);
    }
    // Rounding down can lose a thin side altogether: 4000 x 1 fitted to a width of 1000 would get
    // height 0.
    if (*fit_width < 1)
        *fit_width = 1;
    if (*fit_height < 1)
        *fit_height = 1;
}

void image_refusal_describe(const image_refusal* refused, char* text, size_t size)
{
    // With no room even for the terminator, nothing may be written.
    if (!size)
        return;
    // Copied to long long because %lld requires exactly that type, and int64_t may be a different
    // one.
    long long most = refused->most, bytes = refused->bytes, cost = refused->cost;
    switch (refused->reason) {
    case image_refused_side:
        snprintf(text, size, "%d x %d pixels is refused: more than %lld pixels on a side", refused->width,
                 refused->height, most);
        break;
    case image_refused_inflation:
        snprintf(text, size, "%d x %d pixels in %lld bytes is refused: it would inflate to %lld bytes, more than %lld "
                 "for a file of its size", refused->width, refused->height, bytes, cost, most);
        break;
    case image_refused_blocks:
        snprintf(text, size, "%d x %d pixels in %lld bytes is refused: it would decode %lld blocks, more than %lld "
                 "for a file of its size", refused->width, refused->height, bytes, cost, most);
        break;
    case image_refused_scans:
        snprintf(text, size, "%d x %d pixels is refused: more than %lld scans", refused->width, refused->height,
                 most);
        break;
    default:
        snprintf(text, size, "%d x %d pixels", refused->width, refused->height);
        break;
    }
}

// Overwrites the record without freeing pixels it already holds, so a record in use must go
// through image_destroy first.
int image_init(image* self, int width, int height, int pitch)
{
    if (!self)
        return 0;
    *self = {nullptr, 0, 0, 0};
    // Repeated from image_byte_size, whose 0 would otherwise make a refused size look like an
    // empty picture.
    if (width < 0 || height < 0 || pitch < width || width > image_max_side ||
        height > image_max_side || pitch > image_max_side)
        return 0;
    size_t bytes = image_byte_size(width, height, pitch);
    uint32_t* pixels = nullptr;
    // An empty picture succeeds with null pixels, which the drawing functions turn away at their
    // start.
    if (bytes > 0) {
        pixels = static_cast<uint32_t*>(calloc(bytes, 1));
        if (!pixels)
            return 0;
    }
    *self = {pixels, width, height, pitch};
    return 1;
}

int image_destroy(image* self)
{
    if (!self)
        return 1;
    // The record is emptied as well as freed, so destroying it again only frees null.
    uint32_t* pixels = self->pixels;
    *self = {nullptr, 0, 0, 0};
    free(pixels);
    return 1;
}

void image_blit(const image* source, int x, int y, uint32_t* destination, int destination_width,
                int destination_height, int destination_pitch)
{
    image_clip clip;
    if (!image_clip_unscaled(source, x, y, destination, destination_width, destination_height,
                             destination_pitch, &clip))
        return;
    // Copies whole words, alpha included, and leaves destination words beyond the clipped columns
    // alone. memcpy requires that the two areas do not overlap.
    for (int r = 0; r < clip.rows; ++r)
        memcpy(clip.destination + static_cast<ptrdiff_t>(r) * destination_pitch,
               clip.source + static_cast<ptrdiff_t>(r) * source->pitch,
               static_cast<size_t>(clip.columns) * sizeof(uint32_t));
}

void image_blit_alpha(const image* source, int x, int y, uint32_t* destination,
                      int destination_width, int destination_height, int destination_pitch)
{
    image_clip clip;
    if (!image_clip_unscaled(source, x, y, destination, destination_width, destination_height,
                             destination_pitch, &clip))
        return;
    for (int r = 0; r < clip.rows; ++r) {
        const uint32_t* from = clip.source + static_cast<ptrdiff_t>(r) * source->pitch;
        uint32_t* to = clip.destination + static_cast<ptrdiff_t>(r) * destination_pitch;
        for (int k = 0; k < clip.columns; ++k)
            to[k] = image_blend_pixel(from[k], to[k]);
    }
}

void image_blit_alpha_scaled(const image* source, int x, int y, float scale_x, float scale_y,
                             uint32_t* destination, int destination_width, int destination_height,
                             int destination_pitch)
{
    if (!source || !source->pixels || !destination || source->width <= 0 || source->height <= 0)
        return;
    // A negative step marks a scale that draws nothing; either axis is enough to stop the blit.
    long long hstep = image_scale_step(scale_x);
    long long vstep = image_scale_step(scale_y);
    if (hstep < 0 || vstep < 0)
        return;
    image_scaled_axis columns;
    image_scaled_axis rows;
    if (!image_clip_scaled_axis(x, image_scaled_size(scale_x, source->width), hstep,
                                destination_width, &columns) ||
        !image_clip_scaled_axis(y, image_scaled_size(scale_y, source->height), vstep,
                                destination_height, &rows))
        return;
    const long long last_column = source->width - 1;
    const long long last_row = source->height - 1;
    uint32_t* to_row = destination + rows.destination_start * destination_pitch +
                       columns.destination_start;
    // Counts from the first visible row; the clipped part is already in source_start. At scale 2
    // the source rows run 0, 0, 1, 1.
    long long row_accumulator = 0;
    for (long long r = 0; r < rows.count; ++r, row_accumulator += vstep) {
        // The start of a negative offset rounds up: keep the last row and column inside.
        long long source_row = rows.source_start + (row_accumulator >> 16);
        // A 4-pixel side at scale 2 and position -7 has one pixel left, starting at 3.5 rounded up
        // to 4, which is past the last index 3.
        if (source_row > last_row)
            source_row = last_row;
        const uint32_t* from = source->pixels + source_row * source->pitch;
        uint32_t* to = to_row + r * destination_pitch;
        long long column_accumulator = 0;
        for (long long k = 0; k < columns.count; ++k, column_accumulator += hstep) {
            long long source_column = columns.source_start + (column_accumulator >> 16);
            if (source_column > last_column)
                source_column = last_column;
            to[k] = image_blend_pixel(from[source_column], to[k]);
        }
    }
}

// Walks the left edge from P0 to P1 and the right edge from P3 to P2, one step per row, and
// samples evenly between them. Pixels are copied with their alpha, not blended. The destination
// must hold the whole w x h rectangle.
void image_texture_quad(const image* source, float u0, float v0, float u1, float v1, float u2,
                        float v2, float u3, float v3, uint32_t* destination, int destination_pitch,
                        int w, int h)
{
    if (!source || !source->pixels || !destination || source->width <= 0 || source->height <= 0 ||
        w <= 0 || h <= 0)
        return;
    float left_u = u0, left_v = v0;
    float right_u = u3, right_v = v3;
    // Divides by h, not h - 1, so the bottom edge itself is not reached: v from 0 to 8 over 4 rows
    // samples 0, 2, 4 and 6.
    const float left_du = (u1 - u0) / h, left_dv = (v1 - v0) / h;
    const float right_du = (u2 - u3) / h, right_dv = (v2 - v3) / h;
    for (int r = 0; r < h; ++r) {
        uint32_t* to = destination + static_cast<ptrdiff_t>(r) * destination_pitch;
        float u = left_u, v = left_v;
        // Worked out again for each row, since the edges need not be parallel.
        const float du = (right_u - left_u) / w, dv = (right_v - left_v) / w;
        for (int k = 0; k < w; ++k) {
            long long column = image_wrap(u, source->width);
            long long row = image_wrap(v, source->height);
            to[k] = source->pixels[row * source->pitch + column];
            u += du;
            v += dv;
        }
        left_u += left_du;
        left_v += left_dv;
        right_u += right_du;
        right_v += right_dv;
    }
}
