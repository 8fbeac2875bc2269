/*
 * Turns a block of 32-bit pixels into a PNG through libpng, converting and handing over one row at
 * a time. Every failure after the file is opened ends in closing and removing it.
 */
#include "tools/quill_probe/probe_png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

int probe_write_png(const char* path, const uint32_t* pixels, int width, int height, int pitch, bool alpha)
{
    if (!pixels || width <= 0 || height <= 0)
        return 0;
    FILE* f = fopen(path, "wb");
    if (!f)
        return 0;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const int channels = alpha ? 4 : 3;
    std::vector<png_byte> row(size_t(width) * channels);
    // libpng reports an error by jumping back here, so this branch serves both a failed creation
    // and a later png_ call that fails. The row is built above it, so that no jump crosses its
    // constructor.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        remove(path);
        return 0;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        // The pitch counts pixels, not bytes.
        const uint32_t* from = pixels + size_t(y) * pitch;
        png_byte* to = row.data();
        for (int x = 0; x < width; ++x) {
            uint32_t p = from[x];
            *to++ = png_byte(p >> 16);
            *to++ = png_byte(p >> 8);
            *to++ = png_byte(p);
            if (alpha)
                *to++ = png_byte(p >> 24);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only now, so a full disk can first show here.
    if (fclose(f) != 0) {
        remove(path);
        return 0;
    }
    return 1;
}
