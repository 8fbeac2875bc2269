#pragma once
// PNG pictures from a stream into 0xAARRGGBB images (pitch = width).

#include "vessa/demos/quill/image.h"
#include "vessa/library/stream.h"

// Reads from the stream's position on. Given null, allocates the record (released again on
// failure); a given record is filled in place and left empty on failure. Null on failure.
// A picture that would inflate to more than its size allows (image.h) fails before any row
// is decoded.
image* image_load_png(image* record, stream* s);
// As image_load_png, a picture larger than a projector draws into a frame of
// frame_width x frame_height is kept at image_fit_size, decimated as it decodes (interlaced
// ones pass by pass), up to image_max_source_side on a side. A picture refused for its size
// or cost fills in refused, when given.
image* image_load_png_fitted(image* record, stream* s, int frame_width, int frame_height,
                             image_refusal* refused = nullptr);
