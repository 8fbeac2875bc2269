#pragma once

#include "engine/render/view.h"
#include "platform/d3d8/d3d8.h"
#include "scene/track.h"

class ByteReader;
class Stream;

// A camera entry of a scene: its POSROT track (Animatable part) and an
// optional field-of-view track (neither owned).
class SceneCamera : public Animatable {
public:
    SceneCamera();
    void SetStartTime(float t) override;

    Vector3 position = {0, 0, 0};
    Quaternion rotation = {1, 0, 0, 0};
    float fov = 60.0f;
    float nearPlane = 1.0f;
    float farPlane = kFarPlane;
    char name[256];
    FloatTrack* fovTrack = nullptr;
    float fovStartTime = 0.0f;
};

// A light entry of a scene: the device light block as it is handed over.
class SceneLight : public Animatable {
public:
    SceneLight();
    void SetPosition(float px, float py, float pz);
    // Moves (and for a directional light turns) the light along its track.
    void Update(float time);
    int Load(ByteReader& in);
    int Save(Stream* out) const;

    D3DLIGHT8 light;
};
static_assert(sizeof(D3DLIGHT8) == 104);

// The rotation that turns the exporters' cameras and lights (a quarter turn
// about x, the float just below pi / 2).
Quaternion QuarterTurnX();
