// quill-probe rows URL [--seconds S]: every reported cell of a module, one line each.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/quill_probe/probe_args.h"
#include "tools/quill_probe/probe_command.h"
#include "vessa/demos/lib/url_open.h"
#include "vessa/demos/modplug/modplug_player.h"
#include "vessa/library/stream.h"

namespace {

void print_cell(double time_ms, int channel, int note, int instrument, int volume_command, int volume,
                int effect_command, int effect_parameter)
{
    printf("%.3f %d %d %d %d %d %d %d\n", time_ms, channel, note, instrument, volume_command, volume, effect_command,
           effect_parameter);
}

int rows_command(int argc, char** argv)
{
    // Large enough to mean the whole module: without --seconds the loop below normally ends when
    // modplug_read has nothing more to give.
    double seconds = 1e9;
    bool fine = false;
    // Each branch relies on those before it having failed, so the last one is reached with one
    // argument or three, and argv[2] exists whenever it is read.
    if (argc == 0)
        probe_usage_error("URL is missing");
    else if (argc > 1 && strcmp(argv[1], "--seconds") != 0)
        probe_usage_error("unexpected argument %s", argv[1]);
    else if (argc == 2)
        probe_usage_error("--seconds needs a value");
    else if (argc > 3)
        probe_usage_error("unexpected argument %s", argv[3]);
    else
        fine = argc == 1 || probe_number("--seconds", argv[2], 0.0, 1e9, &seconds);
    if (!fine) {
        fprintf(stderr, "usage: quill-probe rows URL [--seconds S]\n");
        return 2;
    }
    const int rate = 44100, frames = 1764;
    modplug_player* player = modplug_player_new(nullptr);
    player->init(player);
    player->set_area_parameters(player, rate, frames, 2);
    stream* s = url_open(argv[0], "rb");
    int loaded = player->load(player, s);
    if (s) {
        s->stream_close(s);
        free(s);
    }
    if (!loaded) {
        fprintf(stderr, "quill-probe: cannot load a module from %s\n", argv[0]);
        return 1;
    }
    // From here print_cell runs inside modplug_read, as the cells come up; the samples themselves
    // are thrown away.
    player->set_pattern_cell_callback(player, print_cell);
    std::vector<short> block(frames * 2);
    // Counted in frames, as a double because 1e9 seconds would overflow an int. Whole blocks of
    // 1764 frames (40 ms) are read, so --seconds 0.05, or 2205 frames, reads two blocks and can
    // print cells up to 80 ms.
    double limit = seconds * rate;
    for (double done = 0; done < limit;) {
        // A frame is two shorts, 4 bytes, hence the factor here and the division below.
        int got = modplug_read(player->module, block.data(), frames * 4);
        if (got <= 0)
            break;
        done += got / 4;
    }
    fflush(stdout);
    return 0;
}

probe_command_registration rows_registration("rows", "URL [--seconds S]", rows_command);

} // namespace
