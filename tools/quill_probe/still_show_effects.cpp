// still entries for the text and light effects: the timed text, the fireworks on a beat, the
// glyph particles, the particle fountain and the video mixer between a picture and the
// fountain.
#include <cmath>
#include <cstdlib>

#include "tools/quill_probe/probe_data.h"
#include "tools/quill_probe/still_effect.h"
#include "vessa/demos/lib/url_open.h"
#include "vessa/demos/quill/display_texts.h"
#include "vessa/demos/quill/fireworks.h"
#include "vessa/demos/quill/glyph_particles.h"
#include "vessa/demos/quill/particle_fountain.h"
#include "vessa/demos/quill/timed_text.h"
#include "vessa/demos/quill/vmix.h"
#include "vessa/demos/system/system_object.h"
#include "vessa/library/strings.h"

namespace {

void still_fill(uint32_t* frame, int width, int height, uint32_t colour)
{
    for (long i = 0; i < long(width) * height; ++i)
        frame[i] = colour;
}

// The text over a pale backdrop, a new line every 10 s as the show's trigger gives them.
video_effect* still_build_timed_text(int width, int height)
{
    register_rar_scheme();
    timed_text* t = timed_text_new(nullptr);
    if (!t)
        return nullptr;
    t->resize(t, width, height);
    probe_need("rar://quill.dat#din.ttf");
    t->renderer.load_font_from_stream(&t->renderer, url_open("rar://quill.dat#din.ttf", "rb"));
    t->renderer.select_font(&t->renderer, 1);
    static piece_string text;
    piece_string_new(&text);
    text.set(&text, display_text_english);
    t->set_text(t, &text);
    return t;
}

void still_step_timed_text(video_effect* effect, uint32_t* frame, double t)
{
    timed_text* text = static_cast<timed_text*>(effect);
    if (std::fmod(t, 10000.0) == 0.0)
        text->show_next_line(text, t, t + 10000);
    still_fill(frame, effect->width, effect->height, 0x00E6E1D6u);
}

// A burst every second, as on the notes of a slow beat, at full brightness.
video_effect* still_build_fireworks(int width, int height)
{
    system_object_instantiate()->end_time = 380000;
    fireworks* f = fireworks_new(nullptr);
    if (!f)
        return nullptr;
    f->init(f);
    f->resize(f, width, height);
    return f;
}

void still_step_fireworks(video_effect* effect, uint32_t* frame, double t)
{
    fireworks* f = static_cast<fireworks*>(effect);
    if (std::fmod(t, 1000.0) == 0.0)
        f->burst(f, t);
    still_fill(frame, effect->width, effect->height, 0x00080810u);
}

video_effect* still_build_glyph_particles(int width, int height)
{
    glyph_particles* g = glyph_particles_new(nullptr);
    if (!g)
        return nullptr;
    g->init(g);
    g->resize(g, width, height);
    return g;
}

void still_step_black(video_effect* effect, uint32_t* frame, double)
{
    still_fill(frame, effect->width, effect->height, 0);
}

video_effect* still_build_fountain(int width, int height)
{
    particle_fountain* f = particle_fountain_new(nullptr);
    if (!f)
        return nullptr;
    f->init(f);
    f->resize(f, width, height);
    return f;
}

// The test picture as input A, the fountain as input B; the mix falls from A to B over 2 s
// and starts again every 4 s.
struct still_picture : video_effect {};

void still_picture_render(effect* self, void* target, double t)
{
    still_picture* p = static_cast<still_picture*>(self);
    still_fill_test_picture(static_cast<uint32_t*>(target), p->width, p->height, t);
}

video_effect* still_build_vmix(int width, int height)
{
    vmix* v = vmix_new(nullptr);
    still_picture* a = static_cast<still_picture*>(calloc(1, sizeof(still_picture)));
    if (!v || !a)
        return nullptr;
    video_effect_new(a);
    a->render = still_picture_render;
    v->init(v);
    v->resize(v, width, height);
    v->set_input_a(v, a);
    v->set_input_b(v, still_build_fountain(width, height));
    return v;
}

void still_step_vmix(video_effect* effect, uint32_t*, double t)
{
    vmix* v = static_cast<vmix*>(effect);
    v->set_mix(v, float(1.0 - std::fmod(t, 4000.0) / 2000.0));
}

still_effect_registration timed_text_still({"timed-text", "the literary text, a line every 10 s",
                                            still_build_timed_text, still_step_timed_text});
still_effect_registration fireworks_still({"fireworks", "fireworks bursting twice a second",
                                           still_build_fireworks, still_step_fireworks});
still_effect_registration glyph_particles_still({"glyph-particles", "the glyph particles gathering",
                                                 still_build_glyph_particles, still_step_black});
still_effect_registration fountain_still({"fountain", "the particle fountain", still_build_fountain, nullptr});
still_effect_registration vmix_still({"vmix", "the mixer from the test picture to the fountain and back",
                                      still_build_vmix, still_step_vmix});

} // namespace
