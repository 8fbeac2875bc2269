#pragma once
// The show's video root until its own video graph exists: a test picture.

#include <cstdint>

#include "vessa/demos/system/video_effect.h"

// Colour bars over the top half, a red-green ramp below, and a white box
// that moves along the bottom strip with the show time.
struct pattern_video_root : video_effect {
};

pattern_video_root* pattern_video_root_new(pattern_video_root* root);

// The picture's pixel at (x, y) of a 320x240 frame at a show time in ms.
uint32_t pattern_video_pixel(int x, int y, double time);
