// still entry for the vlogic picture: the grey palette and the block sizes of its resize, as
// the video graph builds it.
#include "tools/quill_probe/still_effect.h"
#include "vessa/demos/quill/vlogic.h"

namespace {

video_effect* still_build_vlogic(int width, int height)
{
    vlogic* v = vlogic_new(nullptr);
    if (!v || !v->init(v))
        return nullptr;
    v->resize(v, width, height);
    return v;
}

still_effect_registration vlogic_still({"vlogic", "the 8-bit CPU's bit patterns through the grey palette",
                                        still_build_vlogic, nullptr});

} // namespace
