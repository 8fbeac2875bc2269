/*
 * Draws strings and outlines by letting FreeType rasterize them into spans, which a callback
 * blends into the target's pixels. A string goes byte by byte through a glyph cache keyed by face
 * and pixel size; a missing glyph is loaded from the face, and its outline then takes the same
 * path as one handed in directly. The renderers share one FreeType library, created by the first
 * successful init and kept after a release. A renderer must be initialised before fonts are
 * loaded, and a face selected before text shows; pen, colour and pixel size are read from its
 * fields when drawing.
 */
#include "vessa/demos/freetype/ft_renderer.h"

#include <cstdlib>
#include <cstring>

#include "logger/logger.h"
#include "vessa/demos/quill/image.h"
#include "vessa/library/stream.h"
#include "vessa/library/strings.h"

static FT_Library ft_renderer_library;

static bool ft_renderer_library_ready() {
    if (ft_renderer_library)
        return true;
    if (FT_Init_FreeType(&ft_renderer_library) != 0) {
        // A null handle marks the library as not ready, so the next call tries again.
        ft_renderer_library = nullptr;
        LOG(VESSA_DEMOS_FREETYPE_FT_RENDERER, LOG_PRIORITY_ERROR, "couldn't initialize the freetype library.");
        return false;
    }
    return true;
}

ft_renderer *ft_renderer_init(ft_renderer *record) {
    if (!ft_renderer_library_ready())
        return nullptr;
    // A record made here is zeroed. In a caller's record only the function pointers and the cache
    // pointer are set, so its face count, current face, pixel size, pen and colour must already
    // hold valid values.
    ft_renderer *r = record ? record : static_cast<ft_renderer *>(calloc(1, sizeof(ft_renderer)));
    if (!r)
        return nullptr;
    // The old pointer is overwritten, not freed, so a record that has drawn text needs a release
    // before it is initialised again.
    r->glyph_cache = nullptr;
    r->start = ft_renderer_start;
    r->release = ft_renderer_release;
    r->load_font_from_stream = ft_load_font_from_stream;
    r->select_font = ft_select_font;
    r->draw_string_direct = ft_draw_string_direct;
    r->draw_text = ft_draw_text;
    r->draw_outline = ft_renderer_draw_outline;
    return r;
}

int ft_renderer_start(ft_renderer *) {
    return 1;
}

static void ft_glyph_cache_free(ft_renderer *self);

// The record itself is not freed. With the counts back at 0 and the cache pointer null, a second
// release does nothing and new fonts can be loaded.
int ft_renderer_release(ft_renderer *self) {
    ft_glyph_cache_free(self);
    for (int i = self->face_count - 1; i >= 0; i--) {
        FT_Done_Face(self->faces[i]);
        self->faces[i] = nullptr;
        self->face_sizes[i] = 0;
    }
    self->face_count = 0;
    self->current_face = 0;
    return 1;
}

static unsigned long ft_renderer_stream_read(FT_Stream ft, unsigned long offset, unsigned char *buffer,
                                             unsigned long count) {
    stream *s = static_cast<stream *>(ft->descriptor.pointer);
    // FreeType names an absolute offset with every request, so the stream is positioned each time,
    // whatever was read before.
    bool placed = s->stream_seek(s, static_cast<int64_t>(offset), 0) >= 0;
    if (count == 0)
        return placed ? 0 : 1;  // a seek: non-zero means failure
    if (!placed)
        return 0;
    int n = s->stream_read(buffer, 1, static_cast<unsigned>(count), s);
    return n > 0 ? static_cast<unsigned long>(n) : 0;
}

// FreeType closes a face's stream when the face is done or could not be opened.
static void ft_renderer_stream_close(FT_Stream ft) {
    stream *s = static_cast<stream *>(ft->descriptor.pointer);
    if (s) {
        s->stream_close(s);
        free(s);
    }
    // FreeType does not free a stream record that the application supplied, so it goes here, after
    // the stream it points to.
    free(ft);
}

