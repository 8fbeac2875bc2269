// What the picture targets do with a loaded picture: read every pixel and
// convert it to the texture format, as the image manager would.
#pragma once

#include "engine/image/image.h"
#include "fuzz/fuzz_support.h"

namespace fuzz {

inline void UseImage(const Image& image)
{
    const ImageDesc& d = image.GetDesc();
    volatile unsigned sum = 0;
    for (uint32_t y = 0; y < d.height; y++)
        sum = sum + Touch(image.PixelAddress(0, y), static_cast<size_t>(d.width) * d.format.BytesPerPixel());
    if (uint64_t(d.width) * d.height <= (1u << 20)) {
        Image converted;
        if (converted.Create(d.width, d.height, PixelFormatTable::A8R8G8B8) == 0)
            converted.Convert(image);
    }
}

} // namespace fuzz
