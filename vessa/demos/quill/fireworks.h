// Bursts of 156 streaks of light on the notes of the music: each streak (a spark) is a small
// polygon rebuilt, stretched, scaled and rotated every frame and drawn anti-aliased and
// translucent over the frame.
#pragma once

#include <cstdint>

#include "vessa/demos/freetype/ft_renderer.h"
#include "vessa/demos/freetype/vector_outline.h"
#include "vessa/demos/system/video_effect.h"

struct spark : vector_outline {
    int x, y;         // pixel position of the streak's origin (may lie outside the picture)
    uint32_t colour;  // 0xAARRGGBB, alpha 0x3D
    double angle;     // radians
    double spin;
    float scale_x, scale_y;
    float jitter;
    double duration;  // ms
    double length;
    double growth;  // length / duration^2
    int (*spark_init)(spark *self);
    int (*spark_destroy)(spark *self);
    void (*launch)(spark *self, double exponent, double duration, double length);
    spark *(*update)(spark *self, double age);
};

enum { FIREWORKS_SPARKS = 156 };

struct fireworks : video_effect {
    void (*burst)(fireworks *self, double time);
    int spark_count;
    spark *sparks;
    int fade;  // 0 full colour .. 256 invisible
    double burst_time;
    ft_renderer renderer;
    float centre_x, centre_y;
    double radius;
};

spark *spark_new(spark *record);
int spark_init(spark *self);
int spark_destroy(spark *self);
void spark_launch(spark *self, double exponent, double duration, double length);
spark *spark_update(spark *self, double age);
// The streak's shape, shared by every spark.
const vector_outline *spark_shape(void);

fireworks *fireworks_new(fireworks *record);
int fireworks_init(effect *self);
int fireworks_destroy(effect *self);
void fireworks_render(effect *self, void *pixels, double time);
void fireworks_burst(fireworks *self, double time);
// The spark exponent of a burst at a show time: darker sparks early, 0.45 from 80000 ms on.
double fireworks_exponent(double time);
// The colour with both packed lanes taken towards 0 by fade/256; fade is limited to 0..256.
uint32_t fireworks_fade_colour(uint32_t colour, int fade);
