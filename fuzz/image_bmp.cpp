// BMP pictures from memory, then every pixel read and converted as a texture would be.
#include "engine/image/image.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/image_use.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::MemoryStream stream(data, size);
    Image image;
    if (image.LoadBMP(&stream) == 0)
        fuzz::UseImage(image);
    return 0;
}
