// quill-probe show SECONDS [--from MS] [--undrawn] [--lang en|fr] [restore] [module=URL]: the show's
// audio and video graphs on one synthetic clock (show_graphs.h), a frame every 20 ms (drawn from MS
// on, or never with --undrawn; undrawn, the audio plays and the video timeline runs). Prints what
// reached the video graph from MS on (first the text line in effect there) and, for every note of
// instruments 1 to 4 due from MS on, the delay from its due time (its song time plus the
// stutter's remaining block) to the first frame that burst the fireworks; ends with
// "notes N bursts N max_delay_ms D".
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/quill_probe/probe_args.h"
#include "tools/quill_probe/probe_command.h"
#include "tools/quill_probe/show_graphs.h"
#include "vessa/demos/quill/picture_slots.h"
#include "vessa/demos/quill/quill.h"
#include "vessa/demos/quill/timed_text.h"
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

void show_record_cell(double song_time, int channel, int, int instrument, int, int, int, int)
{
    if (unsigned(instrument & 0xFF) - 1 <= 3)
        show_notes.push_back({song_time, show_stamp(song_time), instrument & 0xFF, channel, -1.0});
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
    fprintf(stderr, "usage: quill-probe show SECONDS [--from MS] [--undrawn] [--lang en|fr] [restore] [module=URL]\n");
    return 2;
}

int show_command(int argc, char** argv)
{
    if (argc < 1) {
        probe_usage_error("SECONDS is missing");
        return show_usage();
    }
    double seconds = 0.0;
    if (!probe_number("SECONDS", argv[0], 0.0, 100000.0, &seconds))
        return show_usage();
    const char* module_url = nullptr;
    int restore = 0;
    int undrawn = 0;
    double from = 0.0;
    for (int i = 1; i < argc; ++i) {
        bool valued = strcmp(argv[i], "--from") == 0 || strcmp(argv[i], "--lang") == 0;
        if (valued && i + 1 == argc) {
            probe_usage_error("%s needs a value", argv[i]);
            return show_usage();
        }
        if (strcmp(argv[i], "--from") == 0) {
            if (!probe_number("--from", argv[++i], 0.0, seconds * 1000.0, &from))
                return show_usage();
        } else if (strcmp(argv[i], "--lang") == 0) {
            const char* language = argv[++i];
            if (strcmp(language, "en") != 0 && strcmp(language, "fr") != 0) {
                probe_usage_error("--lang: %s is not en or fr", language);
                return show_usage();
            }
            setenv("LC_ALL", language, 1);
        } else if (strcmp(argv[i], "restore") == 0)
            restore = 1;
        else if (strcmp(argv[i], "--undrawn") == 0)
            undrawn = 1;
        else if (strncmp(argv[i], "module=", 7) == 0)
            module_url = argv[i] + 7;
        else {
            probe_usage_error("unexpected argument %s", argv[i]);
            return show_usage();
        }
    }

    show_graphs g;
    if (!show_graphs_build(&g, module_url, restore, show_record_cell)) {
        fprintf(stderr, "quill-probe: cannot build the show\n");
        return 1;
    }
    video_root* video = g.video;
    system_object* s = system_object_current();
    const double period = s->frame_period;
    std::vector<uint32_t> frame(size_t(s->width) * s->height, 0);
    picture_slots_lock();
    printf("pictures %d\n", picture_slots_count());
    picture_slots_unlock();

    double length = seconds * 1000.0;
    size_t next_note = 0;  // the first note not yet pending
    std::vector<size_t> pending;  // notes whose burst is not found yet
    int last_alpha = show_last_alpha.load();
    double last_rub = rub_time.load();
    double last_line_start = video->text->start;
    // Before MS the timeline runs as in a whole run, only undrawn.
    long long first = (long long)std::ceil(from / period);
    for (long long n = 0; n < first && double(n) * period < length; ++n) {
        double t = double(n) * period;
        show_graphs_audio_until(&g, t);
        if (last_ice_time.load() == -100.0)
            last_ice_time.store(-1000.0);
        video_root_advance(video, t);
    }
    if (first > 0) {
        last_alpha = show_last_alpha.load();
        last_rub = rub_time.load();
        last_line_start = video->text->start;
        piece_string* line = video->text->current_line;
        if (line) {
            char* text = line->to_c_string(line);
            printf("text %.0f \"%s\"\n", video->text->start, text ? show_utf8(text).c_str() : "");
            free(text);
        }
    }
    for (long long n = first; double(n) * period < length; ++n) {
        double t = double(n) * period;
        show_graphs_audio_until(&g, t);
        // After a burst the video graph leaves -100; any negative time bursts nothing, so a
        // burst of this frame shows as -100 again.
        if (last_ice_time.load() == -100.0)
            last_ice_time.store(-1000.0);
        if (undrawn)
            video_root_advance(video, t);
        else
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
            printf("rub %.0f %u at %.1f", t, rub_value.load(), rubbed);
            if (rub_value.load() <= 1) {
                picture_slots_lock();
                printf(" picture %d", picture_slots_selected());
                picture_slots_unlock();
            }
            printf("\n");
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
        if (note.due < from || note.due >= length - 2.0 * period)
            continue;  // before the first frame, or the run ends before its frames
        if (note.burst >= 0.0) {
            bursts++;
            max_delay = std::max(max_delay, note.burst - note.due);
            printf("note %.3f instrument %d channel %d due %.3f burst %.0f delay_ms %.3f\n", note.song,
                   note.instrument, note.channel, note.due, note.burst, note.burst - note.due);
        } else {
            printf("note %.3f instrument %d channel %d due %.3f no burst\n", note.song, note.instrument,
                   note.channel, note.due);
        }
    }
    int notes = 0;
    for (const show_note& note : show_notes)
        notes += note.due >= from && note.due < length - 2.0 * period;
    printf("notes %d bursts %d max_delay_ms %.1f\n", notes, bursts, max_delay);
    fflush(stdout);
    // The graphs stay: the system object and the show's globals point at them until exit.
    return 0;
}

probe_command_registration show_registration("show",
                                             "SECONDS [--from MS] [--undrawn] [--lang en|fr] [restore] [module=URL]",
                                             show_command);

} // namespace
