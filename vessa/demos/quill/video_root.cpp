/*
 * Composes the show's frames from a fixed timeline: a back layer chosen by time, then text,
 * fireworks, projected pictures, blurs and a frame on top. Construction creates the child effects
 * and publishes some of them to the input, picture and message code; init then loads the font and
 * text and may start the network threads. Each frame evaluates queued messages and reads the
 * atomics shared with that code before choosing what to draw. The picture projector is shared with
 * the fetch threads, so its use after they start is guarded by the picture slots lock. Rendering
 * and advancing run the same frame code, with and without pixels.
 */
#include "vessa/demos/quill/video_root.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vessa/demos/lib/url_open.h"
#include "vessa/demos/quill/audio_root.h"
#include "vessa/demos/quill/box_blur.h"
#include "vessa/demos/quill/display_texts.h"
#include "vessa/demos/quill/drag_control.h"
#include "vessa/demos/quill/fireworks.h"
#include "vessa/demos/quill/glyph_particles.h"
#include "vessa/demos/quill/image.h"
#include "vessa/demos/quill/options.h"
#include "vessa/demos/quill/particle_fountain.h"
#include "vessa/demos/quill/picture_slots.h"
#include "vessa/demos/quill/projector.h"
#include "vessa/demos/quill/quill.h"
#include "vessa/demos/quill/timed_text.h"
#include "vessa/demos/quill/traffic.h"
#include "vessa/demos/quill/trigger.h"
#include "vessa/demos/quill/vlogic.h"
#include "vessa/demos/quill/vmix.h"
#include "vessa/demos/system/system_object.h"
#include "vessa/library/strings.h"
#include "vessa/messaging/receiver.h"
#include "vessa/scripting/atom.h"
#include "vessa/scripting/message_envelope.h"

namespace {

// A palette function receives no time argument, so the current time reaches
// video_root_time_palette through this variable.
std::atomic<double> video_root_palette_time{0.0};

uint32_t video_root_colour(unsigned c)
{
    // The exponent lifts dark values, and the larger red and green factors give a warm tint: 64
    // becomes red 151, green 147, blue 136. Those two channels pass 255 near the top and are
    // clamped, so 255 is still pure white.
    double v = std::pow((c & 0xFF) / 255.0, 0.45);
    unsigned r = static_cast<unsigned>(std::fmin(281.52 * v, 255.0));
    unsigned g = static_cast<unsigned>(std::fmin(273.87 * v, 255.0));
    unsigned b = static_cast<unsigned>(std::fmin(255.0 * v, 255.0));
    return r << 16 | g << 8 | b;
}

void video_root_set_brightness(effect *target, int value)
{
    fireworks *f = static_cast<fireworks *>(target);
    // The fade is kept within 0 to 256, both ends included.
    if (f)
        f->fade = value < 0 ? 0 : value > 256 ? 256 : value;
}

// Evaluates one queue of the show receiver at t for a target.
void video_root_evaluate(atom *selector, void *target, double t)
{
    if (!show_receiver)
        return;
    // The probe carries the target and the time to the receiver, and is released as soon as the
    // evaluation returns.
    message_envelope *probe = message_envelope_new(nullptr);
    if (!probe)
        return;
    probe->target = target;
    probe->time = t;
    show_receiver->eval_pending(show_receiver, selector, probe);
    free(probe);
}

void video_root_set_mode(effect *e, int mode)
{
    // The mode slot is optional, so an effect without one is left alone.
    if (e && e->set_mode)
        e->set_mode(e, mode);
}

} // namespace

void video_root_set_palette_time(double t)
{
    video_root_palette_time.store(t);
}

uint32_t video_root_time_palette(int index, int)
{
    double t = video_root_palette_time.load();
    // Index 0 climbs from 0 to 255 over the first 8000 ms, and higher indices climb more slowly:
    // at 4000 ms, index 128 gives 4000 * 0.031875 * 0.5 = 63.75, cut to 63.
    double c = std::trunc(t * 0.031875 * (1.0 - index / 256.0));
    // The low 8 bits of the truncated value; negative times read as 0.
    unsigned bits = c > 0.0 ? static_cast<unsigned>(std::fmod(c, 256.0)) : 0u;
    return video_root_colour(bits);
}

uint32_t video_root_static_palette(int index, int)
{
    // Brightness rises with the index here, the reverse of the time palette; index 256 gives 255.
    return video_root_colour(static_cast<unsigned>(index * 255 / 256));
}

