/*
 * Draws a moving test picture by asking pattern_video_pixel for each pixel of the frame; the
 * colour depends only on position and time, so no state passes between frames.
 */
#include "vessa/demos/quill/pattern_roots.h"

#include <cmath>
#include <cstdlib>

namespace {

const uint32_t pattern_bars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                  0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};

void pattern_video_root_render(effect* self, void* target, double time)
{
    video_effect* v = static_cast<video_effect*>(self);
    uint32_t* pixels = static_cast<uint32_t*>(target);
    for (int y = 0; y < v->height; ++y)
        for (int x = 0; x < v->width; ++x)
            pixels[y * v->width + x] = pattern_video_pixel(x, y, time);
}

} // namespace

uint32_t pattern_video_pixel(int x, int y, double time)
{
    if (y < 120)
        return pattern_bars[(x / 40) & 7];
    // x 0..319 and y 120..219 each spread over 0..255, so the ramp's bottom right corner is
    // 0xFFFF40.
    if (y < 220)
        return uint32_t(x * 255 / 319) << 16 | uint32_t((y - 120) * 255 / 99) << 8 | 0x40;
    // One pixel per 10 ms, starting over every 3 seconds: at 1000 ms the box covers x 100 to 119.
    int box = int(time / 10.0) % 300;
    return (x >= box && x < box + 20) ? 0xFFFFFF : 0;
}

pattern_video_root* pattern_video_root_new(pattern_video_root* root)
{
    if (!root)
        root = static_cast<pattern_video_root*>(calloc(1, sizeof(pattern_video_root)));
    video_effect_new(root);
    root->render = pattern_video_root_render;
    return root;
}
