#pragma once
// A video effect holding a growing list of pictures decoded from streams; it draws the
// selected one centred at its own size or, once zoomed, scaled to fill the frame.
//
// add is called from the image-fetching threads, select, zoom and render from the main
// thread: every operation on one projector must be serialized by its owner's picture lock.

#include "vessa/demos/quill/image.h"
#include "vessa/demos/system/video_effect.h"
#include "vessa/library/stream.h"

struct projector_slide {
    image picture;
    int zoomed;  // 0: unscaled and centred; 1: scaled
    float scale;
    int x_offset;  // twice the top-left corner of the zoomed drawing
    int y_offset;
};

struct projector : video_effect {
    // The new picture's number (1-based), or 0 when the stream is neither PNG nor JPEG.
    int (*projector_add)(projector* self, stream* s);
    // n limited to 1..count; returns the current index.
    int (*projector_select)(projector* self, int n);
    void (*projector_zoom)(projector* self, int n, float zoom);
    projector_slide* slides;
    int count;
    int capacity;
    int current;  // 0-based
};

projector* projector_new(projector* record);
int projector_init(effect* self);
int projector_destroy(effect* self);
void projector_render(effect* self, void* target, double time);
int projector_add(projector* self, stream* s);
// The two halves of add, so that the slow one needs no lock: decoding (PNG, then JPEG from
// the same position) into an empty picture, 1 on success; and appending a decoded picture,
// which the projector takes over (the record is left empty; on failure it keeps the picture).
int projector_decode(image* picture, stream* s);
// As projector_decode, a picture larger than the projector draws into a frame of
// frame_width x frame_height kept at that size (image_fit_size); refused, when given, tells
// a picture failing for its size alone.
int projector_decode_fitted(image* picture, stream* s, int frame_width, int frame_height,
                            image_refusal* refused = nullptr);
int projector_add_image(projector* self, image* picture);
int projector_select(projector* self, int n);
void projector_zoom(projector* self, int n, float zoom);