const char *video_root_language()
{
    // The result lives in this static buffer, so the next call overwrites it.
    static char language[16];
    const char *value = nullptr;
    // The first variable that is set and not empty wins, LC_ALL before the others.
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *v = getenv(name);
        if (v && *v) {
            value = v;
            break;
        }
    }
    language[0] = '\0';
    if (!value)
        return language;
    // Keeps only the part before territory, encoding or modifier: "de_DE.UTF-8" gives "de". Longer
    // names are cut to 15 characters to leave room for the terminator.
    size_t n = strcspn(value, "_.@");
    if (n >= sizeof language)
        n = sizeof language - 1;
    memcpy(language, value, n);
    language[n] = '\0';
    return language;
}

video_root *video_root_new(video_root *record)
{
    video_root *v = record ? record : static_cast<video_root *>(calloc(1, sizeof(video_root)));
    if (!v)
        return nullptr;
    video_effect_new(v);
    v->init = video_root_init;
    v->destroy = video_root_destroy;
    v->render = video_root_render;
    v->resize = video_root_resize;
    // Both flags mark one-time steps that the frame code carries out later: unmuting "rub" and
    // switching to the static palette.
    v->rub_muted = 1;
    v->static_palette_pending = 1;

    v->picture = vlogic_new(nullptr);
    v->picture->init(v->picture);
    v->frame_projector = projector_new(nullptr);
    v->frame_projector->init(v->frame_projector);
    // If the stream cannot be opened, the projector simply gets no frame picture. The stream is
    // closed and freed here, unlike the font's, which must outlive its loading.
    if (stream *frame = url_open("rar://quill.dat#frame.png", "rb")) {
        v->frame_projector->projector_add(v->frame_projector, frame);
        frame->stream_close(frame);
        free(frame);
    }
    v->picture_projector = projector_new(nullptr);
    v->picture_projector->init(v->picture_projector);
    video_root_set_mode(v->picture_projector, 1);
    v->glyphs = glyph_particles_new(nullptr);
    v->glyphs->init(v->glyphs);
    v->fountain = particle_fountain_new(nullptr);
    v->fountain->init(v->fountain);
    v->sparks = fireworks_new(nullptr);
    v->sparks->init(v->sparks);
    v->threshold = threshold_blur_new(nullptr);
    v->threshold->init(v->threshold);
    v->threshold->blur_set_window(v->threshold, 32);
    v->box = box_blur_new(nullptr);
    v->box->init(v->box);
    v->box->blur_set_window(v->box, 32);
    v->mixer = vmix_new(nullptr);
    v->mixer->init(v->mixer);
    // The mixer refers to the same picture and fountain effects that are drawn alone before and
    // after the blend, so they are not separate copies. The offset matches the time at which the
    // blend begins.
    v->mixer->set_input_a(v->mixer, v->picture);
    v->mixer->set_input_b(v->mixer, v->fountain);
    v->mixer->set_offset_b(v->mixer, 92000.0);
    v->text = timed_text_new(nullptr);
    v->text->init(v->text);

    // Other code reaches the effects through these registrations. The projector must be registered
    // before init, which may start threads that add pictures to it.
    show_fireworks = v->sparks;
    show_set_brightness = video_root_set_brightness;
    picture_slots_set_projector(v->picture_projector);
    input_set_blurs(v->threshold, v->box);
    return v;
}

int video_root_init(effect *self)
{
    // Needs the children made by video_root_new.
    video_root *v = static_cast<video_root *>(self);
    v->drag = input_init();
    // The pictures are kept at the size the projector shows them, and restored ones come
    // before the first resize: it knows the frame's size from the start.
    system_object *s = system_object_current();
    if (s && s->width > 0 && s->height > 0) {
        picture_slots_lock();
        v->picture_projector->resize(v->picture_projector, s->width, s->height);
        picture_slots_unlock();
    }
    // This can hold up init while the collectors run; the fetch threads go on working after it
    // returns.
    if (show_options_instantiate()->net)
        start_grabbing_images(TRAFFIC_FETCH_THREADS);
    // The renderer keeps the stream: FreeType reads glyphs from it while the text plays.
    int face = v->text->renderer.load_font_from_stream(&v->text->renderer, url_open("rar://quill.dat#din.ttf", "rb"));
    v->text->renderer.select_font(&v->text->renderer, face);
    v->display_text = piece_string_new(nullptr);
    if (v->display_text) {
        // The text is chosen by the language from the environment, which may be an empty string.
        piece_string_set(v->display_text, display_text_for_language(video_root_language()));
        v->text->set_text(v->text, v->display_text);
    }
    if (v->drag) {
        const int places[4][2] = {{24, 64}, {24, 96}, {32, 96}, {24, 128}};
        for (int i = 0; i < 4; i++) {
            v->drag->gauges[i].x = static_cast<float>(places[i][0]);
            v->drag->gauges[i].y = static_cast<float>(places[i][1]);
            v->drag->gauges[i].width = 3;
            v->drag->gauges[i].height = 24;
        }
    }
    return 1;
}

