/*
 * Scatters a set of streaks around a random centre and redraws them each frame from their age.
 * fireworks_init must allocate the sparks first; a burst then gives each one a place, colour,
 * length and duration, and render updates and draws it with one shared renderer. A streak's
 * outline is made afresh from a common shape while it grows, and keeps its last form once its
 * duration is over, until the next burst.
 */
#include "vessa/demos/quill/fireworks.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "vessa/demos/quill/image.h"
#include "vessa/demos/system/system_object.h"
#include "vessa/library/random.h"

static const double fireworks_pi = 3.14159265358979323846;

// The two flags guard separate seedings, so the first burst draw and the first spark draw each
// call mt_seed once.
static std::once_flag spark_seeded, burst_seeded;

// r: over [0, 1], both ends included.
static double spark_random() {
    std::call_once(spark_seeded, [] { mt_seed(mt_clock_seed()); });
    return mt_next() / 4294967295.0;
}

// r': over [0, 1).
static double spark_random_open() {
    std::call_once(spark_seeded, [] { mt_seed(mt_clock_seed()); });
    return mt_next() * (1.0 / 4294967296.0);
}

static double burst_random() {
    std::call_once(burst_seeded, [] { mt_seed(mt_clock_seed()); });
    return mt_next() / 4294967295.0;
}

// The cosine and sine of twice the angle of a random point of the unit disc.
template <typename Real>
static void fireworks_direction(double (*random)(), double *c, double *s) {
    // Squaring the point as a complex number doubles its angle without calling sine or cosine: u
    // 0.6 and v 0.3 give q 0.45, c 0.27 / 0.45 = 0.6 and s 0.36 / 0.45 = 0.8. Points outside the
    // disc would favour the diagonals, and q 0 cannot be divided by, so both are drawn again.
    Real u, v, q;
    do {
        u = static_cast<Real>(2 * random() - 1);
        v = static_cast<Real>(2 * random() - 1);
        q = u * u + v * v;
    } while (q > 1 || q == 0);
    *c = (u * u - v * v) / q;
    *s = 2 * u * v / q;
}

