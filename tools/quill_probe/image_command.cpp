// quill-probe image URL OUT.png: decodes URL as the projector does (PNG first, then JPEG) and
// writes the picture as an 8-bit RGBA PNG.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logger/logger.h"
#include "tools/quill_probe/probe_args.h"

#include "tools/quill_probe/probe_command.h"
#include "tools/quill_probe/probe_png.h"
#include "vessa/demos/lib/url_open.h"
#include "vessa/demos/quill/projector.h"
#include "vessa/library/winsock.h"

namespace {

int image_command(int argc, char** argv)
{
    if (argc != 2) {
        if (argc < 2)
            probe_usage_error(argc ? "OUT.png is missing" : "URL and OUT.png are missing");
        else
            probe_usage_error("unexpected argument %s", argv[2]);
        fprintf(stderr, "usage: quill-probe image URL OUT.png\n");
        return 2;
    }
    register_http_scheme();
    register_rar_scheme();
    winsock_init();
    stream* s = url_open(argv[0], "rb");
    if (!s) {
        fprintf(stderr, "quill-probe: cannot open %s\n", argv[0]);
        return 1;
    }
    // The loaders' log lines (a JPEG is "not a valid png file" on its way) say nothing here
    // that the one line below does not.
    log_category_set_threshold(&log_category_VESSA_DEMOS_QUILL_IMAGE_LOAD_PNG, LOG_PRIORITY_EMERGENCY + 1);
    log_category_set_threshold(&log_category_VESSA_DEMOS_QUILL_IMAGE_LOAD_JPEG, LOG_PRIORITY_EMERGENCY + 1);
    projector* p = projector_new(nullptr);
    p->init(p);
    int64_t start = s->stream_tell(s);
    int number = p->projector_add(p, s);
    const char* kind = nullptr;
    if (!number) {
        static const unsigned char png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        unsigned char head[8] = {};
        s->stream_seek(s, start, 0);
        int got = s->stream_read(head, 1, sizeof head, s);
        if (got == int(sizeof head) && memcmp(head, png_signature, sizeof head) == 0)
            kind = "a PNG picture that does not decode";
        else if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
            kind = "a JPEG picture that does not decode";
        else
            kind = "neither a PNG nor a JPEG picture";
    }
    s->stream_close(s);
    free(s);
    int status = 1;
    if (!number) {
        fprintf(stderr, "quill-probe: %s is %s\n", argv[0], kind);
    } else {
        const image* picture = &p->slides[number - 1].picture;
        if (probe_write_png(argv[1], picture->pixels, picture->width, picture->height, picture->pitch, true))
            status = 0;
        else
            fprintf(stderr, "quill-probe: cannot write %s\n", argv[1]);
    }
    p->destroy(p);
    return status;
}

probe_command_registration image_registration("image", "URL OUT.png", image_command);

} // namespace
