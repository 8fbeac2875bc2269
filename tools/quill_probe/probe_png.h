#pragma once
// Writing pictures as 8-bit PNG files.

#include <cstdint>

// Pixels are 0xAARRGGBB words; with alpha the file is RGBA (alpha from the top byte), else RGB.
// 1 on success; a failed write leaves no file behind.
int probe_write_png(const char* path, const uint32_t* pixels, int width, int height, int pitch, bool alpha);
