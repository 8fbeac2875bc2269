#pragma once

// A subcommand of quill-probe: each lives in its own file and registers
// itself with a static probe_command_registration.
typedef int (*probe_command_function)(int argc, char** argv);

struct probe_command_registration {
    probe_command_registration(const char* name, const char* usage, probe_command_function run);
};
