/*
 * Builds the show's two graphs around the shared system object and the show's globals, then
 * renders audio in equal blocks up to a given time. The build has to succeed first, since it sets
 * the rate, block length and buffer that the rendering uses. Cells from the module player pass
 * through a hook that serves the caller and then the show. The caller's callback sits in a
 * file-level variable, so a second build replaces it.
 */
#include "tools/quill_probe/show_graphs.h"

#include "logger/logger.h"
#include "tools/quill_probe/probe_data.h"
#include "vessa/demos/modplug/modplug_player.h"
#include "vessa/demos/quill/audio_root.h"
#include "vessa/demos/quill/options.h"
#include "vessa/demos/quill/quill.h"
#include "vessa/demos/quill/traffic.h"
#include "vessa/demos/quill/trigger.h"
#include "vessa/demos/quill/video_root.h"
#include "vessa/demos/system/system_object.h"

namespace {

pattern_cell_callback show_graphs_cell;

void show_graphs_note_hook(double song_time, int channel, int note, int instrument, int volume_command, int volume,
                           int effect_command, int effect_parameter)
{
    if (show_graphs_cell)
        show_graphs_cell(song_time, channel, note, instrument, volume_command, volume, effect_command,
                         effect_parameter);
    music_cell_callback(song_time, channel, note, instrument, volume_command, volume, effect_command,
                        effect_parameter);
}

} // namespace

int show_graphs_build(show_graphs* g, const char* module_url, int restore, pattern_cell_callback cell)
{
    system_object* s = system_object_instantiate();
    log_setControlString(show_log_control);
    write_show_settings(s);
    s->no_sound = 1;
    show_options* options = show_options_instantiate();
    // Restoring reads quill.dat only: the network stays off either way.
    options->net = restore ? 1 : 0;
    traffic_reset_settings();
    if (restore)
        traffic_set_restore(1, nullptr);
    if (!module_url)
        module_url = options->module_url;
    // Missing data is only reported here: the result is ignored and the build goes on.
    for (const char* url : {module_url, "rar://quill.dat#frame.png", "rar://quill.dat#din.ttf"})
        probe_need(url);
    selectors_init();
    show_text_trigger = periodic_trigger_new(nullptr);
    periodic_trigger_start(show_text_trigger, 120000.0, 10000.0, 50.0);
    // Has to exist before audio_root_new, which is given it.
    show_rub_trigger = periodic_trigger_new(nullptr);
    g->video = video_root_new(nullptr);
    s->video_root = g->video;
    g->audio = audio_root_new(nullptr, module_url, show_rub_trigger);
    s->audio_root = g->audio;
    if (!g->video || !g->audio)
        return 0;
    show_graphs_cell = cell;
    if (g->audio->player)
        g->audio->player->set_pattern_cell_callback(g->audio->player, show_graphs_note_hook);
    g->video->init(g->video);
    g->video->resize(g->video, s->width, s->height);
    g->rate = s->sample_rate > 0 ? s->sample_rate : 44100;
    // Two frame periods: 1764 frames for 20 ms at 44100 Hz. The buffer below holds two floats for
    // each.
    g->block_frames = int(g->rate * 2.0 * s->frame_period / 1000.0);
    g->audio->set_area_parameters(g->audio, g->rate, g->block_frames, 2);
    g->block.assign(size_t(g->block_frames) * 2, 0.0f);
    g->blocks = 0;
    return 1;
}

void show_graphs_audio_until(show_graphs* g, double t)
{
    // A block's start is worked out from the count, not summed, so rounding does not build up.
    // With 40 ms blocks, t = 0 renders block 0, t = 20 nothing and t = 40 block 1; repeating a t
    // renders nothing.
    while (double(g->blocks) * g->block_frames * 1000.0 / g->rate <= t) {
        audio_buffer buffer = {g->block.data(), 0, g->block_frames};
        g->audio->render(g->audio, &buffer, double(g->blocks) * g->block_frames * 1000.0 / g->rate);
        g->blocks++;
    }
}