int ft_load_font_from_stream(ft_renderer *self, stream *s) {
    if (!s || self->face_count >= FT_RENDERER_MAX_FACES || !ft_renderer_library)
        return 0;
    FT_Stream ft = static_cast<FT_Stream>(calloc(1, sizeof(FT_StreamRec)));
    if (!ft) {
        LOG(VESSA_DEMOS_FREETYPE_FT_RENDERER, LOG_PRIORITY_ERROR, "couldn't open face.");
        return 0;
    }
    // The size is found by seeking to the end and asking for the position. It stays 0 if that
    // fails or the result exceeds 0x7FFFFFFF, and the stream is rewound before FreeType reads it.
    int64_t size = -1;
    if (s->stream_seek(s, 0, 2) >= 0)
        size = s->stream_tell(s);
    s->stream_seek(s, 0, 0);
    ft->size = size > 0 && size <= 0x7FFFFFFF ? static_cast<unsigned long>(size) : 0;
    ft->pos = 0;
    ft->descriptor.pointer = s;
    ft->pathname.pointer = const_cast<char *>("bah");
    ft->read = ft_renderer_stream_read;
    ft->close = ft_renderer_stream_close;

    FT_Open_Args args;
    memset(&args, 0, sizeof args);
    args.flags = FT_OPEN_STREAM;
    args.stream = ft;
    FT_Face face = nullptr;
    if (FT_Open_Face(ft_renderer_library, &args, 0, &face) != 0 || !face) {
        LOG(VESSA_DEMOS_FREETYPE_FT_RENDERER, LOG_PRIORITY_ERROR, "couldn't open face.");
        // FreeType has already run the close callback, so both ft and s are gone and must not be
        // touched.
        return 0;
    }
    // Character codes are then looked up as Unicode, whose first 256 code points equal Latin-1, so
    // a text byte can serve as the code unchanged.
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    self->face_sizes[self->face_count] = 0;
    self->faces[self->face_count++] = face;
    // The count after the insertion is the face's number: the first face sits in faces[0] and is
    // number 1.
    return self->face_count;
}

void ft_select_font(ft_renderer *self, int n) {
    if (n <= 0)
        return;
    // With three faces, 7 selects face 3; with no face loaded the result is 0, which draws
    // nothing.
    self->current_face = n < self->face_count ? n : self->face_count;
}

namespace {

// What the span callback needs for one outline. The pitch counts pixels, not bytes, since it is
// added to a uint32_t pointer.
struct ft_span_target {
    uint32_t *pixels;
    int width, height, pitch;
    int pen_x, pen_y;
    uint32_t colour;
};

} // namespace

// Spans arrive in outline coordinates; every span is cut to the picture, whatever the rasterizer's
// clipping does.
static void ft_renderer_spans(int y, int count, const FT_Span *spans, void *user) {
    const ft_span_target *t = static_cast<const ft_span_target *>(user);
    // Outline y grows upwards and picture rows grow downwards: with the baseline at row 20, a span
    // at y 5 lands on row 15.
    long row = static_cast<long>(t->pen_y) - y;
    if (row < 0 || row >= t->height)
        return;
    uint32_t *line = t->pixels + static_cast<size_t>(row) * static_cast<size_t>(t->pitch);
    const uint32_t alpha = t->colour >> 24;
    for (int i = 0; i < count; i++) {
        long start = static_cast<long>(t->pen_x) + spans[i].x;
        long end = start + spans[i].len;
        if (start < 0)
            start = 0;
        if (end > t->width)
            end = t->width;
        // Opacity times coverage, scaled for a blend in 256ths: 255 and 255 give 254, 128 and 255
        // give 127. A span wholly outside the picture leaves start at or past end, so the loop
        // below does not run.
        const uint32_t a = (alpha * 256u * spans[i].coverage) >> 16;
        for (long x = start; x < end; x++)
            line[x] = ft_blend_pixel(line[x], t->colour, a);
    }
}

