/*
 * Moves clouds of glowing particles around a set of emitters and draws them over a fading picture.
 * Init starts eleven emitters at staggered times, with their particles already placed; from an
 * emitter's start on, the render ages, draws and moves its cloud and respawns it after 9 seconds.
 * A particle is pushed by every started emitter, its own included. Pushes are added straight to
 * the position once per render call, so motion follows the frame rate and not the elapsed time.
 */
#include "vessa/demos/quill/particle_fountain.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "vessa/demos/quill/crt_rand.h"
#include "vessa/library/random.h"

static double fountain_random() {
    static std::once_flag seeded;
    std::call_once(seeded, [] { mt_seed(mt_clock_seed()); });
    return mt_next() / 4294967295.0;
}

void particle_set(particle *p, float x, float y, float z, float w, double time) {
    p->x = x;
    p->y = y;
    p->z = z;
    p->w = w;
    p->birth = time;
    p->alive = 1;
}

void emitter_init(emitter *e) {
    memset(e, 0, sizeof *e);
    // No finite time reaches this, so the render passes over an emitter that was never started.
    e->start = std::numeric_limits<double>::infinity();
}

void emitter_start(emitter *e, float x, float y, float z, double strength, double time) {
    e->x = x;
    e->y = y;
    e->z = z;
    e->strength = strength;
    e->initial_strength = strength;
    e->start = time;
    e->swap = 0;
    emitter_respawn(e, time);
}

void emitter_respawn(emitter *e, double time) {
    for (particle &p : e->particles) {
        // Used as a distance from the emitter: 0.06 to 0.30 for crt_rand values of 0 to 32767.
        const double speed = 0.18 + (crt_rand() - 16383) * 0.24 / 32767;
        double u, v, s;
        // Picks a point in the unit disc and doubles its angle, which gives an even spread of
        // directions without sine or cosine calls; zero is rejected because s divides. With u 0.6
        // and v 0.3, s is 0.45 and the direction is (0.6, 0.8).
        do {
            u = 2 * fountain_random() - 1;
            v = 2 * fountain_random() - 1;
            s = u * u + v * v;
        } while (s > 1 || s == 0);
        const double c = (u * u - v * v) / s, sine = 2 * u * v / s;
        const float z = static_cast<float>(e->z + (crt_rand() - 16383) * 0.3 / 32767);
        particle_set(&p, static_cast<float>(e->x + speed * c), static_cast<float>(e->y + speed * sine), z, 1.0f,
                     time);
    }
}

void emitter_decay(emitter *e) {
    e->strength *= 0.99991;
    // Returns to initial_strength once one per cent of it is left. The render calls this up to 96
    // times a frame for each emitter, so a full cycle takes about 51,000 calls, or some 533
    // frames.
    if (!(e->strength > 0.01 * e->initial_strength))
        e->strength = e->initial_strength;
}

particle_force emitter_force(const emitter *e, float x, float y, float z) {
    const float dx = x - e->x, dy = y - e->y, dz = z - e->z;
    const float r2 = dx * dx + dy * dy + dz * dz;
    // Dead until the distance proves usable: closer than about 0.003 the division would blow up.
    particle_force f = {0, 0, 0, 1};
    if (r2 > 0.00001f) {
        // Dividing by the squared distance and multiplying by the offset leaves a push of strength
        // / distance: 0.0002 at 0.2 away gives 0.001.
        const float k = static_cast<float>(e->strength / r2);
        f.x = k * dx;
        f.y = k * dy;
        f.z = k * dz;
        if (e->swap) {
            float t = f.x;
            f.x = f.y;
            f.y = t;
        }
        f.dead = 0;
    }
    return f;
}

float fountain_falloff(unsigned d, unsigned) {
    // Any d below 4 shifts to zero and gets the full 1.0; d = 400 gives root 10 and about 0.097.
    const float root = std::sqrt(static_cast<float>(d >> 2));
    if (root < 0.01f)
        return 1.0f;
    return static_cast<float>((0.8 + 0.2 * std::sin(static_cast<double>(d >> 8))) / root);
}

particle_fountain *particle_fountain_new(particle_fountain *record) {
    particle_fountain *f = record ? record : static_cast<particle_fountain *>(calloc(1, sizeof(particle_fountain)));
    if (!f)
        return nullptr;
    video_effect_new(f);
    f->init = particle_fountain_init;
    f->destroy = particle_fountain_destroy;
    f->render = particle_fountain_render;
    f->trigger = fountain_trigger;
    glow_sprites_new(&f->sprites);
    for (emitter &e : f->emitters)
        emitter_init(&e);
    f->next_emitter = 0;
    return f;
}

emitter *fountain_trigger(particle_fountain *self, double time) {
    emitter *e = &self->emitters[self->next_emitter % FOUNTAIN_EMITTERS];
    emitter_start(e, 0.5f, 0.5f, 0.56f, 0.0002, time);
    self->next_emitter = (self->next_emitter % FOUNTAIN_EMITTERS + 1) % FOUNTAIN_EMITTERS;
    return e;
}

