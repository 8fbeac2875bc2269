// quill-probe show SECONDS [--lang fr] [module=URL]: the show's audio and video graphs on one
// synthetic clock, as main builds them without the network, the window or the sound device.
// Audio blocks of two frame periods are rendered as the video clock reaches their start (the
// sound device asks for them ahead of their play time); a frame every 20 ms. Prints what
// reached the video graph and, for every note of instruments 1 to 4, the delay from its due
// time (its song time plus the stutter's remaining block) to the first frame that burst the
// fireworks; ends with "notes N bursts N max_delay_ms D".
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/quill_probe/probe_command.h"
#include "vessa/demos/modplug/modplug_player.h"
#include "vessa/demos/quill/audio_root.h"
#include "vessa/demos/quill/options.h"
#include "vessa/demos/quill/quill.h"
#include "vessa/demos/quill/timed_text.h"
#include "vessa/demos/quill/trigger.h"
#include "vessa/demos/quill/video_root.h"
#include "vessa/demos/system/system_object.h"
#include "vessa/library/strings.h"

namespace {

struct show_note {
    double song;  // ms
    double due;   // ms, when its sound leaves the stutter
    int instrument;
    int channel;
    double burst;  // frame time of its burst, or -1
};

std::vector<show_note> show_notes;

void show_record_cell(double song_time, int channel, int note, int instrument, int volume_command, int volume,
                      int effect_command, int effect_parameter)
{
    if (unsigned(instrument & 0xFF) - 1 <= 3)
        show_notes.push_back({song_time, show_stamp(song_time), instrument & 0xFF, channel, -1.0});
    music_cell_callback(song_time, channel, note, instrument, volume_command, volume, effect_command,
                        effect_parameter);
}

// Latin-1 to UTF-8, for the French text.
std::string show_utf8(const char* latin1)
{
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(latin1); *p; ++p) {
        if (*p < 0x80) {
            out += char(*p);
        } else {
            out += char(0xC0 | (*p >> 6));
            out += char(0x80 | (*p & 0x3F));
        }
    }
    return out;
}

int show_usage()
{
    fprintf(stderr, "usage: quill-probe show SECONDS [--lang LANGUAGE] [module=URL]\n");
    return 2;
}

int show_command(int argc, char** argv)
{
    if (argc < 1)
        return show_usage();
    char* end = nullptr;
    double seconds = strtod(argv[0], &end);
    if (end == argv[0] || *end || !(seconds >= 0.0) || seconds > 100000.0)
        return show_usage();
    const char* module_url = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (i + 1 < argc && strcmp(argv[i], "--lang") == 0)
            setenv("LC_ALL", argv[++i], 1);
        else if (strncmp(argv[i], "module=", 7) == 0)
            module_url = argv[i] + 7;
        else
            return show_usage();
    }

    system_object* s = system_object_instantiate();
    write_show_settings(s);
    s->no_sound = 1;
    show_options* options = show_options_instantiate();
    options->net = 0;
    if (!module_url)
        module_url = options->module_url;
    selectors_init();
    show_text_trigger = periodic_trigger_new(nullptr);
    periodic_trigger_start(show_text_trigger, 120000.0, 10000.0, 50.0);
    show_rub_trigger = periodic_trigger_new(nullptr);
    video_root* video = video_root_new(nullptr);
    s->video_root = video;
    audio_root* audio = audio_root_new(nullptr, module_url, show_rub_trigger);
    s->audio_root = audio;
    if (!video || !audio) {
        fprintf(stderr, "quill-probe: cannot build the show\n");
        return 1;
    }
    if (audio->player)
        audio->player->set_pattern_cell_callback(audio->player, show_record_cell);
    video->init(video);
    video->resize(video, s->width, s->height);

    const int rate = s->sample_rate > 0 ? s->sample_rate : 44100;
    const double period = s->frame_period;
    const int block_frames = int(rate * 2.0 * period / 1000.0);
    audio->set_area_parameters(audio, rate, block_frames, 2);
    std::vector<float> block(size_t(block_frames) * 2);
    std::vector<uint32_t> frame(size_t(s->width) * s->height, 0);

    double length = seconds * 1000.0;
    long long blocks = 0;
    size_t next_note = 0;  // the first note not yet pending
    std::vector<size_t> pending;  // notes whose burst is not found yet
    int last_alpha = show_last_alpha.load();
    double last_rub = rub_time.load();
    double last_line_start = video->text->start;
    for (long long n = 0; double(n) * period < length; ++n) {
        double t = double(n) * period;
        while (double(blocks) * block_frames * 1000.0 / rate <= t) {
            audio_buffer buffer = {block.data(), 0, block_frames};
            audio->render(audio, &buffer, double(blocks) * block_frames * 1000.0 / rate);
            blocks++;
        }
        // After a burst the video graph leaves -100; any negative time bursts nothing, so a
        // burst of this frame shows as -100 again.
        if (last_ice_time.load() == -100.0)
            last_ice_time.store(-1000.0);
        video->render(video, frame.data(), t);

        bool burst = last_ice_time.load() == -100.0;
        if (burst)
            printf("ice %.0f\n", t);
        // A note's burst is the first frame at or after its due time; a note whose two frame
        // periods pass without one stays unanswered.
        for (; next_note < show_notes.size(); ++next_note)
            pending.push_back(next_note);
        for (size_t i = 0; i < pending.size();) {
            show_note& note = show_notes[pending[i]];
            if (note.due <= t && (burst || note.due < t - 2.0 * period)) {
                note.burst = burst ? t : -1.0;
                pending[i] = pending.back();
                pending.pop_back();
            } else {
                ++i;
            }
        }
        int alpha = show_last_alpha.load();
        if (alpha != last_alpha) {
            printf("alpha %.0f %d\n", t, alpha);
            last_alpha = alpha;
        }
        double rubbed = rub_time.load();
        if (rubbed != last_rub) {
            printf("rub %.0f %u at %.1f\n", t, rub_value.load(), rubbed);
            last_rub = rubbed;
        }
        // A new line's window starts at its frame.
        if (video->text->start != last_line_start) {
            last_line_start = video->text->start;
            piece_string* line = video->text->current_line;
            char* text = line ? line->to_c_string(line) : nullptr;
            printf("text %.0f \"%s\"\n", t, text ? show_utf8(text).c_str() : "");
            free(text);
        }
    }

    int bursts = 0;
    double max_delay = 0.0;
    std::stable_sort(show_notes.begin(), show_notes.end(),
                     [](const show_note& a, const show_note& b) { return a.due < b.due; });
    for (const show_note& note : show_notes) {
        if (note.due >= length - 2.0 * period)
            continue;  // the run ends before its frames
        if (note.burst >= 0.0) {
            bursts++;
            max_delay = std::max(max_delay, note.burst - note.due);
            printf("note %.1f instrument %d channel %d due %.1f burst %.0f delay_ms %.1f\n", note.song,
                   note.instrument, note.channel, note.due, note.burst, note.burst - note.due);
        } else {
            printf("note %.1f instrument %d channel %d due %.1f no burst\n", note.song, note.instrument,
                   note.channel, note.due);
        }
    }
    int notes = 0;
    for (const show_note& note : show_notes)
        notes += note.due < length - 2.0 * period;
    printf("notes %d bursts %d max_delay_ms %.1f\n", notes, bursts, max_delay);
    fflush(stdout);
    // The graphs stay: the system object and the show's globals point at them until exit.
    return 0;
}

probe_command_registration show_registration("show", "SECONDS [--lang LANGUAGE] [module=URL]", show_command);

} // namespace
