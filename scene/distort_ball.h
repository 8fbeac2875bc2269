#pragma once

#include "engine/render/dynamic_geometry.h"

// A 40 x 40 sphere whose radius in each direction is the product of two cubic
// B-spline curves of six control values each.
class DistortBallGeometry {
public:
    static constexpr int kColumns = 40;
    static constexpr int kRows = 40;
    static constexpr float kRadius = 30.0f;

    DistortBallGeometry();
    int Init();
    // New control values from the scene time.
    void SetControls(float time);
    // Rebuilds the vertices from the current control values.
    void Update();
    // Uniform cubic B-spline of p[0..3] at f.
    static float Blend(const float* p, float f);
    // The curve of six values at s in [0, 3]; reads only those six.
    static float Curve(const float* values, float s);

    DynamicGeometry geometry;
    float c[6];
    float d[6];
};