int particle_fountain_init(effect *s) {
    particle_fountain *self = static_cast<particle_fountain *>(s);
    self->sprites.init(&self->sprites, FOUNTAIN_EMITTERS * FOUNTAIN_PARTICLES, 32, fountain_falloff, 226, 212, 195);
    // Only the current strength is lowered: initial_strength stays 0.0002, and that is what the
    // decay later restores.
    for (double t : {0.0, 300.0, 600.0, 900.0, 1200.0, 1500.0, 1800.0})
        self->trigger(self, t)->strength = 0.0001;
    emitter *e = self->trigger(self, 2000);
    // Moving an emitter after its trigger leaves its particles around (0.5, 0.5) until the first
    // respawn, while the push already comes from the new place.
    e->y += 0.3f;
    e->swap = 1;
    e = self->trigger(self, 8000);
    e->x -= 0.2f;
    e->strength *= 3.2;
    e->swap = 1;
    e = self->trigger(self, 2540);
    e->x = 0.7f;
    e->y = 0.1f;
    e->strength *= 5.1;
    e->swap = 1;
    e = self->trigger(self, 5540);
    e->x = 0.8f;
    e->y = 0.9f;
    e->strength *= 2.1;
    return 1;
}

int particle_fountain_destroy(effect *s) {
    particle_fountain *self = static_cast<particle_fountain *>(s);
    return self->sprites.destroy(&self->sprites) ? 1 : 0;
}

void particle_fountain_render(effect *s, void *target, double t) {
    particle_fountain *self = static_cast<particle_fountain *>(s);
    uint32_t *pixels = static_cast<uint32_t *>(target);
    if (!pixels || self->width <= 0 || self->height <= 0)
        return;
    const int active = self->next_emitter;
    const double w = self->width, h = self->height;
    const int half_w = self->width / 2, half_h = self->height / 2;
    unsigned sprite = 0;
    for (int i = 0; i < active; i++) {
        emitter *e = &self->emitters[i];
        if (t < e->start)
            continue;
        for (int j = 0; j < FOUNTAIN_PARTICLES; j++) {
            emitter_decay(e);
            particle *p = &e->particles[j];
            // The negated ranges catch NaN as well, and the depth floor of 0.3 keeps the divisions
            // by z finite. A dead particle stays dead until its cloud is respawned.
            if (!p->alive || p->birth > t || !(p->x >= 0 && p->x <= 1) || !(p->y >= 0 && p->y <= 1) ||
                !(p->z >= 0.3f && p->z <= 1.5f)) {
                p->alive = 0;
                continue;
            }
            const double age = t - p->birth;
            if (age >= 9000) {
                emitter_respawn(e, t);
                break;
            }
            const float brightness = static_cast<float>((1 - age * 0.00011111111111111112) * 0.4);
            if (brightness <= 0.001f) {
                p->alive = 0;
                break;
            }
            if (sprite < self->sprites.sprite_count) {
                glow_sprite &g = self->sprites.sprites[sprite++];
                g.brightness = brightness;
                // At width 320, x 0.7 and z 0.5 give 0.2 / 0.5 * 160 + 160 = 224, with radius 10
                // and step 3.2.
                g.x = static_cast<float>((p->x - 0.5) / p->z * w * 0.5 + half_w);
                g.y = static_cast<float>((p->y - 0.5) / p->z * h * 0.5 + half_h);
                g.radius = 5.0f / p->z;
                g.step = 32 / g.radius;
            }
            float fx = 0, fy = 0, fz = 0;
            bool dead = false;
            for (int k = 0; k < active; k++) {
                const emitter *other = &self->emitters[k];
                if (other->start > t)
                    continue;
                particle_force f = emitter_force(other, p->x, p->y, p->z);
                if (f.dead) {
                    dead = true;
                    break;
                }
                fx += f.x;
                fy += f.y;
                fz += f.z;
            }
            if (dead) {
                p->alive = 0;
                continue;
            }
            p->x += static_cast<float>(fx + (crt_rand() - 16383) * 0.006 / 32767);
            p->y += static_cast<float>(fy + (crt_rand() - 16383) * 0.006 / 32767);
            p->z += static_cast<float>(fz + (crt_rand() - 16383) * 0.0006 / 32767);
        }
    }
    const size_t count = static_cast<size_t>(self->width) * static_cast<size_t>(self->height);
    // The mask drops bits shifted in from the channel above: 0xFF8040 becomes 0x7FC020, then
    // 0x7F4020.
    for (size_t i = 0; i < count; i++)
        pixels[i] = (pixels[i] >> 1) & 0x7F7F7Fu;
    self->sprites.draw(&self->sprites, pixels, static_cast<unsigned>(self->width), static_cast<unsigned>(self->height));
}
