// still entries for the picture effects: the projector with the frame picture, the two
// running-sum blurs and the gauges' wipes, each over the show's test picture.
#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "tools/quill_probe/probe_data.h"
#include "tools/quill_probe/still_effect.h"
#include "vessa/demos/lib/url_open.h"
#include "vessa/demos/quill/box_blur.h"
#include "vessa/demos/quill/projector.h"
#include "vessa/demos/quill/wipe.h"

namespace {

// The frame picture as the video graph's first projector shows it: from the data archive in
// the working folder, or the picture the build drew beside it.
video_effect* still_build_projector(int width, int height)
{
    register_rar_scheme();
    projector* p = projector_new(nullptr);
    p->init(p);
    for (const char* url : {"rar://quill.dat#frame.png", "frame.png"}) {
        stream* s = url_open(url, "rb");
        if (!s)
            continue;
        int added = p->projector_add(p, s);
        s->stream_close(s);
        free(s);
        if (added)
            break;
    }
    if (p->count == 0)
        probe_need("rar://quill.dat#frame.png");
    p->resize(p, width, height);
    p->projector_zoom(p, 1, 1.0f);
    return p;
}

void still_step_under(video_effect* effect, uint32_t* frame, double t)
{
    still_fill_test_picture(frame, effect->width, effect->height, t);
}

// The window doubles every half second, from 1 to 256 and round again.
void still_step_blur(video_effect* effect, uint32_t* frame, double t)
{
    box_blur* b = static_cast<box_blur*>(effect);
    b->blur_set_window(b, 1 << int((long long)(t / 500.0) % 9));
    still_fill_test_picture(frame, effect->width, effect->height, t);
}

video_effect* still_size(box_blur* b, int width, int height)
{
    b->init(b);
    b->resize(b, width, height);
    return b;
}

video_effect* still_build_box_blur(int width, int height)
{
    return still_size(box_blur_new(nullptr), width, height);
}

video_effect* still_build_threshold_blur(int width, int height)
{
    return still_size(threshold_blur_new(nullptr), width, height);
}

// The mouse controls' four gauges, their values swinging with the time.
struct still_gauges : video_effect {
    wipe gauges[4];
};

void still_gauges_render(effect* self, void* target, double t)
{
    still_gauges* g = static_cast<still_gauges*>(self);
    image view{static_cast<uint32_t*>(target), g->width, g->height, g->width};
    for (int i = 0; i < 4; ++i) {
        wipe* w = &g->gauges[i];
        w->wipe_set_progress(w, float(0.5 + 0.5 * std::sin(t / 700.0 + i * 1.3)));
        w->wipe_draw(w, &view);
    }
}

video_effect* still_build_gauges(int width, int height)
{
    still_gauges* g = static_cast<still_gauges*>(calloc(1, sizeof(still_gauges)));
    video_effect_new(g);
    g->render = still_gauges_render;
    g->resize(g, width, height);
    const float places[4][2] = {{24, 64}, {24, 96}, {32, 96}, {24, 128}};
    for (int i = 0; i < 4; ++i) {
        vertical_wipe_new(&g->gauges[i]);
        g->gauges[i].x = places[i][0];
        g->gauges[i].y = places[i][1];
        g->gauges[i].width = 3;
        g->gauges[i].height = 24;
    }
    return g;
}

still_effect_registration projector_still({"projector", "the frame picture on the first projector",
                                           still_build_projector, still_step_under});
still_effect_registration box_blur_still({"box-blur", "box blur over the test picture, window 1 to 256",
                                          still_build_box_blur, still_step_blur});
still_effect_registration threshold_blur_still({"threshold-blur",
                                                "threshold blur over the test picture, window 1 to 256",
                                                still_build_threshold_blur, still_step_blur});
still_effect_registration gauges_still({"gauges", "the four drag gauges (vertical wipes)", still_build_gauges,
                                        still_step_under});

} // namespace
