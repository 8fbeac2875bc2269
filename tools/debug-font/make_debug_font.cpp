// Draws the debug overlay's font picture: a 256 x 256 TGA of 16 x 16 cells,
// the cell of code c at (16 ((c - 32) mod 16), 16 ((c - 32) div 16)), each
// glyph drawn with its pen at the cell's origin and clipped to the box that
// the engine's glyph table gives it. White, with coverage as alpha.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "engine/render/debug_font.h"

namespace {

constexpr int kSize = 256;

bool WriteTga(const char* path, const std::vector<unsigned char>& coverage)
{
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, kSize & 0xFF, kSize >> 8, kSize & 0xFF, kSize >> 8, 32, 0x28};
    std::fwrite(header, 1, sizeof header, f);
    for (unsigned char a : coverage) {
        unsigned char pixel[4] = {a, a, a, a};
        std::fwrite(pixel, 1, 4, f);
    }
    return std::fclose(f) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    if (argc != 3 || help) {
        if (argc > 3)
            std::fprintf(stderr, "make-debug-font: unexpected argument %s\n", argv[3]);
        else if (!help)
            std::fprintf(stderr, "make-debug-font: %s missing\n", argc == 2 ? "OUT.tga is" : "FONT.ttf and OUT.tga are");
        std::fprintf(help ? stdout : stderr, "usage: make-debug-font FONT.ttf OUT.tga\n");
        return help ? 0 : 2;
    }
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) || FT_New_Face(library, argv[1], 0, &face) || FT_Set_Pixel_Sizes(face, 0, 15)) {
        std::fprintf(stderr, "make-debug-font: cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<unsigned char> coverage(kSize * kSize, 0);
    const DebugGlyph* glyphs = DebugFont::Glyphs();
    for (int i = 0; i < DebugFont::kDrawnGlyphs; i++) {
        const DebugGlyph& g = glyphs[i];
        if (g.code == ' ')
            continue;
        if (FT_Load_Char(face, static_cast<FT_ULong>(g.code), FT_LOAD_RENDER))
            continue;
        FT_GlyphSlot slot = face->glyph;
        int penX = g.cellX + g.originX, penY = g.cellY + g.originY;
        int boxLeft = penX + g.bearingX, boxTop = penY + g.bearingY;
        // Centre the glyph's bitmap on its box horizontally; keep the baseline.
        int left = boxLeft + (g.width - static_cast<int>(slot->bitmap.width)) / 2;
        int top = penY - slot->bitmap_top;
        for (unsigned row = 0; row < slot->bitmap.rows; row++)
            for (unsigned col = 0; col < slot->bitmap.width; col++) {
                int x = left + static_cast<int>(col), y = top + static_cast<int>(row);
                if (x < boxLeft || x >= boxLeft + g.width || y < boxTop || y >= boxTop + g.height)
                    continue;
                unsigned char a = slot->bitmap.buffer[row * static_cast<unsigned>(slot->bitmap.pitch) + col];
                coverage[static_cast<size_t>(y) * kSize + static_cast<size_t>(x)] = a;
            }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    if (!WriteTga(argv[2], coverage)) {
        std::fprintf(stderr, "make-debug-font: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
