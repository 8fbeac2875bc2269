// Clouds of particles in a unit cube seen in perspective: up to twelve emitters each throw out
// 96 particles and push every particle away from themselves; each particle is a glow sprite
// whose size and place follow its depth. The picture is halved before each frame's sprites are
// added, so particles leave trails.
#pragma once

#include "vessa/demos/quill/glow_sprites.h"
#include "vessa/demos/system/video_effect.h"

enum { FOUNTAIN_EMITTERS = 12, FOUNTAIN_PARTICLES = 96 };

struct particle {
    float x, y, z, w;  // x and y 0..1 across the picture, z the depth
    double birth;      // ms
    int alive;
};

struct particle_force {
    float x, y, z;
    int dead;  // the particle lies on the emitter
};

struct emitter {
    float x, y, z;
    double strength;
    double initial_strength;
    double start;  // ms; infinity until started
    int swap;      // exchanges the x and y components of the force
    particle particles[FOUNTAIN_PARTICLES];  // reused by every start
};

struct particle_fountain : video_effect {
    emitter *(*trigger)(particle_fountain *self, double time);
    glow_sprites sprites;
    emitter emitters[FOUNTAIN_EMITTERS];
    int next_emitter;  // the one the next trigger starts; also how many the render takes
};

void particle_set(particle *p, float x, float y, float z, float w, double time);
void emitter_init(emitter *e);
void emitter_start(emitter *e, float x, float y, float z, double strength, double time);
void emitter_respawn(emitter *e, double time);
void emitter_decay(emitter *e);
particle_force emitter_force(const emitter *e, float x, float y, float z);

particle_fountain *particle_fountain_new(particle_fountain *record);
int particle_fountain_init(effect *self);
int particle_fountain_destroy(effect *self);
void particle_fountain_render(effect *self, void *pixels, double time);
emitter *fountain_trigger(particle_fountain *self, double time);
float fountain_falloff(unsigned d, unsigned curve_length);