int ft_renderer_draw_outline(ft_renderer *self, image *target, FT_Outline *outline) {
    // Text drawing relies on this check as well: a null or empty picture gives an error here, and
    // the pen then stays where it is.
    if (!target || !target->pixels || !outline || target->width <= 0 || target->height <= 0 ||
        target->pitch < target->width || !ft_renderer_library)
        return FT_Err_Invalid_Argument;
    ft_span_target t = {target->pixels, target->width, target->height, target->pitch,
                        self->pen_x,    self->pen_y,   self->colour};
    FT_Raster_Params params;
    memset(&params, 0, sizeof params);
    params.source = outline;
    // Direct mode hands spans to the callback instead of filling a bitmap, so no target bitmap is
    // set. The clip flag makes the rasterizer use the box given below.
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = ft_renderer_spans;
    params.user = &t;
    // The rasterizer's box is half open: exactly the picture's pixels.
    params.clip_box.xMin = -static_cast<FT_Pos>(self->pen_x);
    params.clip_box.xMax = static_cast<FT_Pos>(target->width) - self->pen_x;
    // The box is relative to the pen, with y upwards. For pen (10, 20) and a picture of 100 by 50,
    // x runs from -10 up to but not including 90, and y from -29 up to but not including 21: y -29
    // is row 49 and y 20 is row 0.
    params.clip_box.yMin = static_cast<FT_Pos>(self->pen_y) - target->height + 1;
    params.clip_box.yMax = static_cast<FT_Pos>(self->pen_y) + 1;
    return FT_Outline_Render(ft_renderer_library, outline, &params);
}

// The glyphs of the 256 Latin-1 codes of one face at one pixel size.
namespace {

enum { ft_cached_sizes = 8, ft_cached_codes = 256 };

// Unknown has to stay the zero value, because calloc and memset are what mark fresh entries as not
// loaded yet.
enum ft_glyph_state : unsigned char { ft_glyph_unknown, ft_glyph_ready, ft_glyph_failed };

struct ft_cached_glyph {
    FT_Glyph glyph;  // a copy of the loaded glyph
    int advance_x, advance_y;
    ft_glyph_state state;
};

struct ft_size_glyphs {
    int face;  // 1-based; 0 = unused
    int size;
    unsigned long used;  // the cache's clock at the last use
    ft_cached_glyph glyphs[ft_cached_codes];
};

} // namespace

struct ft_glyph_cache {
    unsigned long clock;
    ft_size_glyphs sizes[ft_cached_sizes];
};

// The glyph copies belong to the set and are released before the memset wipes their pointers.
// Zeroing also sets face to 0, which makes the set unused.
static void ft_size_glyphs_clear(ft_size_glyphs *g) {
    for (ft_cached_glyph &c : g->glyphs)
        if (c.glyph)
            FT_Done_Glyph(c.glyph);
    memset(g, 0, sizeof *g);
}

static void ft_glyph_cache_free(ft_renderer *self) {
    if (!self->glyph_cache)
        return;
    for (ft_size_glyphs &g : self->glyph_cache->sizes)
        ft_size_glyphs_clear(&g);
    free(self->glyph_cache);
    self->glyph_cache = nullptr;
}

// The glyphs of the current face at size, the least recently used set making room; null
// without memory.
static ft_size_glyphs *ft_glyphs_at_size(ft_renderer *self, int size) {
    if (!self->glyph_cache)
        self->glyph_cache = static_cast<ft_glyph_cache *>(calloc(1, sizeof(ft_glyph_cache)));
    ft_glyph_cache *cache = self->glyph_cache;
    if (!cache)
        return nullptr;
    // The clock rises with each lookup, so the smallest used value marks the set idle the longest.
    // Unused sets hold 0 and are taken before any set in use is dropped.
    cache->clock++;
    ft_size_glyphs *oldest = &cache->sizes[0];
    for (ft_size_glyphs &g : cache->sizes) {
        // The caller has checked that the current face is at least 1, so an unused set with face 0
        // cannot match.
        if (g.face == self->current_face && g.size == size) {
            g.used = cache->clock;
            return &g;
        }
        if (g.used < oldest->used)
            oldest = &g;
    }
    // The set comes back empty; its glyphs are loaded one by one as characters ask for them.
    ft_size_glyphs_clear(oldest);
    oldest->face = self->current_face;
    oldest->size = size;
    oldest->used = cache->clock;
    return oldest;
}

