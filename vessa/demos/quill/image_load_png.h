#pragma once
// PNG pictures from a stream into 0xAARRGGBB images (pitch = width).

#include "vessa/demos/quill/image.h"
#include "vessa/library/stream.h"

// Reads from the stream's position on. Given null, allocates the record (released again on
// failure); a given record is filled in place and left empty on failure. Null on failure.
// Pictures of more than image_max_png_bytes of pixels fail before any row is decoded.
image* image_load_png(image* record, stream* s);
// As image_load_png, a picture larger than a projector draws into a frame of
// frame_width x frame_height is kept at image_fit_size, decimated as it decodes. A picture
// failing for its size alone fills in refused, when given.
image* image_load_png_fitted(image* record, stream* s, int frame_width, int frame_height,
                             image_refusal* refused = nullptr);
