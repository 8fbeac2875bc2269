// still entry "show": the whole show with its music, as the program plays it: the audio graph
// feeds the notes (fireworks), the brightness and the rub ticks (the pictures of quill.dat,
// restored, on the second projector).
#include "tools/quill_probe/show_graphs.h"
#include "tools/quill_probe/still_effect.h"
#include "vessa/demos/quill/video_root.h"

namespace {

show_graphs still_show_graphs;

video_effect* still_build_show(int width, int height)
{
    if (!show_graphs_build(&still_show_graphs, nullptr, 1, nullptr))
        return nullptr;
    still_show_graphs.video->resize(still_show_graphs.video, width, height);
    return still_show_graphs.video;
}

void still_step_show(video_effect*, uint32_t*, double t)
{
    show_graphs_audio_until(&still_show_graphs, t);
}

still_effect_registration show_still({"show", "the video graph with the audio graph and the restored pictures",
                                      still_build_show, still_step_show});

} // namespace
