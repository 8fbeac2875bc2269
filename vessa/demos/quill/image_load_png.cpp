#include "vessa/demos/quill/image_load_png.h"

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>

#include "logger/logger.h"

namespace {

const int png_signature_size = 8;
const png_byte png_unused_chunks[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0"
                                     "sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";

// Bytes one at a time so that every stream variant counts the same way; all of them or 0.
int image_load_png_read_all(stream* s, unsigned char* buffer, size_t count)
{
    size_t done = 0;
    while (done < count) {
        size_t want = count - done;
        if (want > 1u << 30)
            want = 1u << 30;
        int got = s->stream_read(buffer + done, 1, static_cast<unsigned>(want), s);
        if (got <= 0)
            return 0;
        done += static_cast<size_t>(got);
    }
    return 1;
}

// What is left of the stream from its position (the signature just read included); 0 when
// it cannot tell.
int64_t image_load_png_stream_bytes(stream* s)
{
    int64_t position = s->stream_tell(s);
    if (position < png_signature_size)
        return 0;
    // A file's seek tells 0, a memory stream's the position: ask tell.
    int64_t end = s->stream_seek(s, 0, 2) < 0 ? -1 : s->stream_tell(s);
    if (s->stream_seek(s, position, 0) < 0 || end < position)
        return 0;
    return end - position + png_signature_size;
}

void image_load_png_read(png_structp png, png_bytep buffer, png_size_t count)
{
    stream* s = static_cast<stream*>(png_get_io_ptr(png));
    if (!image_load_png_read_all(s, buffer, count))
        png_error(png, "couldn't read further");
}

// libpng's own complaints go to the loader's log category, not straight to standard error.
[[noreturn]] void image_load_png_error(png_structp png, png_const_charp message)
{
    LOG(VESSA_DEMOS_QUILL_IMAGE_LOAD_PNG, LOG_PRIORITY_WARNING, "%s", message);
    png_longjmp(png, 1);
}

void image_load_png_warning(png_structp, png_const_charp message)
{
    LOG(VESSA_DEMOS_QUILL_IMAGE_LOAD_PNG, LOG_PRIORITY_WARNING, "%s", message);
}

// Four bytes per pixel, B, G, R, A in memory: 0xAARRGGBB words.
void image_load_png_set_transforms(png_structp png, png_infop info)
{
    int colour_type = png_get_color_type(png, info);
    int depth = png_get_bit_depth(png, info);
    if (depth == 16)
        png_set_scale_16(png);
    switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY:
        if (depth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        png_set_gray_to_rgb(png);
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        break;
    case PNG_COLOR_TYPE_RGB:
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        break;
    case PNG_COLOR_TYPE_PALETTE:
        png_set_palette_to_rgb(png);
        if (png_get_valid(png, info, PNG_INFO_tRNS))
            png_set_tRNS_to_alpha(png);
        else
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        png_set_gray_to_rgb(png);
        break;
    default:
        break;
    }
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
}

// Row kept of the fitted picture, decimated from a decoded row of width pixels.
void image_load_png_keep_row(image* picture, int kept, const uint32_t* row, int width)
{
    uint32_t* to = picture->pixels + size_t(kept) * picture->pitch;
    for (int x = 0; x < picture->width; ++x)
        to[x] = row[image_fit_index(x, picture->width, width)];
}

} // namespace

image* image_load_png(image* record, stream* s)
{
    return image_load_png_fitted(record, s, 0, 0);
}

image* image_load_png_fitted(image* record, stream* s, int frame_width, int frame_height,
                             image_refusal* refused)
{
    if (refused)
        *refused = image_refusal{};
    if (!s)
        return nullptr;
    unsigned char signature[png_signature_size];
    if (!image_load_png_read_all(s, signature, sizeof signature))
        return nullptr;
    int64_t bytes = image_load_png_stream_bytes(s);
    if (png_sig_cmp(signature, 0, sizeof signature) != 0) {
        LOG(VESSA_DEMOS_QUILL_IMAGE_LOAD_PNG, LOG_PRIORITY_WARNING, "not a valid png file.");
        return nullptr;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, image_load_png_error,
                                             image_load_png_warning);
    if (!png) {
        LOG(VESSA_DEMOS_QUILL_IMAGE_LOAD_PNG, LOG_PRIORITY_WARNING, "can't init libpng\n");
        return nullptr;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return nullptr;
    }
    // Changed after setjmp and used after a jump back: volatile.
    image* volatile picture = record;
    volatile bool allocated = false;
    png_bytep* volatile rows = nullptr;
    // A picture larger than it is shown decodes through this, one row at a time.
    uint32_t* volatile decoded = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        free(rows);
        free(decoded);
        image_destroy(picture);
        if (allocated)
            free(picture);
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }
    bool fitting = frame_width > 0 && frame_height > 0;
    int most_side = fitting ? image_max_source_side : image_max_side;
    // The pixels need none of these: skipped unread, a network file's huge text or profile
    // chunk costs no buffer.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, png_unused_chunks,
                                int(sizeof png_unused_chunks / 5));
    png_set_read_fn(png, s, image_load_png_read);
    png_set_sig_bytes(png, png_signature_size);
    png_read_info(png, info);

    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    image_refusal refusal{int(width), int(height), image_refused_not, 0, 0, bytes};
    if (width > png_uint_32(most_side) || height > png_uint_32(most_side)) {
        refusal.reason = image_refused_side;
        refusal.most = most_side;
    }
    // Every row is inflated however few are kept: what the file inflates to, against its size.
    int64_t stored_row = (int64_t(width) * png_get_channels(png, info) * png_get_bit_depth(png, info) + 7) / 8 + 1;
    int64_t inflated = stored_row * height;
    int64_t most_inflated = bytes > image_png_inflation_floor / image_png_inflation
                                ? bytes * image_png_inflation : image_png_inflation_floor;
    if (!refusal.reason && inflated > most_inflated) {
        refusal.reason = image_refused_inflation;
        refusal.cost = inflated;
        refusal.most = most_inflated;
    }
    if (refusal.reason) {
        if (refused)
            *refused = refusal;
        char why[256];
        image_refusal_describe(&refusal, why, sizeof why);
        png_error(png, why);
    }
    image_load_png_set_transforms(png, info);
    if (width == 0 || height == 0 || png_get_rowbytes(png, info) != size_t(width) * 4)
        png_error(png, "unsupported picture size or layout");
    if (!picture) {
        picture = static_cast<image*>(calloc(1, sizeof(image)));
        if (!picture)
            png_error(png, "out of memory");
        allocated = true;
    }
    int fit_width, fit_height;
    image_fit_size(int(width), int(height), frame_width, frame_height, &fit_width, &fit_height);
    if (!image_init(picture, fit_width, fit_height, fit_width))
        png_error(png, "out of memory");
    bool fitted = fit_width != int(width) || fit_height != int(height);
    if (fitted) {
        // Row by row, only the rows kept are ever held; an interlaced picture pass by pass,
        // each pass giving the kept pixels it carries.
        bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
        int passes = interlaced ? PNG_INTERLACE_ADAM7_PASSES : 1;
        decoded = static_cast<uint32_t*>(malloc(size_t(width) * 4));
        if (!decoded)
            png_error(png, "out of memory");
        for (int pass = 0; pass < passes; ++pass) {
            int kept = 0;
            for (png_uint_32 r = 0; r < height; ++r) {
                png_read_row(png, reinterpret_cast<png_bytep>(decoded), nullptr);
                if (kept >= fit_height || int(r) != image_fit_index(kept, fit_height, int(height)))
                    continue;
                if (!interlaced) {
                    image_load_png_keep_row(picture, kept++, decoded, int(width));
                    continue;
                }
                if (PNG_ROW_IN_INTERLACE_PASS(r, pass)) {
                    uint32_t* to = picture->pixels + size_t(kept) * picture->pitch;
                    for (int x = 0; x < fit_width; ++x) {
                        int column = image_fit_index(x, fit_width, int(width));
                        if (PNG_COL_IN_INTERLACE_PASS(column, pass))
                            to[x] = decoded[column];
                    }
                }
                kept++;
            }
        }
    } else {
        rows = static_cast<png_bytep*>(malloc(sizeof(png_bytep) * height));
        if (!rows)
            png_error(png, "out of memory");
        for (png_uint_32 r = 0; r < height; ++r)
            rows[r] = reinterpret_cast<png_bytep>(picture->pixels + size_t(r) * width);
        png_read_image(png, rows);
    }
    png_read_end(png, nullptr);

    free(rows);
    free(decoded);
    png_destroy_read_struct(&png, &info, nullptr);
    return picture;
}
