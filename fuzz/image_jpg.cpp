// JPEG pictures from memory, then every pixel read and converted as a texture would be.
#include "engine/image/image.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/image_use.h"

namespace {

// The size the first frame header (SOF0 to SOF15) claims, or 0.
uint64_t ClaimedPixels(const uint8_t* data, size_t size)
{
    for (size_t i = 0; i + 9 <= size; i++)
        if (data[i] == 0xFF && (data[i + 1] & 0xF0) == 0xC0 && data[i + 1] != 0xC4 && data[i + 1] != 0xC8
            && data[i + 1] != 0xCC)
            return uint64_t(data[i + 5] << 8 | data[i + 6]) * uint64_t(data[i + 7] << 8 | data[i + 8]);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The library completes a cut scan, so a few hundred bytes can decode to a
    // picture of 4096 x 4096: such inputs spend their time in the library's
    // decoding, not in our reader, and would read as hangs. Bigger claims are
    // refused at the header and stay in.
    uint64_t claimed = ClaimedPixels(data, size);
    if (claimed > (4u << 20) && claimed <= Image::kMaxFilePixels)
        return 0;
    fuzz::MemoryStream stream(data, size);
    Image image;
    if (image.LoadJPGFromStream(&stream) == 0)
        fuzz::UseImage(image);
    return 0;
}
