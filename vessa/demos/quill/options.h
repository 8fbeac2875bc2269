#pragma once
// The show's command line and the settings it changes.

struct system_object;

struct show_options {
    char* module_url;  // where the audio root loads its module from
    int net;           // 0: no picture grabbing at all ("freeze" and "restore" go to the grabbing's settings)
    char* audio_device_name;  // the copy the system object points at, once given
};

// The process's settings, with their defaults on the first call.
show_options* show_options_instantiate();
show_options* show_options_new(show_options* o);
void show_options_release(show_options* o);

// The log control string the show starts with: the system category logs
// everything, the show's own categories only errors.
extern const char show_log_control[];
// The show's settings in the system object, before the options are read.
void write_show_settings(system_object* s);

// Reads every argument after the program name in order; unknown ones are ignored.
void read_options(show_options* o, system_object* s, int argc, char** argv);
