// Text and outlines drawn with FreeType, anti-aliased, straight into 32-bit pictures: up to 16
// faces opened from streams, a pen (baseline row, growing downwards) and a colour whose alpha
// byte is the opacity of drawing.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_GLYPH_H

#include <cstdint>

struct image;
struct piece_string;
struct stream;
struct ft_glyph_cache;

enum { FT_RENDERER_MAX_FACES = 16 };

struct ft_renderer {
    int (*start)(ft_renderer *self);
    int (*release)(ft_renderer *self);
    int (*load_font_from_stream)(ft_renderer *self, stream *s);
    void (*select_font)(ft_renderer *self, int n);
    void (*draw_string_direct)(ft_renderer *self, image *target, piece_string *text);
    void (*draw_text)(ft_renderer *self, image *target, const char *text);
    int (*draw_outline)(ft_renderer *self, image *target, FT_Outline *outline);
    int pen_x, pen_y;
    uint32_t colour;  // 0xAARRGGBB
    FT_Face faces[FT_RENDERER_MAX_FACES];
    int face_count;
    int current_face;  // 1-based; 0 = none
    int pixel_size;
    int face_sizes[FT_RENDERER_MAX_FACES];  // the pixel size each face was last set to, 0 = none
    ft_glyph_cache *glyph_cache;  // outlines and advances per face and pixel size, made on first use
};

// Null while the FreeType library cannot be initialised (each call tries again).
ft_renderer *ft_renderer_init(ft_renderer *record);
int ft_renderer_start(ft_renderer *self);
// Closes every face, last first, and drops the glyph cache.
int ft_renderer_release(ft_renderer *self);
// The new face's number (1-based) or 0. A null stream or a full renderer leaves the stream
// the caller's; otherwise the face owns it: FreeType's close closes and frees it, also when the
// face cannot be opened.
int ft_load_font_from_stream(ft_renderer *self, stream *s);
// 0 changes nothing; otherwise the face min(n, face count).
void ft_select_font(ft_renderer *self, int n);
// Draws at the pen and moves it by each drawn glyph's advance; characters are Latin-1 bytes.
// Each glyph is loaded once per face and pixel size (the last few sizes are kept).
void ft_draw_string_direct(ft_renderer *self, image *target, piece_string *text);
void ft_draw_text(ft_renderer *self, image *target, const char *text);
// The outline with its origin at the pen, in the pen colour; FreeType's result.
int ft_renderer_draw_outline(ft_renderer *self, image *target, FT_Outline *outline);

// One pixel blended towards the colour by a/256 in both packed lanes (alpha byte included).
static inline uint32_t ft_blend_pixel(uint32_t pixel, uint32_t colour, uint32_t a) {
    uint32_t p_rb = pixel & 0x00FF00FFu, c_rb = colour & 0x00FF00FFu;
    uint32_t p_ag = (pixel >> 8) & 0x00FF00FFu, c_ag = (colour >> 8) & 0x00FF00FFu;
    uint32_t rb = (p_rb + (((c_rb - p_rb) * a) >> 8)) & 0x00FF00FFu;
    uint32_t ag = (p_ag + (((c_ag - p_ag) * a) >> 8)) & 0x00FF00FFu;
    return rb | (ag << 8);
}