// trunc toward zero, limited to the int range (NaN gives 0).
static int fireworks_int(double value) {
    // The limits come before the cast because converting a double that does not fit an int is
    // undefined.
    if (!(value == value))
        return 0;
    if (value >= 2147483647.0)
        return 2147483647;
    if (value <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int>(value);
}

static vector_outline spark_shared_shape;

const vector_outline *spark_shape(void) {
    static std::once_flag built;
    std::call_once(built, [] {
        // The shape is 1 high, so scaling y by a length makes the streak that long. Sparks work on
        // copies, and this original must stay unchanged.
        vector_outline *o = vector_outline_new(&spark_shared_shape);
        o->init(o);
        o->move_to(o, {-17, 0})->line_to(o, {17, 0})->line_to(o, {34, 1})->line_to(o, {-34, 1});
    });
    return &spark_shared_shape;
}

spark *spark_new(spark *record) {
    spark *s = record ? record : static_cast<spark *>(calloc(1, sizeof(spark)));
    if (!s)
        return nullptr;
    vector_outline_new(s);
    s->spark_init = spark_init;
    s->spark_destroy = spark_destroy;
    s->launch = spark_launch;
    s->update = spark_update;
    return s;
}

int spark_init(spark *self) {
    vector_outline_init(self);  // keeps the storage of earlier bursts
    self->x = static_cast<int>(200 * spark_random() + 60);
    self->y = static_cast<int>(100 * spark_random() + 50);
    self->angle = 2 * fireworks_pi * spark_random();
    spark_shape();
    return 1;
}

// Frees nothing, which lets a burst call it before spark_init and still reuse the outline's
// storage.
int spark_destroy(spark *) {
    return 1;
}

void spark_launch(spark *self, double exponent, double duration, double length) {
    self->duration = duration;
    self->length = length;
    // Makes age * age * growth reach the full length at age = duration. Length 100 over 400 ms
    // gives 0.000625, so at 200 ms the streak measures 25.
    self->growth = length / (duration * duration);
    self->colour = 0x3Du << 24;
    double c, s;
    fireworks_direction<double>(spark_random, &c, &s);
    double a = self->angle / (2 * fireworks_pi);
    // k is at most 0.5, which keeps red and blue within 255 and green within 64. A larger exponent
    // darkens: a draw of 0.5 gives about 0.37 with exponent 0.45 and about 0.11 with 2.2.
    double k = std::pow(spark_random(), exponent) / 2;
    uint32_t red = static_cast<uint32_t>(fireworks_int(255 * k * (1 + c))) & 0xFFu;
    uint32_t green = static_cast<uint32_t>(fireworks_int(128 * k * a)) & 0xFFu;
    uint32_t blue = static_cast<uint32_t>(fireworks_int(255 * k * (1 + s))) & 0xFFu;
    self->colour = 0x3Du << 24 | red << 16 | green << 8 | blue;
    vector_outline_copy(self, spark_shape());
}

spark *spark_update(spark *self, double age) {
    double sy = age * age * self->growth;
    if (age >= self->duration)
        return self;
    // Starts from the plain shape every time, since scaling the previous outline would compound.
    // The scaling comes before the rotation so that it acts along the streak's own axes.
    vector_outline_copy(self, spark_shape());
    // Jitter 0 gives a steady width factor of 2; jitter 1 spreads it over 0 to 2.
    float width = static_cast<float>(2 * ((spark_random_open() - 1) * self->jitter + 1));
    vector_outline_scale(self, {width, static_cast<float>(sy)});
    vector_outline_scale(self, {self->scale_x, self->scale_y});
    vector_outline_rotate(self, self->spin * age / self->duration + self->angle);
    return self;
}

fireworks *fireworks_new(fireworks *record) {
    fireworks *f = record ? record : static_cast<fireworks *>(calloc(1, sizeof(fireworks)));
    if (!f)
        return nullptr;
    video_effect_new(f);
    f->init = fireworks_init;
    f->destroy = fireworks_destroy;
    f->render = fireworks_render;
    f->burst = fireworks_burst;
    return f;
}

int fireworks_init(effect *e) {
    fireworks *self = static_cast<fireworks *>(e);
    self->spark_count = 0;
    self->sparks = static_cast<spark *>(calloc(FIREWORKS_SPARKS, sizeof(spark)));
    // If the allocation fails the count stays 0, so the loops over the sparks do nothing.
    if (self->sparks) {
        self->spark_count = FIREWORKS_SPARKS;
        for (int i = 0; i < self->spark_count; i++) {
            spark *s = spark_new(&self->sparks[i]);
            s->spark_init(s);
        }
    }
    ft_renderer_init(&self->renderer);
    self->fade = 0;
    return 1;
}

int fireworks_destroy(effect *e) {
    fireworks *self = static_cast<fireworks *>(e);
    for (int i = 0; i < self->spark_count; i++) {
        spark *s = &self->sparks[i];
        s->spark_destroy(s);
        vector_outline_done(s);
    }
    free(self->sparks);
    self->sparks = nullptr;
    self->spark_count = 0;
    return 1;
}

double fireworks_exponent(double t) {
    // Falls evenly from 2.2 at time 0 and meets 0.45 at 80000 without a step.
    return t < 80000 ? 0.45 + (80000 - t) * 0.000021875 : 0.45;
}

void fireworks_burst(fireworks *self, double t) {
    const double exponent = fireworks_exponent(t);
    const double end_time = system_object_instantiate()->end_time;
    // The shortest duration grows from 0 to 800 ms over the show.
    const double f = end_time > 0 ? t * 800 / end_time : 0.0;
    double c, s;
    fireworks_direction<float>(burst_random, &c, &s);
    self->centre_x = static_cast<float>(140 * c + 160);
    self->centre_y = static_cast<float>(100 * s + 120);
    // The logarithm's argument runs from 0.1 to 1, so it stays finite and the radius lies between
    // 80 and 520.
    self->radius = 80 - 440 * std::log10(0.9 * burst_random() + 0.1);
    for (int i = 0; i < self->spark_count; i++) {
        spark *p = &self->sparks[i];
        fireworks_direction<double>(burst_random, &c, &s);
        // Between 0 and 1, with about a quarter of the draws above 0.5, so sparks crowd near the
        // centre. The same k lengthens and enlarges the outer ones.
        const double k = -std::log10(0.9 * burst_random() + 0.1);
        // The arguments are swapped because the shape extends along y: the direction (0, 1) needs
        // no turn.
        const double angle = std::atan2(c, s);
        const double x = self->centre_x + c * k * self->radius;
        const double y = self->centre_y + s * k * self->radius;
        p->spark_destroy(p);
        p->spark_init(p);
        const double length = 75 * burst_random() + k * self->radius;
        const double duration = 400 * burst_random() + f;
        // The launch takes its green from the random angle set by spark_init, so the real angle
        // must be stored after it. The position set by spark_init is replaced too.
        p->launch(p, exponent, duration, length);
        p->x = fireworks_int(x);
        p->y = fireworks_int(y);
        p->scale_x = static_cast<float>(k);
        p->scale_y = static_cast<float>(k);
        p->angle = angle;
    }
    self->burst_time = t;
}

uint32_t fireworks_fade_colour(uint32_t colour, int fade) {
    const uint32_t k = static_cast<uint32_t>(fade < 0 ? 0 : fade > 256 ? 256 : fade);
    // Two channels are scaled in one multiplication, and the masks drop what spills between them.
    // At fade 128 a blue of 255 becomes 127; at 256 the alpha reaches 0 as well.
    const uint32_t rb = colour & 0x00FF00FFu;
    const uint32_t ag = (colour >> 8) & 0x00FF00FFu;
    const uint32_t faded_rb = (rb + ((0u - rb * k) >> 8)) & 0x00FF00FFu;
    const uint32_t faded_ag = (ag + ((0u - ag * k) >> 8)) & 0x00FF00FFu;
    return faded_rb | faded_ag << 8;
}

void fireworks_render(effect *e, void *pixels, double t) {
    fireworks *self = static_cast<fireworks *>(e);
    if (!pixels || self->width <= 0 || self->height <= 0 || !self->renderer.draw_outline)
        return;
    image target = {static_cast<uint32_t *>(pixels), self->width, self->height, self->width};
    const float jitter = static_cast<float>((1 - std::cos(t / 60000)) / 2);
    const double spin = t * 0.000006544984694978736;
    const double age = t - self->burst_time;
    for (int i = 0; i < self->spark_count; i++) {
        spark *p = &self->sparks[i];
        p->jitter = jitter;
        p->spin = spin;
        p->update(p, age);
        int pen_x = p->x, pen_y = p->y;
        if (t > 80000 && t <= 140000 && p->duration > 0) {
            // Pushes the spark away from the centre by a share that shrinks to 0 at 140000. At
            // 110000, with age equal to duration, g is 0.02, so a spark 100 pixels out is drawn 2
            // pixels further. The stored position stays unchanged, so the drift does not
            // accumulate.
            const double g = age * 0.0000006666666666666667 * (60000 - (t - 80000)) / p->duration;
            pen_x = fireworks_int(p->x + g * (p->x - self->centre_x));
            pen_y = fireworks_int(p->y + g * (p->y - self->centre_y));
        }
        self->renderer.pen_x = pen_x;
        self->renderer.pen_y = pen_y;
        self->renderer.colour = fireworks_fade_colour(p->colour, self->fade);
        self->renderer.draw_outline(&self->renderer, &target, &p->outline);
    }
}
