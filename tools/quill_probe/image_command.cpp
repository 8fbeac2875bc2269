// quill-probe image URL OUT.png: decodes URL as the projector does (PNG first, then JPEG) and
// writes the picture as an 8-bit RGBA PNG.
#include <cstdio>
#include <cstdlib>

#include "tools/quill_probe/probe_command.h"
#include "tools/quill_probe/probe_png.h"
#include "vessa/demos/lib/url_open.h"
#include "vessa/demos/quill/projector.h"
#include "vessa/library/winsock.h"

namespace {

int image_command(int argc, char** argv)
{
    if (argc != 2) {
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
    projector* p = projector_new(nullptr);
    p->init(p);
    int number = p->projector_add(p, s);
    s->stream_close(s);
    free(s);
    int status = 1;
    if (!number) {
        fprintf(stderr, "quill-probe: %s is neither a PNG nor a JPEG picture\n", argv[0]);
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
