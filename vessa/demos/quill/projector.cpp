/*
 * Keeps a growing list of pictures and draws the current one centred in the frame, plain or
 * zoomed. A stream is tried as PNG, then as JPEG; the decoded picture is moved into a new slide,
 * which becomes the current one. Callers know slides by numbers from 1, with 0 for failure, while
 * current is an index from 0. An add may move the slides in memory, so pointers to them must not
 * be kept, and the functions here take no lock themselves.
 */
#include "vessa/demos/quill/projector.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vessa/demos/quill/image_load_jpeg.h"
#include "vessa/demos/quill/image_load_png.h"

namespace {

// Truncation toward zero that stays defined for any zoom.
int projector_truncate(float value)
{
    // The negated test sends NaN here too; converting NaN or a huge value to int is undefined.
    if (!(std::fabs(value) < 1e9f))
        return 0;
    return int(std::trunc(value));
}

} // namespace

projector* projector_new(projector* record)
{
    projector* p = record ? record : static_cast<projector*>(calloc(1, sizeof(projector)));
    if (!p)
        return nullptr;
    video_effect_new(p);
    p->init = projector_init;
    p->destroy = projector_destroy;
    p->render = projector_render;
    p->projector_add = projector_add;
    p->projector_select = projector_select;
    p->projector_zoom = projector_zoom;
    p->slides = nullptr;
    p->count = 0;
    p->capacity = 0;
    p->current = 0;
    return p;
}

int projector_init(effect* self)
{
    projector* p = static_cast<projector*>(self);
    // Forgets the list without freeing it, so a projector holding slides must be destroyed first.
    p->slides = nullptr;
    p->count = 0;
    p->capacity = 0;
    p->current = 0;
    return 1;
}

int projector_destroy(effect* self)
{
    projector* p = static_cast<projector*>(self);
    for (int i = 0; i < p->count; ++i)
        image_destroy(&p->slides[i].picture);
    free(p->slides);
    p->slides = nullptr;
    p->count = 0;
    p->capacity = 0;
    p->current = 0;
    return 1;
}

int projector_decode(image* picture, stream* s)
{
    return projector_decode_fitted(picture, s, 0, 0);
}

int projector_decode_fitted(image* picture, stream* s, int frame_width, int frame_height, image_refusal* refused)
{
    if (refused)
        *refused = image_refusal{};
    if (!s)
        return 0;
    int64_t position = s->stream_tell(s);
    image_refusal png_refused{};
    if (image_load_png_fitted(picture, s, frame_width, frame_height, &png_refused))
        return 1;
    // A PNG refused for its size is no JPEG either.
    if (png_refused.width > 0) {
        if (refused)
            *refused = png_refused;
        return 0;
    }
    // The PNG attempt may have consumed bytes; the JPEG decoder has to begin at the same place.
    s->stream_seek(s, position, 0);
    return image_load_jpg_fitted(picture, s, frame_width, frame_height, refused) ? 1 : 0;
}

int projector_add_image(projector* self, image* picture)
{
    if (self->count == self->capacity) {
        projector_slide* grown = static_cast<projector_slide*>(
            realloc(self->slides, sizeof(projector_slide) * (size_t(self->capacity) + 1)));
        // On failure the old array stays valid and the picture stays with the caller.
        if (!grown)
            return 0;
        self->slides = grown;
        memset(&self->slides[self->capacity], 0, sizeof(projector_slide));
        self->capacity++;
    }
    projector_slide* slide = &self->slides[self->count];
    // Ownership of the pixels moves: emptying the caller's record keeps its later image_destroy
    // from freeing them.
    slide->picture = *picture;
    *picture = image{};
    int number = ++self->count;
    self->projector_select(self, number);
    self->projector_zoom(self, number, 1.0f);
    // projector_zoom has just set this; clearing it makes the render copy the picture unscaled
    // until a later zoom.
    slide->zoomed = 0;
    return number;
}

int projector_add(projector* self, stream* s)
{
    image picture{};
    if (!projector_decode(&picture, s))
        return 0;
    int number = projector_add_image(self, &picture);
    image_destroy(&picture);
    return number;
}

int projector_select(projector* self, int n)
{
    // Numbers out of range fall on the last or the first slide; an empty list gives 0.
    if (n > self->count)
        n = self->count;
    self->current = n <= 0 ? 0 : n - 1;
    return self->current;
}

void projector_zoom(projector* self, int n, float zoom)
{
    if (n < 1 || n > self->count)
        return;
    projector_slide* slide = &self->slides[n - 1];
    int w = slide->picture.width, h = slide->picture.height;
    if (w <= 0 || h <= 0)
        return;
    float frame_w = float(self->width), frame_h = float(self->height);
    float fit;
    // The longer side is fitted to the frame, and the offsets are twice the centred margin, halved
    // by the render. For 640 x 400 in 320 x 240 at zoom 1.5: fit 0.5, scale 0.75, offsets -160 and
    // -60, so the 480 x 300 result starts at (-80, -30).
    if (w > h) {
        fit = frame_w / float(w);
        slide->x_offset = projector_truncate(-frame_w * (zoom - 1.0f));
        slide->y_offset = projector_truncate(frame_h - zoom * fit * float(h));
    } else {
        fit = frame_h / float(h);
        slide->x_offset = projector_truncate(frame_w - zoom * fit * float(w));
        slide->y_offset = projector_truncate(-frame_h * (zoom - 1.0f));
    }
    slide->scale = zoom * fit;
    slide->zoomed = 1;
}

void projector_render(effect* self, void* target, double)
{
    projector* p = static_cast<projector*>(self);
    if (!target || p->count <= 0 || p->current < 0 || p->current >= p->count)
        return;
    const projector_slide* slide = &p->slides[p->current];
    const image* picture = &slide->picture;
    if (!picture->pixels || picture->width <= 0 || picture->height <= 0)
        return;
    uint32_t* frame = static_cast<uint32_t*>(target);
    int dx = p->width - picture->width, dy = p->height - picture->height;
    // A picture of exactly the frame's size is copied plainly, whatever zoom was set.
    if (!slide->zoomed || (dx == 0 && dy == 0))
        image_blit_alpha(picture, dx / 2, dy / 2, frame, p->width, p->height, p->width);
    else
        image_blit_alpha_scaled(picture, slide->x_offset / 2, slide->y_offset / 2, slide->scale,
                                slide->scale, frame, p->width, p->height, p->width);
}
