// quill-probe still --times T1,T2,... --out DIR [--effect NAME] [--from MS]: steps the video graph
// (or one effect with its timeline inputs) from 0 in 20 ms frames on its own clock and writes
// one PNG per time, DIR/NAME-T.png. Before MS a video graph runs its timeline without drawing;
// any other effect draws those frames all the same.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/quill_probe/probe_args.h"
#include "tools/quill_probe/probe_command.h"
#include "tools/quill_probe/probe_data.h"
#include "tools/quill_probe/probe_png.h"
#include "tools/quill_probe/still_effect.h"
#include "vessa/demos/quill/options.h"
#include "vessa/demos/quill/quill.h"
#include "vessa/demos/quill/trigger.h"
#include "vessa/demos/quill/video_root.h"
#include "vessa/demos/system/system_object.h"

namespace {

const int still_width = 320;
const int still_height = 240;
const double still_frame_period = 20.0;
const char still_default_effect[] = "graph";

// Kept sorted by name by the registration constructor. The table and its count are zero before any
// constructor runs, so effects in other source files can register in any order.
still_effect still_entries[64];
int still_entry_count = 0;

struct still_time {
    double ms;
    std::string text;  // as given, for the file name
};

// Decimal numbers of ms, at least 0; their text names the files, so nothing else is allowed.
bool still_parse_times(const char* list, std::vector<still_time>* times)
{
    std::string all(list);
    size_t start = 0;
    // The end itself is included so that a trailing comma gives one more, empty item, which is
    // refused: "0,20," fails, and so does an empty list.
    while (start <= all.size()) {
        size_t end = all.find(',', start);
        if (end == std::string::npos)
            end = all.size();
        std::string text = all.substr(start, end - start);
        // Signs, exponents and slashes are refused along with letters, so the text can go into a
        // file name as it stands.
        if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789.") != std::string::npos ||
            std::count(text.begin(), text.end(), '.') > 1 || text[0] == '.')
            return false;
        times->push_back({strtod(text.c_str(), nullptr), text});
        start = end + 1;
    }
    // The frames are stepped forward only, so the times must ascend. Equal times such as "20,20.0"
    // keep their given order and get a file each.
    std::stable_sort(times->begin(), times->end(),
                     [](const still_time& a, const still_time& b) { return a.ms < b.ms; });
    return !times->empty();
}

// The usage line, and the list of effects when that is what went wrong.
int still_usage(bool effects = false)
{
    fprintf(stderr, "usage: quill-probe still --times T1,T2,... --out DIR [--effect NAME] [--from MS]\n");
    if (effects) {
        fprintf(stderr, "effects:\n");
        for (int i = 0; i < still_effect_count(); ++i)
            fprintf(stderr, "  %-16s %s\n", still_effect_at(i)->name, still_effect_at(i)->description);
    }
    return 2;
}

// Checks all arguments before building anything, runs the frames before --from, then steps through
// the sorted times, writing a picture at each.
int still_command(int argc, char** argv)
{
    const char* times_text = nullptr;
    const char* out = nullptr;
    const char* name = still_default_effect;
    const char* from_text = nullptr;
    double from = 0.0;
    if (argc == 0)
        return still_usage(true);
    for (int i = 0; i < argc; ++i) {
        const char* option = argv[i];
        // Picks the variable that takes the next argument; when an option is repeated, the last
        // value wins.
        const char** value = strcmp(option, "--times") == 0    ? &times_text
                             : strcmp(option, "--out") == 0    ? &out
                             : strcmp(option, "--effect") == 0 ? &name
                             : strcmp(option, "--from") == 0   ? &from_text
                                                               : nullptr;
        if (!value) {
            probe_usage_error("unexpected argument %s", option);
            return still_usage();
        }
        if (i + 1 == argc) {
            probe_usage_error("%s needs a value", option);
            return still_usage();
        }
        *value = argv[++i];
    }
    std::vector<still_time> times;
    if (from_text && !probe_number("--from", from_text, 0.0, 1e8, &from))
        return still_usage();
    if (!times_text || !out) {
        probe_usage_error("%s is missing", times_text ? "--out" : "--times");
        return still_usage();
    }
    if (!still_parse_times(times_text, &times)) {
        probe_usage_error("--times: \"%s\" is not a list of times in ms (0, 20, 1250.5, ...)", times_text);
        return still_usage();
    }
    // The times are sorted, so the first is the earliest. from_text is set whenever this holds:
    // without --from, from is 0 and no time is below it.
    if (times.front().ms < from) {
        probe_usage_error("--from: %s is after the first time, %s", from_text, times.front().text.c_str());
        return still_usage();
    }
    const still_effect* entry = still_effect_find(name);
    if (!entry) {
        probe_usage_error("--effect: no effect named %s", name);
        return still_usage(true);
    }
    video_effect* effect = entry->build(still_width, still_height);
    if (!effect) {
        fprintf(stderr, "quill-probe: cannot build %s\n", name);
        return 1;
    }
    std::vector<uint32_t> frame(size_t(still_width) * still_height, 0);
    // The step runs first because it may fill the frame that the effect then filters or draws
    // over. The frame is not cleared in between.
    auto render_at = [&](double t) {
        if (entry->step)
            entry->step(effect, frame.data(), t);
        effect_render_slot(effect)(effect, frame.data(), t);
    };
    // Rounded up to a whole frame: --from 50 gives 3, so frames 0, 20 and 40 belong to the run-up
    // and 60 is the next on the grid.
    long long next_frame = (long long)std::ceil(from / still_frame_period);  // counted, not summed: no drift
    // The render slot tells whether the effect really is a video_root, which the cast below
    // depends on.
    bool graph = effect_render_slot(effect) == video_root_render;
    for (long long n = 0; n < next_frame; ++n) {
        double t = double(n) * still_frame_period;
        if (!graph) {
            render_at(t);
            continue;
        }
        if (entry->step)
            entry->step(effect, frame.data(), t);
        video_root_advance(static_cast<video_root*>(effect), t);
    }
    // A time on the grid is rendered once: for 40, the loop draws 0 and 20, then frame 2 is
    // skipped as the picture itself. A time off the grid is an extra frame: for 50, the loop draws
    // 0, 20 and 40, then 50 is drawn, and 60 follows if a later time needs it.
    for (const still_time& t : times) {
        while (next_frame * still_frame_period < t.ms)
            render_at(double(next_frame++) * still_frame_period);
        if (next_frame * still_frame_period == t.ms)
            next_frame++;
        render_at(t.ms);
        std::string path = std::string(out) + "/" + name + "-" + t.text + ".png";
        // A failed write ends the run; pictures already written stay.
        if (!probe_write_png(path.c_str(), frame.data(), still_width, still_height, still_width, false)) {
            fprintf(stderr, "quill-probe: cannot write %s: %s\n", path.c_str(), strerror(errno));
            return 1;
        }
    }
    effect->destroy(effect);
    return 0;
}

