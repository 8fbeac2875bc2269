/*
 * Renders sound one block at a time through a fixed chain. The synthesizer fills the block, the
 * module player goes on top, the stutter works on the result, and the echo prepared by the
 * previous render is mixed in with its sides swapped. That mix feeds the echo line and is then
 * scaled for output. The block time t drives slow curves and one-time changes, and a periodic
 * trigger gives the chances for a new stutter size. Call audio_root_new first, then
 * audio_root_set_area_parameters, then render.
 */
#include "vessa/demos/quill/audio_root.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vessa/demos/lib/url_open.h"
#include "vessa/demos/modplug/modplug_player.h"
#include "vessa/demos/quill/cpu8_synth.h"
#include "vessa/demos/quill/quill.h"
#include "vessa/demos/quill/stutter.h"
#include "vessa/demos/quill/tap.h"
#include "vessa/demos/quill/trigger.h"
#include "vessa/library/stream.h"
#include "vessa/messaging/receiver.h"
#include "vessa/scripting/atom.h"
#include "vessa/scripting/bytecode_stream.h"
#include "vessa/scripting/message_envelope.h"

namespace {

const float master_gain = 0.22f;

// A block size in frames from a count of rows; a value that is not a finite
// number in range (no row time) gives the stutter its minimum.
unsigned audio_root_frames(double frames)
{
    if (!std::isfinite(frames) || frames < 0.0)
        return 0;
    return frames > 4294967295.0 ? 4294967295u : unsigned(frames);
}

double clamp01(double v)
{
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

// The size is read back from the stutter, so set it before calling this; 5120 is sent as 20. The
// message is stamped later than t by the time the stutter reports as remaining.
void audio_root_file_rub(audio_root *root, double t)
{
    if (!show_receiver)
        return;
    bytecode_stream *message = bytecode_stream_new(nullptr);
    message_envelope *envelope = message_envelope_new(nullptr);
    if (!message || !envelope) {
        receiver_release_message(message, envelope);
        return;
    }
    bytecode_stream_push_integer(message, int(root->stutterer->block_size >> 8));
    bytecode_stream_push_atom(message, atom_intern("rub"));
    envelope->target = nullptr;
    envelope->time = t + stutter_remaining_ms(root->stutterer);
    show_receiver->receive(show_receiver, message, envelope);
}

// The else-if chain lets one event through per block. If the first block comes at t = 130000, four
// successive blocks run the steps for start, 80000, 93500 and 120000, so a late start still ends
// in the right state.
void audio_root_one_shots(audio_root *root, double t)
{
    if (root->at_start) {
        root->at_start = 0;
        echo_gain = 0.38f;
        show_gauge(4, 0.38f);
    } else if (t >= 80000.0 && root->at_80000) {
        root->at_80000 = 0;
        echo_gain = 0.6f;
        show_gauge(4, 0.6f);
    } else if (t >= 93500.0 && root->at_93500) {
        root->at_93500 = 0;
        stutter_set_window(root->stutterer, 1);
    } else if (t >= 120000.0 && root->at_120000) {
        root->at_120000 = 0;
        stutter_set_window(root->stutterer, 0);
        echo_gain = 0.38f;
        show_gauge(4, 0.38f);
    }
}

void audio_root_rub_tick(audio_root *root, double t, double q)
{
    if (!(show_random() < q))
        return;
    if (root->first_rub) {
        root->first_rub = 0;
        block_min_rows = 1.0 / 60;
        block_scale_rows = 1.5;
        show_gauge(2, 1.0 / 60);
        show_gauge(1, 1.5);
    }
    // If the very first rub comes after 80000, both branches run in one call and these values win.
    if (t >= 80000.0 && root->first_rub_after_80000) {
        root->first_rub_after_80000 = 0;
        block_min_rows = 1.0 / 180;
        block_scale_rows = 1.0;
        show_gauge(2, 1.0 / 180);
        show_gauge(1, 1.0);
    }
    double row_ms = audio_root_row_ms(root);
    double rate = root->sample_rate;
    // The quotient is the length of 65536 frames in rows, about 14.86 at 44100 Hz with 100 ms
    // rows. Without a row time the old range stays.
    if (row_ms > 0.0 && rate > 0.0)
        block_range_rows = 65536000.0 / (rate * row_ms) - block_min_rows.load();
    double r = show_random();
    // For r from 0 to 1 the logarithm runs from -1 to 0, so sizes lie between the minimum and
    // minimum plus scale, leaning towards short blocks. With 1/60 and 1.5, r = 0 gives 1.517 rows
    // and r = 0.5 about 0.41.
    double rows = block_min_rows.load() - log10(0.1 + 0.9 * r) * block_scale_rows.load();
    stutter_set_block_size(root->stutterer, audio_root_frames(rows * rate * row_ms * 0.001));
    audio_root_file_rub(root, t);
}

} // namespace

// Ticks start at 0, so a player that writes no timing yields 0, which callers take as no row time.
// 20 ms per tick and 6 ticks give 120 ms.
double audio_root_row_ms(audio_root *root)
{
    double ms_per_tick = 10.0 / 21.0;
    int ticks_per_row = 0;
    root->player->get_tick_timing(root->player, &ms_per_tick, &ticks_per_row);
    double row = ms_per_tick * ticks_per_row;
    return std::isfinite(row) && row > 0.0 ? row : 0.0;
}

audio_root *audio_root_new(audio_root *record, const char *module_url, periodic_trigger *rub_trigger)
{
    audio_root *root = record ? record : static_cast<audio_root *>(calloc(1, sizeof(audio_root)));
    if (!root)
        return nullptr;
    audio_effect_new(root);
    root->set_area_parameters = audio_root_set_area_parameters;
    root->render = audio_root_render;

    root->player = modplug_player_new(nullptr);
    root->player->init(root->player);
    stream *s = module_url && *module_url ? url_open(module_url, "rb") : nullptr;
    root->player->load(root->player, s);
    // The stream is closed and freed here, so the player must be done with it when load returns.
    if (s) {
        s->stream_close(s);
        free(s);
    }
    root->player->set_volume(root->player, 10.0f);
    root->player->set_pattern_cell_callback(root->player, music_cell_callback);

    root->input = audio_input_effect_new(nullptr);
    root->input->init(root->input);
    root->input->set_input(root->input, root->player);
    root->synth = cpu8_synth_new(nullptr);
    root->synth->init(root->synth);
    root->stutterer = stutter_new(nullptr);
    root->stutterer->init(root->stutterer);
    root->echo_in = tap_in_new(nullptr);
    root->echo_in->init(root->echo_in);
    root->echo_out = tap_out_new(nullptr);
    root->echo_out->init(root->echo_out);
    show_stutter = root->stutterer;

    root->song_ms = 0.0;
    root->at_start = root->at_80000 = root->at_93500 = root->at_120000 = 1;
    root->first_rub = root->first_rub_after_80000 = 1;

    // Without a row time there is no period: the trigger stays unstarted and
    // never fires.
    root->rub_trigger = rub_trigger;
    double row_ms = audio_root_row_ms(root);
    // The row time comes from the player, so the module is loaded before this; 120 ms rows give a
    // period of 480 ms.
    if (rub_trigger && row_ms > 0.0)
        periodic_trigger_start(rub_trigger, 0.0, 4.0 * row_ms, 50.0);
    return root;
}

void audio_root_set_area_parameters(audio_effect *self, int rate, int frames, int channels)
{
    audio_root *root = static_cast<audio_root *>(self);
    audio_effect_set_area_parameters(root, rate, frames, channels);
    root->input->set_area_parameters(root->input, rate, frames, channels);
    root->player->set_area_parameters(root->player, rate, frames, channels);
    root->synth->set_area_parameters(root->synth, rate, frames, channels);
    root->stutterer->set_area_parameters(root->stutterer, rate, frames, channels);
    root->echo_in->set_area_parameters(root->echo_in, rate, frames, channels);
    root->echo_out->set_area_parameters(root->echo_out, rate, frames, channels);

    // Frames at the area's channel stride, as the tap-out writes them.
    size_t samples = size_t(frames > 0 ? frames : 0) * size_t(channels > 0 ? channels : 0);
    // Asking for at least one float avoids a realloc of size zero. On failure root still owns the
    // old block, but echo_frames drops to 0 and render mixes none of it.
    float *echo = static_cast<float *>(realloc(root->echo, (samples > 0 ? samples : 1) * sizeof(float)));
    if (echo) {
        root->echo = echo;
        root->echo_frames = samples > 0 ? frames : 0;
        memset(echo, 0, samples * sizeof(float));
    } else {
        root->echo_frames = 0;
    }

    double row_ms = audio_root_row_ms(root);
    // An eighth of a row to begin with: 661 frames at 44100 Hz with 120 ms rows.
    stutter_set_block_size(root->stutterer, audio_root_frames(rate * row_ms * 0.000125));
    stutter_set_speed(root->stutterer, 1.0);
    stutter_set_window(root->stutterer, 0);
    int six_seconds = int(rate * 6.0);
    tap_in_set_length(root->echo_in, frames > six_seconds ? frames : six_seconds);
    unsigned delay = audio_root_frames(rate * 0.003 * row_ms);
    tap_out_set_tap_in(root->echo_out, root->echo_in);
    // The delay is three rows, 15876 frames at 44100 Hz with 120 ms rows. A line of 264600 frames
    // then passes on 248724, so its length must be set first.
    tap_out_set_delay(root->echo_out, unsigned(root->echo_in->length) - delay);
}

// The crossed echo needs a left and a right sample, so with fewer than two channels the block is
// left untouched and song_ms doesn't advance.
void audio_root_render(effect *self, void *target, double t)
{
    audio_root *root = static_cast<audio_root *>(self);
    audio_buffer *buffer = static_cast<audio_buffer *>(target);
    if (!buffer || !buffer->samples || buffer->frame_count <= 0 || root->channels < 2)
        return;

    audio_root_one_shots(root, t);

    double p = (1.0 - cos(t * 5e-05)) * 0.12;
    double q = (sin(t * 9.70873786407767e-06) + cos(cos(t * 5e-05)) + sin(sin(t * 5e-05))) / 3.0;

    int *tick = root->rub_trigger ? periodic_trigger_poll(root->rub_trigger, t) : nullptr;
    if (tick && t >= 80000.0 && show_random() < p)
        speed_base = -speed_base.load();
    if (tick)
        audio_root_rub_tick(root, t, q);

    stutter *st = root->stutterer;
    stutter_set_speed(st, sin(t * 0.0001) * 0.2 + speed_base.load());
    double w = (1.0 - cos(t * 9.09090909090909e-05)) * 0.485;
    // A rebase picks the offset that makes the curve pass through repeat_base now. Base 0.5 at w =
    // 0.2 gives 0.3, so the value is 0.9 once w reaches 0.6.
    if (repeat_rebase.exchange(0))
        repeat_offset = repeat_base.load() - w;
    double repeat = w + repeat_offset.load();
    // Just the stored base is clamped: a sum of 1.2 goes to the gauge and stutter as it is, but a
    // later rebase starts from 1.0.
    repeat_base = clamp01(repeat);
    show_gauge(3, repeat);
    stutter_set_repeat_probability(st, repeat);
    stutter_set_mute_probability(st, (1.0 - cos(t * 0.00010526315789473685)) * 0.05);

    // The synthesizer overwrites samples instead of adding to them, so it runs before the player.
    effect_render_slot(root->synth)(root->synth, buffer, t);
    // The player's notes come in song time; the block plays at t, which falls
    // behind the samples where the output time does.
    show_block_offset = t - root->song_ms;
    // Advanced after the offset is taken, which needs the block's starting time; 441 frames at
    // 44100 Hz add 10 ms.
    if (root->sample_rate > 0)
        root->song_ms += buffer->frame_count * 1000.0 / root->sample_rate;
    // An unloaded player would write zeros over the synthesizer.
    if (root->player->loaded)
        effect_render_slot(root->player)(root->player, buffer, t);
    effect_render_slot(st)(st, buffer, t);

    int channels = root->channels;
    int frames = buffer->frame_count;
    if (frames > root->echo_frames)
        frames = root->echo_frames;
    float *frame = buffer->samples + (long long)channels * buffer->first_frame;
    float gain = echo_gain.load();
    for (int i = 0; i < frames; i++) {
        frame[channels * i] += gain * root->echo[channels * i + 1];
        frame[channels * i + 1] += gain * root->echo[channels * i];
    }
    // The line takes the block with the echo already in it, so repeats feed back: at gain 0.38 the
    // second is about 0.144 of the original. Taking it before the master gain keeps that factor
    // out of the loop.
    effect_render_slot(root->echo_in)(root->echo_in, buffer, t);
    for (int i = 0; i < buffer->frame_count; i++) {
        frame[channels * i] *= master_gain;
        frame[channels * i + 1] *= master_gain;
    }
    // Fills the buffer that the next render mixes in, which is why it comes last.
    audio_buffer echo_buffer = {root->echo, 0, root->echo_frames};
    effect_render_slot(root->echo_out)(root->echo_out, &echo_buffer, t);
}