int video_root_destroy(effect *self)
{
    video_root *v = static_cast<video_root *>(self);
    // Fetch threads may still be adding pictures: none reaches the projector from now on.
    picture_slots_set_projector(nullptr);
    stop_grabbing_images();
    effect *children[] = {v->picture, v->frame_projector, v->picture_projector, v->glyphs, v->fountain,
                          v->sparks,   v->threshold,       v->box,               v->mixer,  v->text};
    for (effect *child : children)
        if (child)
            child->destroy(child);
    // Clears the shared pointer so that it does not go on naming a destroyed effect.
    show_fireworks = nullptr;
    return 1;
}

void video_root_resize(video_effect *self, int width, int height)
{
    video_root *v = static_cast<video_root *>(self);
    // The size is kept because the gauge view in the frame code is built from it.
    v->width = width;
    v->height = height;
    video_effect *children[] = {v->picture, v->frame_projector, v->picture_projector, v->glyphs, v->sparks,
                                v->fountain, v->threshold,      v->box,               v->mixer,  v->text};
    for (video_effect *child : children) {
        // The grabbing threads read the picture projector's size for each picture they add.
        bool shared = child == v->picture_projector;
        if (shared)
            picture_slots_lock();
        child->resize(child, width, height);
        if (shared)
            picture_slots_unlock();
    }
    // Set once per resize, after the projector has its new size; the frame code only draws this
    // projector.
    v->frame_projector->projector_zoom(v->frame_projector, 1, 1.0f);
}

static double video_root_rows64_ms()
{
    system_object *s = system_object_current();
    audio_root *audio = s ? static_cast<audio_root *>(s->audio_root) : nullptr;
    // Zero means there is no player to take the tempo from, and the caller then uses a fixed
    // speed. A row of 120 ms gives 7680.
    return audio && audio->player ? 64.0 * audio_root_row_ms(audio) : 0.0;
}

// Draws one child effect, unless the frame only advances the timeline.
static void video_root_draw(effect *child, uint32_t *pixels, double t)
{
    // Every child is drawn through here, so a null pixel pointer skips drawing while the state
    // changes around the calls still happen.
    if (pixels)
        effect_render_slot(child)(child, pixels, t);
}