probe_command_registration still_registration("still", "--times T1,T2,... --out DIR [--effect NAME] [--from MS]",
                                              still_command);

// Keep the trigger's numbers equal to those in show_graphs_build, or the two commands would drive
// show_text_trigger differently.
video_effect* still_build_graph(int width, int height)
{
    // As main builds it, without the network and without sound.
    for (const char* url : {"rar://quill.dat#frame.png", "rar://quill.dat#din.ttf"})
        probe_need(url);
    system_object* s = system_object_instantiate();
    write_show_settings(s);
    show_options_instantiate()->net = 0;
    selectors_init();
    show_text_trigger = periodic_trigger_new(nullptr);
    periodic_trigger_start(show_text_trigger, 120000.0, 10000.0, 50.0);
    video_effect* root = video_root_new(nullptr);
    if (!root)
        return nullptr;
    root->init(root);
    root->resize(root, width, height);
    return root;
}

// The show's video root as main builds it.
still_effect_registration graph_still({still_default_effect, "the whole video graph", still_build_graph, nullptr});

} // namespace

// Inserts before the first greater name, moving the tail up one place: with "box-blur" and "graph"
// present, "gauges" takes index 1 and "graph" moves to 2. A full table ignores the entry, which
// also keeps end + 1 inside the array's bounds.
still_effect_registration::still_effect_registration(const still_effect& entry)
{
    if (still_entry_count >= int(sizeof still_entries / sizeof still_entries[0]))
        return;
    still_effect* end = still_entries + still_entry_count;
    still_effect* at = std::find_if(still_entries, end, [&](const still_effect& e) { return strcmp(e.name, entry.name) > 0; });
    std::move_backward(at, end, end + 1);
    *at = entry;
    still_entry_count++;
}

// The pointer leads into the table itself, so a later registration could shift another entry under
// it; static registrations are done before main looks anything up.
const still_effect* still_effect_find(const char* name)
{
    for (int i = 0; i < still_entry_count; ++i)
        if (strcmp(still_entries[i].name, name) == 0)
            return &still_entries[i];
    return nullptr;
}

int still_effect_count()
{
    return still_entry_count;
}

// An index out of range gives null.
const still_effect* still_effect_at(int index)
{
    return index >= 0 && index < still_entry_count ? &still_entries[index] : nullptr;
}

// Colour bars over the top half, a red-green ramp below, and a white box that moves along
// the bottom strip with the time.
void still_fill_test_picture(uint32_t* frame, int width, int height, double t)
{
    static const uint32_t bars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
    // One pixel every 10 ms, starting over every 3 seconds: at 1250 ms the box covers x 125 to
    // 144. At its last place, 299, it still ends inside a 320-pixel row.
    int box = int(t / 10.0) % 300;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t c;
            // The fixed sizes fit a 320x240 frame: eight bars of 40 pixels, then a ramp whose red
            // reaches 255 at x = 319 and green at y = 219. The mask repeats the bars on a wider
            // frame.
            if (y < 120)
                c = bars[(x / 40) & 7];
            else if (y < 220)
                c = uint32_t(x * 255 / 319) << 16 | uint32_t((y - 120) * 255 / 99) << 8 | 0x40;
            else
                c = (x >= box && x < box + 20) ? 0xFFFFFF : 0;
            frame[size_t(y) * width + x] = c;
        }
}
