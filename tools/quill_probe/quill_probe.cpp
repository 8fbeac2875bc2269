// quill-probe: runs parts of quill's show offline, on its own clock, with no
// window and no sound device. One subcommand per file in this folder.
#include "tools/quill_probe/probe_args.h"
#include "tools/quill_probe/probe_command.h"

#include <cstdio>
#include <cstring>

namespace {

struct probe_command {
    const char* name;
    const char* usage;
    probe_command_function run;
};

constexpr int max_commands = 32;
probe_command commands[max_commands];
// Set to zero before any constructor runs, so registrations in other source files may come in any
// order.
int command_count = 0;

// Gives the exit status for main: 2 after a mistake, 0 when the list was asked for and goes to
// stdout.
int usage(FILE* out = stderr)
{
    std::fprintf(out, "usage:\n");
    for (int i = 0; i < command_count; i++)
        std::fprintf(out, "  quill-probe %s %s\n", commands[i].name, commands[i].usage);
    return out == stderr ? 2 : 0;
}

bool asks_for_help(int argc, char** argv)
{
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    return false;
}

} // namespace

// Keeps the two text pointers without copying, so they must last as long as the program; string
// literals do. A registration past max_commands is ignored.
probe_command_registration::probe_command_registration(const char* name, const char* usage_text,
                                                       probe_command_function run)
{
    if (command_count < max_commands)
        commands[command_count++] = {name, usage_text, run};
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        probe_usage_error("no command given");
        return usage();
    }
    for (int i = 0; i < command_count; i++)
        if (std::strcmp(argv[1], commands[i].name) == 0) {
            if (asks_for_help(argc, argv)) {
                std::printf("usage: quill-probe %s %s\n", commands[i].name, commands[i].usage);
                return 0;
            }
            // The command sees just its own arguments: for "rows URL --seconds 5" it gets argc 3,
            // with the URL as argv[0].
            return commands[i].run(argc - 2, argv + 2);
        }
    if (asks_for_help(argc, argv))
        return usage(stdout);
    probe_usage_error("no command named %s", argv[1]);
    return usage();
}
