#pragma once
// JPEG pictures from a stream into opaque 0xFFRRGGBB images (pitch = width).

#include "vessa/demos/quill/image.h"
#include "vessa/library/stream.h"

// Reads from the stream's position on. Given null, allocates the record (released again on
// failure); a given record is filled in place and left empty on failure. Null on failure.
image* image_load_jpg(image* record, stream* s);
// As image_load_jpg, a picture larger than a projector draws into a frame of
// frame_width x frame_height is kept at image_fit_size: the library decodes it scaled down
// by the smallest eighth that leaves it at least that size, the rest decimated; a picture of
// many scans (progressive) holds only the coefficients that scale needs. Up to
// image_max_source_side on a side; the blocks decoded are bounded against the stream's size
// (image.h). A picture refused for its size or cost fills in refused, when given.
image* image_load_jpg_fitted(image* record, stream* s, int frame_width, int frame_height,
                             image_refusal* refused = nullptr);
