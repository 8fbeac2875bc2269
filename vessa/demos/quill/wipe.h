#pragma once
// A bar that fills up: paints an opaque rectangle of an image white and black by a progress
// value. The vertical wipe fills from the bottom, the horizontal one from the left.

#include "vessa/demos/quill/image.h"

struct wipe {
    void (*wipe_draw)(wipe* self, image* target);
    wipe* (*wipe_set_progress)(wipe* self, float progress);
    float progress;  // 0..1
    float x, y, width, height;  // image pixels
};

wipe* vertical_wipe_new(wipe* record);
wipe* horizontal_wipe_new(wipe* record);
// Limits p to 0..1; not a number gives 0.
wipe* wipe_set_progress(wipe* self, float p);
void vertical_wipe_draw(wipe* self, image* target);
void horizontal_wipe_draw(wipe* self, image* target);
