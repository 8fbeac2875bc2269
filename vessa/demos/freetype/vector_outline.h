// A builder of FreeType outlines: segments in pixels (stored in 26.6), and scale, rotate and
// translate of every point. The arrays grow one entry per point or contour and are reused by
// later copies and rebuilds.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

struct vector_point {
    float x, y;
};

struct vector_outline {
    FT_Outline outline;
    FT_Matrix matrix;  // the last transform applied
    int (*init)(vector_outline *self);
    int (*done)(vector_outline *self);
    vector_outline *(*copy)(vector_outline *self, const vector_outline *source);
    vector_outline *(*move_to)(vector_outline *self, vector_point point);
    vector_outline *(*line_to)(vector_outline *self, vector_point point);
    vector_outline *(*conic_to)(vector_outline *self, vector_point control, vector_point point);
    vector_outline *(*cubic_to)(vector_outline *self, vector_point control1, vector_point control2,
                                vector_point point);
    vector_outline *(*scale)(vector_outline *self, vector_point factors);
    vector_outline *(*rotate)(vector_outline *self, double angle);
    vector_outline *(*translate)(vector_outline *self, vector_point offset);
    int point_capacity;
    int contour_capacity;
};

vector_outline *vector_outline_new(vector_outline *record);
// Empty (no points, no contours), high-precision flag set; storage already held is kept for reuse.
int vector_outline_init(vector_outline *self);
// Releases the arrays.
int vector_outline_done(vector_outline *self);
// Grows the counts up to the source's (never shrinking them) and copies the source's points,
// tags and contour ends over the first entries.
vector_outline *vector_outline_copy(vector_outline *self, const vector_outline *source);
vector_outline *vector_outline_move_to(vector_outline *self, vector_point point);
vector_outline *vector_outline_line_to(vector_outline *self, vector_point point);
vector_outline *vector_outline_conic_to(vector_outline *self, vector_point control, vector_point point);
vector_outline *vector_outline_cubic_to(vector_outline *self, vector_point control1, vector_point control2,
                                        vector_point point);
vector_outline *vector_outline_scale(vector_outline *self, vector_point factors);
vector_outline *vector_outline_rotate(vector_outline *self, double angle);
vector_outline *vector_outline_translate(vector_outline *self, vector_point offset);
