/*
 * Tests whether a URL opens and warns once per name when it does not, leaving the caller to go on.
 */
#include "tools/quill_probe/probe_data.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "vessa/demos/lib/url_open.h"

int probe_need(const char* url)
{
    if (!url || !*url)
        return 0;
    if (url_opens(url))
        return 1;
    // A damaged archive or member has been named by its opener already.
    if (url_open_said_why())
        return 0;
    std::string name = url;
    const char rar[] = "rar://";
    if (strncmp(url, rar, sizeof rar - 1) == 0) {
        std::string archive = name.substr(sizeof rar - 1, name.find('#') - (sizeof rar - 1));
        FILE* f = fopen(archive.c_str(), "rb");
        if (f)
            fclose(f);
        else
            name = archive;
    }
    static std::set<std::string> said;
    if (said.insert(name).second)
        fprintf(stderr, "quill-probe: cannot open %s; going on without it\n", name.c_str());
    return 0;
}
