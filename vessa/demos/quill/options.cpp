/*
 * Holds the show's start settings and changes them from the command line. Defaults go into one
 * options record and into the system object; read_options then walks the arguments and overwrites
 * either of them or the traffic settings, so the defaults must be written before the arguments are
 * read. The options record owns its strings, while the system object only borrows the device name.
 */
#include "vessa/demos/quill/options.h"

#include <cstdlib>
#include <cstring>

#include "vessa/demos/quill/traffic.h"
#include "vessa/demos/system/system_object.h"

namespace {

const char options_default_module_url[] = "rar://quill.dat#loopset.it";

void options_replace(char** field, const char* text)
{
    // The text must not lie inside the old string, which is gone before the copy is made.
    free(*field);
    *field = strdup(text);
}

// The rest of arg after prefix, or null when arg does not begin with it.
const char* options_after_prefix(const char* arg, const char* prefix)
{
    size_t n = strlen(prefix);
    // A bare prefix still matches and yields an empty string, not null: "module=" sets an empty
    // module_url.
    return strncmp(arg, prefix, n) == 0 ? arg + n : nullptr;
}

} // namespace

const char show_log_control[] =
    "VESSA_DEMOS_SYSTEM.thresh=0 VESSA_DEMOS_QUILL.thresh=6 VESSA_DEMOS_QUILL_IMAGE_LOAD_PNG.thresh=6 "
    "VESSA_NETWORK_SHARED_TRANSPORT.thresh=6 VESSA_DEMOS_QUILL_TRAFFIC.thresh=6";

void write_show_settings(system_object* s)
{
    s->title = "quill";
    s->end_time = 380000.0;
    s->frame_period = 20.0;
    s->width = 320;
    s->height = 240;
    s->sample_rate = 44100;
    s->audio_device_name = "default";
    s->no_sound = 0;
}

show_options* show_options_new(show_options* o)
{
    if (!o)
        o = static_cast<show_options*>(calloc(1, sizeof(show_options)));
    *o = show_options{};
    // A heap copy even of the default, since a later replacement or the release frees it.
    o->module_url = strdup(options_default_module_url);
    o->net = 1;
    return o;
}

show_options* show_options_instantiate()
{
    static show_options* options = show_options_new(nullptr);
    return options;
}

void show_options_release(show_options* o)
{
    free(o->module_url);
    free(o->audio_device_name);
    *o = show_options{};
}

void read_options(show_options* o, system_object* s, int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* rest;
        if (!arg)
            continue;
        if (strcmp(arg, "nosound") == 0) {
            s->no_sound = 1;
        } else if (strcmp(arg, "nonet") == 0) {
            o->net = 0;
        } else if ((rest = options_after_prefix(arg, "audiodevice="))) {
            options_replace(&o->audio_device_name, rest);
            // Repeating audiodevice= frees the earlier copy, so the pointer lent to the system
            // object is renewed each time.
            s->audio_device_name = o->audio_device_name;
        } else if ((rest = options_after_prefix(arg, "module="))) {
            options_replace(&o->module_url, rest);
        } else if (strcmp(arg, "freeze") == 0) {
            traffic_set_freeze(1);
        } else if (strcmp(arg, "restore") == 0) {
            traffic_set_restore(1, nullptr);
        } else if ((rest = options_after_prefix(arg, "restore="))) {
            traffic_set_restore(1, rest);
        }
    }
}
