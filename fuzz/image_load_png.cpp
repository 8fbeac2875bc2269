// quill's PNG loader from a memory stream, as the projector feeds it, whole and
// kept at the size the show's projector draws (at most 640 x 480); every pixel read.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "vessa/demos/quill/image_load_png.h"
#include "vessa/library/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    mem_stream input;
    mem_stream_open(&input, size ? const_cast<uint8_t *>(data) : nullptr, int64_t(size), "rb");
    for (int frame : {0, 1}) {
        input.base.stream_seek(&input.base, 0, 0);
        image *picture = frame ? image_load_png_fitted(nullptr, &input.base, 640, 480)
                               : image_load_png(nullptr, &input.base);
        if (!picture)
            continue;
        volatile uint32_t sum = 0;
        for (int y = 0; y < picture->height; ++y)
            for (int x = 0; x < picture->width; ++x)
                sum = sum + picture->pixels[size_t(y) * picture->pitch + x];
        image_destroy(picture);
        free(picture);
    }
    input.base.stream_close(&input.base);
    return 0;
}
