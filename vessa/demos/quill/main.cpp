#include <malloc.h>

#include <cstdio>
#include <cstring>

#include "logger/logger.h"
#include "vessa/demos/lib/url_open.h"
#include "vessa/demos/quill/audio_root.h"
#include "vessa/demos/quill/options.h"
#include "vessa/demos/quill/quill.h"
#include "vessa/demos/quill/trigger.h"
#include "vessa/demos/quill/video_root.h"
#include "vessa/demos/system/main_loop.h"
#include "vessa/demos/system/system_object.h"
#include "vessa/library/winsock.h"

namespace {

const char data_archive[] = "quill.dat";

// One line for each piece of data the show would go on without in silence.
void report_missing_data(const char* module_url)
{
    if (FILE* f = fopen(data_archive, "rb")) {
        fclose(f);
    } else {
        LOG(VESSA_DEMOS_QUILL, LOG_PRIORITY_ERROR,
            "cannot open %s in the working folder; the show goes on without its module, frame, font and "
            "stored pictures.", data_archive);
        if (module_url && strncmp(module_url, "rar://quill.dat#", 16) != 0 && !url_opens(module_url))
            LOG(VESSA_DEMOS_QUILL, LOG_PRIORITY_ERROR, "cannot open %s; the show goes on without its module.",
                module_url);
        return;
    }
    const struct {
        const char* url;
        const char* what;
    } needs[] = {
        {module_url, "its module"},
        {"rar://quill.dat#frame.png", "the projector's frame"},
        {"rar://quill.dat#din.ttf", "its font"},
    };
    for (const auto& need : needs) {
        if (!need.url || !*need.url || url_opens(need.url))
            continue;
        // A damaged member has been named by its opener: this line adds only what the show lacks.
        if (url_open_said_why())
            LOG(VESSA_DEMOS_QUILL, LOG_PRIORITY_ERROR, "the show goes on without %s.", need.what);
        else
            LOG(VESSA_DEMOS_QUILL, LOG_PRIORITY_ERROR, "cannot open or read %s; the show goes on without %s.",
                need.url, need.what);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Each fetch thread's downloads and decodes come from an arena of its own, which would
    // keep what they freed: blocks this large go back to the system when freed.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // These run before main from their own modules, but only in a program that
    // refers to those modules: name them, in their order, so quill always has
    // the "http" and "rar" openers and sockets that raise no SIGPIPE.
    register_http_scheme();
    register_rar_scheme();
    winsock_init();

    system_object* s = system_object_instantiate();
    log_setControlString(show_log_control);
    write_show_settings(s);
    read_options(show_options_instantiate(), s, argc, argv);

    report_missing_data(show_options_instantiate()->module_url);

    selectors_init();
    show_text_trigger = periodic_trigger_new(nullptr);
    periodic_trigger_start(show_text_trigger, 120000.0, 10000.0, 50.0);
    show_rub_trigger = periodic_trigger_new(nullptr);

    // The audio root loads the module now, before the display opens.
    s->video_root = video_root_new(nullptr);
    s->audio_root = audio_root_new(nullptr, show_options_instantiate()->module_url, show_rub_trigger);

    s->running = 1;
    return main_loop(s);
}
