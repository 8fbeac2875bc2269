#pragma once
// The show's video graph: ten effects played on the 380-second timeline, the queues of the
// show receiver evaluated at every frame's time, the network pictures on the second
// projector and the gauges of the mouse drags.

#include <cstdint>

#include "vessa/demos/system/video_effect.h"

struct vlogic;
struct projector;
struct glyph_particles;
struct particle_fountain;
struct fireworks;
struct box_blur;
struct vmix;
struct timed_text;
struct piece_string;
struct drag_control;

struct video_root : video_effect {
    vlogic *picture;
    projector *frame_projector;    // projector 1: the frame picture on top of everything
    projector *picture_projector;  // projector 2: the network pictures
    glyph_particles *glyphs;
    particle_fountain *fountain;
    fireworks *sparks;
    box_blur *threshold;
    box_blur *box;
    vmix *mixer;
    timed_text *text;
    piece_string *display_text;
    drag_control *drag;
    int width, height;
    // One-shot events of the timeline, 1 until they happen.
    int rub_muted;
    int static_palette_pending;
    // Marks of the blurs for the frame being drawn.
    int threshold_marked, box_marked;
};

video_root *video_root_new(video_root *record);
int video_root_init(effect *self);
int video_root_destroy(effect *self);
void video_root_resize(video_effect *self, int width, int height);
void video_root_render(effect *self, void *pixels, double t);
// What a frame at t does to the timeline's state (the text's lines, the one-shot events, the
// queues of the show receiver, the bursts, the projector's picture), without drawing.
void video_root_advance(video_root *self, double t);

// The user's short language name from the locale environment (LC_ALL, LC_MESSAGES, LANG: the
// first that is set and not empty), its language part only ("fr" of "fr_CA.UTF-8"); "" if none.
const char *video_root_language();

// The palettes of the vlogic picture: the one that fades in and cycles with the frame time,
// and the static one of the last part.
uint32_t video_root_time_palette(int index, int count);
uint32_t video_root_static_palette(int index, int count);
void video_root_set_palette_time(double t);
