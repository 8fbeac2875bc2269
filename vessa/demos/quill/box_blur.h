#pragma once
// Two in-place filters of the frame along its rows, over a running sum of a power-of-two
// window: box_blur averages, threshold_blur turns each channel fully on or off by comparing
// it with the local mean. Each walks every row left to right, then every row from the last
// to the first, right to left.

#include <cstdint>

#include "vessa/demos/system/video_effect.h"

struct box_blur : video_effect {
    // The largest power of two not above n (0 for n <= 0, which renders nothing).
    int (*blur_set_window)(box_blur* self, int n);
    // 1: filter only the mask's bits; any other value: the kind's plain render.
    void (*blur_set_masked)(box_blur* self, int on);
    void (*blur_set_mask)(box_blur* self, uint32_t mask);
    int window;
    int shift;  // log2 of the window
    uint32_t mask;
    uint32_t* ring;   // at least window pixels
    int ring_blocks;  // capacity in blocks of 256 pixels
};

typedef box_blur threshold_blur;

box_blur* box_blur_new(box_blur* record);
threshold_blur* threshold_blur_new(threshold_blur* record);

int box_blur_init(effect* self);
int box_blur_destroy(effect* self);
int blur_set_window(box_blur* self, int n);
void blur_set_mask(box_blur* self, uint32_t mask);
void box_blur_set_masked(box_blur* self, int on);
void threshold_blur_set_masked(box_blur* self, int on);

void box_blur_render(effect* self, void* target, double time);
void box_blur_render_masked(effect* self, void* target, double time);
void threshold_blur_render(effect* self, void* target, double time);
void threshold_blur_render_masked(effect* self, void* target, double time);
