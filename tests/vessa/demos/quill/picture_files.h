// Test helper: small PNG and JPEG files written in memory with libpng and libjpeg.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <string>
#include <vector>

#include "vessa/library/stream.h"

using bytes = std::vector<unsigned char>;

// 8-bit samples, row after row, with as many channels as the colour type has
// (a palette picture gives indices; palette entries are RGBA).
struct png_picture {
    int width = 0, height = 0;
    int colour_type = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    bool interlaced = false;
    std::vector<uint16_t> samples;
    std::vector<png_color> palette;
    std::vector<png_byte> palette_alpha;  // tRNS entries when not empty
};

inline int png_channels(int colour_type)
{
    switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
    }
}

inline void png_collect(png_structp png, png_bytep data, png_size_t length)
{
    bytes* out = static_cast<bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

inline void png_no_flush(png_structp) {}

inline bytes encode_png(const png_picture& p)
{
    bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, png_collect, png_no_flush);
    png_set_IHDR(png, info, p.width, p.height, p.depth, p.colour_type,
                 p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (p.colour_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, p.palette.data(), int(p.palette.size()));
        if (!p.palette_alpha.empty())
            png_set_tRNS(png, info, p.palette_alpha.data(), int(p.palette_alpha.size()), nullptr);
    }
    png_write_info(png, info);
    if (p.depth < 8)
        png_set_packing(png);
    if (p.depth == 16)
        png_set_swap(png);  // samples are kept in host order below
    int channels = png_channels(p.colour_type);
    size_t row_samples = size_t(p.width) * channels;
    std::vector<bytes> rows(p.height);
    for (int y = 0; y < p.height; ++y) {
        rows[y].resize(row_samples * (p.depth == 16 ? 2 : 1));
        for (size_t i = 0; i < row_samples; ++i) {
            uint16_t v = p.samples[y * row_samples + i];
            if (p.depth == 16)
                memcpy(&rows[y][2 * i], &v, 2);
            else
                rows[y][i] = png_byte(v);
        }
    }
    std::vector<png_bytep> pointers(p.height);
    for (int y = 0; y < p.height; ++y)
        pointers[y] = rows[y].data();
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

struct jpeg_picture {
    int width = 0, height = 0;
    int components = 3;  // 1 grey, 3 RGB, 4 CMYK
    bool progressive = false;
    int quality = 95;
    bytes samples;
};

inline bytes encode_jpeg(const jpeg_picture& p)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = p.width;
    cinfo.image_height = p.height;
    cinfo.input_components = p.components;
    cinfo.in_color_space = p.components == 1 ? JCS_GRAYSCALE : p.components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, p.quality, TRUE);
    if (p.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&p.samples[size_t(cinfo.next_scanline) * p.width * p.components]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    bytes out(buffer, buffer + size);
    free(buffer);
    return out;
}

// A grey progressive JPEG made of nothing but `scans` whole-picture scans of the AC
// coefficients 1 to 63, all zero (end-of-band runs over every block): about 30 bytes a scan,
// yet each one makes the decoder walk the whole picture. Decodes to flat grey.
inline bytes many_scans_jpeg(int width, int height, int scans)
{
    bytes out = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    out.insert(out.end(), 64, 1);  // quantisation table 0
    const unsigned char frame[] = {0xFF, 0xC2, 0x00, 0x0B, 8, uint8_t(height >> 8), uint8_t(height),
                                   uint8_t(width >> 8), uint8_t(width), 1, 1, 0x11, 0};
    out.insert(out.end(), frame, frame + sizeof frame);
    // AC table 0: the 15 end-of-band symbols 0x00, 0x10, ... 0xE0, 4-bit codes 0 to 14.
    const unsigned char table[] = {0xFF, 0xC4, 0x00, 2 + 1 + 16 + 15, 0x10, 0, 0, 0, 15};
    out.insert(out.end(), table, table + sizeof table);
    out.insert(out.end(), 12, 0);
    for (int r = 0; r < 15; r++)
        out.push_back(uint8_t(r << 4));
    // One scan's data: runs of at most 32767 blocks, each its symbol and r extra bits.
    bytes data;
    uint32_t bits = 0;
    int count = 0;
    auto put = [&](uint32_t value, int n) {
        for (int i = n - 1; i >= 0; i--) {
            bits = bits << 1 | ((value >> i) & 1);
            if (++count == 8) {
                data.push_back(uint8_t(bits));
                if (uint8_t(bits) == 0xFF)
                    data.push_back(0);
                bits = 0;
                count = 0;
            }
        }
    };
    long blocks = long((width + 7) / 8) * ((height + 7) / 8);
    while (blocks > 0) {
        long run = blocks < 32767 ? blocks : 32767;
        int r = 0;
        while ((2L << r) <= run)
            r++;
        put(uint32_t(r), 4);
        put(uint32_t(run - (1L << r)), r);
        blocks -= run;
    }
    if (count)
        put(0xFF, 8 - count);  // pad with one bits
    const unsigned char scan[] = {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 1, 63, 0x00};
    for (int i = 0; i < scans; i++) {
        out.insert(out.end(), scan, scan + sizeof scan);
        out.insert(out.end(), data.begin(), data.end());
    }
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

// A stream over a copy of the bytes, as memory or as a temporary file: the two variants count
// their reads differently (bytes, items).
struct test_stream {
    stream* s = nullptr;
    mem_stream memory{};
    file_stream file{};
    bytes data;
    test_stream(const bytes& content, bool as_file) : data(content)
    {
        if (as_file) {
            FILE* f = tmpfile();
            if (!data.empty())
                fwrite(data.data(), 1, data.size(), f);
            rewind(f);
            file_stream_new(&file);
            file.file = f;
            s = &file.base;
        } else {
            mem_stream_open(&memory, data.empty() ? nullptr : data.data(), int64_t(data.size()), "rb");
            s = &memory.base;
        }
    }
    ~test_stream() { s->stream_close(s); }
    test_stream(const test_stream&) = delete;
    test_stream& operator=(const test_stream&) = delete;
};
