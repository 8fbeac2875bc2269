// vessa-cat URL...: copies what each URL names to standard output, in order. When any URL
// cannot be opened nothing is written and the exit code is 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vessa/demos/lib/url_open.h"

static void close_all(std::vector<stream *> &streams)
{
    // Closing comes before free because the record holds the stream_close pointer and is passed to
    // it. Clearing the list afterwards leaves no pointers to freed records.
    for (stream *s : streams) {
        s->stream_close(s);
        free(s);
    }
    streams.clear();
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "vessa-cat: no URL given\nusage: vessa-cat URL...\n");
        return 2;
    }
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("usage: vessa-cat URL...\ncopies what each URL names (a path, file:, rar://ARCHIVE#MEMBER, http://) to "
               "standard output; exit 1 and nothing written when one cannot be opened\n");
        return 0;
    }
    // All URLs are opened before the first byte is written, which is what keeps the output empty
    // when a later one fails. Every stream therefore stays open at once.
    std::vector<stream *> streams;
    for (int i = 1; i < argc; i++) {
        stream *s = url_open(argv[i], "rb");
        if (!s) {
            fprintf(stderr, "vessa-cat: cannot open %s\n", argv[i]);
            close_all(streams);
            return 1;
        }
        streams.push_back(s);
    }
    // Static storage keeps these 64 KiB off the stack.
    static char buffer[1 << 16];
    int status = 0;
    for (stream *s : streams) {
        int n;
        // The status is tested before reading, so after a short write neither this stream nor the
        // following ones are read further.
        while (status == 0 && (n = s->stream_read(buffer, 1, sizeof buffer, s)) > 0)
            if (fwrite(buffer, 1, static_cast<size_t>(n), stdout) != static_cast<size_t>(n))
                status = 1;
    }
    close_all(streams);
    // stdout is buffered, so the last write error may appear only at the flush.
    if (fflush(stdout) != 0)
        status = 1;
    return status;
}
