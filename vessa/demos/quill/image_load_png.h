#pragma once
// PNG pictures from a stream into 0xAARRGGBB images (pitch = width).

#include "vessa/demos/quill/image.h"
#include "vessa/library/stream.h"

// Reads from the stream's position on. Given null, allocates the record (released again on
// failure); a given record is filled in place and left empty on failure. Null on failure.
image* image_load_png(image* record, stream* s);
// As image_load_png, a picture larger than a projector draws into a frame of
// frame_width x frame_height is kept at image_fit_size, decimated as it decodes.
image* image_load_png_fitted(image* record, stream* s, int frame_width, int frame_height);