// Sets the face to the renderer's pixel size unless it has it already; the size set, or 0.
static int ft_face_at_pixel_size(ft_renderer *self, FT_Face face) {
    // Setting a size runs the font's programs again: only on a change.
    int &size = self->face_sizes[self->current_face - 1];
    if (size != self->pixel_size || size <= 0) {
        // Cleared before the attempt, so a failure is recorded as "none" and the next call tries
        // again instead of trusting an old size.
        size = 0;
        if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(self->pixel_size > 0 ? self->pixel_size : 0)) != 0)
            LOG(VESSA_DEMOS_FREETYPE_FT_RENDERER, LOG_PRIORITY_ERROR, "couldn't set pixel size");
        else
            size = self->pixel_size;
    }
    return size;
}

// Loads a character's glyph at the face's current size into c.
static void ft_load_cached_glyph(FT_Face face, unsigned char code, ft_cached_glyph *c) {
    // Failure is assumed first, so each early return leaves it recorded, and a cached character
    // that failed is not tried again while its set is kept.
    c->state = ft_glyph_failed;
    FT_UInt index = FT_Get_Char_Index(face, code);
    // A character the font lacks has index 0, the font's missing-glyph shape, which is loaded and
    // drawn like any other.
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0)
        return;
    // The face's glyph slot is overwritten by the next load, so the cache needs its own copy.
    if (FT_Get_Glyph(face->glyph, &c->glyph) != 0) {
        c->glyph = nullptr;
        return;
    }
    // Advances come in 64ths of a pixel and the shift rounds down: 650 becomes 10. The fraction is
    // dropped per glyph, so a string's width is a sum of whole pixels.
    c->advance_x = static_cast<int>(face->glyph->advance.x >> 6);
    c->advance_y = static_cast<int>(face->glyph->advance.y >> 6);
    c->state = ft_glyph_ready;
}

void ft_draw_string_direct(ft_renderer *self, image *target, piece_string *text) {
    if (!text || self->current_face <= 0 || self->current_face > self->face_count)
        return;
    FT_Face face = self->faces[self->current_face - 1];
    ft_size_glyphs *glyphs = self->pixel_size > 0 ? ft_glyphs_at_size(self, self->pixel_size) : nullptr;
    // The size is set at most once per string, and only when a glyph has to be loaded; a string
    // whose glyphs are all cached leaves the face alone.
    bool sized = false;
    piece_string_iterator it;
    piece_string_iterator_new(text, &it);
    for (const char *ch = it.next_character(&it); ch; ch = it.next_character(&it)) {
        unsigned char code = static_cast<unsigned char>(*ch);
        ft_cached_glyph loaded = {};
        // Without a cache set each glyph lives in the local record for one turn of the loop and is
        // freed at its end.
        ft_cached_glyph *c = glyphs ? &glyphs->glyphs[code] : &loaded;
        if (c->state == ft_glyph_unknown) {
            if (!sized) {
                sized = true;
                // A face the size cannot be set on keeps no glyphs: they are of another size.
                if (ft_face_at_pixel_size(self, face) == 0 && glyphs) {
                    // Clearing releases the entry c points at, so c moves to the local record.
                    // With glyphs null the rest of the string is loaded glyph by glyph, uncached.
                    ft_size_glyphs_clear(glyphs);
                    glyphs = nullptr;
                    c = &loaded;
                }
            }
            ft_load_cached_glyph(face, code, c);
        }
        if (c->state != ft_glyph_ready)
            continue;
        // A glyph that is not an outline paints nothing but still moves the pen. An outline moves
        // it only if rendering succeeded, which includes the empty outline of a space.
        bool drawn = c->glyph->format != FT_GLYPH_FORMAT_OUTLINE ||
                     ft_renderer_draw_outline(self, target, &reinterpret_cast<FT_OutlineGlyph>(c->glyph)->outline) == 0;
        if (drawn) {
            self->pen_x += c->advance_x;
            self->pen_y += c->advance_y;
        }
        // Cached glyphs stay with their set. A failed load never gets here and has no glyph to
        // free.
        if (c == &loaded)
            FT_Done_Glyph(loaded.glyph);
    }
}

void ft_draw_text(ft_renderer *self, image *target, const char *text) {
    if (!text)
        return;
    piece_string s;
    piece_string_new(&s);
    s.set(&s, text);
    ft_draw_string_direct(self, target, &s);
    s.clear(&s);
}
