#pragma once

#include "engine/math/vector3.h"
#include "engine/render/dynamic_geometry.h"

// The endless breathing tube along x with its curved spikes, built for the
// stretch the camera sees.
class SpikeTubeGeometry {
public:
    static constexpr int kSectors = 8;
    static constexpr int kRingVertices = 16;
    static constexpr int kSpikeRings = 6;
    static constexpr int kSpikePoints = 8;
    static constexpr int kSliceVertices = kRingVertices + kSectors * (1 + kSpikePoints * kSpikeRings);
    static constexpr int kMaxSlices = 30;
    static constexpr float kRadiusScale = 10.0f;
    static constexpr float kSpikeLength = 10.0f;
    static constexpr float kSliceLength = 8.0f;

    // Whether a sphere on the x axis can be seen.
    using VisibleFunction = bool (*)(const Vector3& centre, float radius, void* context);

    int Init();
    // Rebuilds every vertex for the camera's x and the animation time s (seconds
    // since start); without a visibility test the slice count stays.
    void Update(float cameraX, VisibleFunction visible, void* context, float s);
    void BuildIndices();
    static float Radius(float x, float t);

    DynamicGeometry geometry;
    int sliceCount = 11;
    float cameraX = 0.0f;
    float firstX = 0.0f;

private:
    void BuildSlices(VisibleFunction visible, void* context, float t);
    void BuildSector(int slice, float x, float t);
    void BuildSpike(float a0, float a1, float xm, float t);
    void AddPosition(float x, float y, float z);
};