// One frame at t: the timeline's state, and the picture when pixels is not null.
static void video_root_frame(video_root *v, uint32_t *pixels, double t)
{
    system_object *s = system_object_current();
    double period = s ? s->frame_period : 20.0;
    double end = s && s->end_time > 0 ? s->end_time : 380000.0;
    // The atoms are interned on the first frame and reused afterwards.
    static atom *ice = atom_intern("ice"), *alpha = atom_intern("alpha"), *rub = atom_intern("rub");

    // Vlogic speed: one sine period every 64 rows of the module.
    double rows64 = video_root_rows64_ms();
    // This is radians per millisecond: without music, 3000 ms advance the sine by one radian, and
    // a full swing takes about 18850 ms.
    double k = rows64 > 0.0 ? 1.0 / rows64 : 1.0 / 3000.0;
    video_root_set_palette_time(t);
    if (t < 80000.0) {
        if (t < 8000.0)
            v->picture->set_palette(v->picture, video_root_time_palette);
        // The divisor runs from 1 to 17, so it cannot reach zero. From 80000 ms on it is rounded
        // up to whole numbers, which makes the speed move in steps instead of gliding.
        v->picture->vlogic_set_multiplier(v->picture, 1, 1.0 / (8.0 * std::sin(k * t) + 9.0));
    } else {
        v->picture->vlogic_set_multiplier(v->picture, 1, 1.0 / std::ceil(8.0 * std::sin(k * t) + 9.0));
    }

    // Back layer.
    if (t < 80000.0) {
        video_root_draw(v->picture, pixels, t);
    } else if (t < 92000.0) {
        video_root_draw(v->picture, pixels, t);
        video_root_draw(v->glyphs, pixels, t);
    } else if (t < 94000.0) {
        video_root_draw(v->mixer, pixels, t);
        // Falls from 1.0 at 92000 ms through 0.5 at 93000 towards 0 at 94000, where the fountain
        // takes over alone.
        v->mixer->set_mix(v->mixer, static_cast<float>((94000.0 - t) * 0.0005));
    } else if (t < 120000.0) {
        video_root_draw(v->fountain, pixels, t);
    } else {
        // Only the first frame in this last section installs the palette.
        if (v->static_palette_pending) {
            v->static_palette_pending = 0;
            v->picture->set_palette(v->picture, video_root_static_palette);
        }
        video_root_draw(v->picture, pixels, t);
    }

    // Text: the first trigger restarts its window every ten seconds from 120000 ms on.
    if (show_text_trigger && periodic_trigger_poll(show_text_trigger, t))
        v->text->show_next_line(v->text, t, t + 10000.0);
    video_root_draw(v->text, pixels, t);

    // Notes: a dispatched "ice" bursts the fireworks within two frame periods of its time.
    video_root_evaluate(ice, v, t);
    double note = last_ice_time.load();
    // With a 20 ms frame period, a note at 1000 bursts in a frame at 1030 but not in one at 1050.
    // The negative time stored afterwards marks it as used, giving one burst per note.
    if (note >= 0.0 && std::fabs(t - note) <= 2.0 * period) {
        fireworks_burst(v->sparks, t);
        last_ice_time.store(-100.0);
    }
    // The target is the fireworks effect, the type that video_root_set_brightness casts to.
    video_root_evaluate(alpha, v->sparks, t);

    v->threshold_marked = v->box_marked = 0;
    if (t < 93500.0) {
        video_root_draw(v->sparks, pixels, t);
        video_root_draw(v->frame_projector, pixels, t);
    } else {
        picture_slots_lock();
        // This value serves the whole frame; a selection changed later in the frame shows up in
        // the next one.
        int img = picture_slots_value(picture_slots_selected());
        picture_slots_unlock();
        if (v->rub_muted) {
            v->rub_muted = 0;
            if (show_receiver)
                show_receiver->unmute(show_receiver, rub);
        }
        video_root_evaluate(rub, v, t);

        // Held until the projector is drawn, because fetch threads may be adding pictures to it
        // while its mode, selection and zoom change.
        picture_slots_lock();
        double rubbed = rub_time.load();
        unsigned value = rub_value.load();
        if (rubbed >= 0.0 && std::fabs(t - rubbed) <= 80.0) {
            v->threshold->blur_set_window(v->threshold, static_cast<int>(value));
            // Renewed by each frame inside the 80 ms rub window, so the box blur below is timed
            // from the last such frame.
            blur_start_time.store(t);
            // A value of 0 or 1 selects the picture and leaves the threshold blur off, with 8 as
            // the size for the box blur that follows; larger values size both blurs.
            if (value <= 1) {
                video_root_set_mode(v->picture_projector, 0);
                v->picture_projector->projector_select(v->picture_projector, img);
                blur_size.store(8);
            } else {
                blur_size.store(value);
                v->threshold_marked = 1;
            }
        } else {
            double since = blur_start_time.load();
            // The blur lasts longer as the show goes on: with an end time of 380000 it may run 100
            // ms at 190000 and 400 ms at the end.
            if (since >= 0.0 && std::fabs(t - since) <= 400.0 * t * t / (end * end)) {
                v->box->blur_set_window(v->box, static_cast<int>(blur_size.load()));
                v->box_marked = 1;
            }
        }
        double switched = t - rub_switch_time.load();
        // After a switch the picture grows from 1.0 to 1.55 over 120 ms, passing 1.275 at 60 ms.
        // Outside that span, and before the switch time, the projector goes back to mode 1.
        if (switched >= 0.0 && switched <= 120.0)
            v->picture_projector->projector_zoom(v->picture_projector, img,
                                                 static_cast<float>(1.0 + switched * 0.004583333));
        else
            video_root_set_mode(v->picture_projector, 1);
        video_root_draw(v->picture_projector, pixels, t);
        picture_slots_unlock();

        video_root_draw(v->sparks, pixels, t);
        // The blurs come after the picture and the sparks and before the frame, so the frame is
        // drawn over their result. The threshold blur also waits until 80 ms after a switch.
        if (v->threshold_marked && switched >= 80.0)
            video_root_draw(v->threshold, pixels, t);
        if (v->box_marked)
            video_root_draw(v->box, pixels, t);
        video_root_draw(v->frame_projector, pixels, t);
    }

    // Gauges, while a drag is in progress.
    if (pixels && v->drag && v->drag->dragging) {
        // The view borrows the frame's own pixels, so the gauges land on top of everything drawn
        // so far.
        image view = {pixels, v->width, v->height, v->width};
        drag_control_draw_gauges(v->drag, &view);
    }
}

void video_root_render(effect *self, void *target, double t)
{
    video_root_frame(static_cast<video_root *>(self), static_cast<uint32_t *>(target), t);
}

void video_root_advance(video_root *self, double t)
{
    // Messages, palettes, bursts and the one-time steps proceed as in a rendered frame; only the
    // drawing is left out.
    video_root_frame(self, nullptr, t);
}
