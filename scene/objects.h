#pragma once

#include <cstdint>
#include <vector>

#include "engine/math/matrix4.h"
#include "engine/math/quaternion.h"
#include "engine/math/vector3.h"
#include "scene/distort_ball.h"
#include "scene/particle_system.h"
#include "scene/scene_object.h"
#include "scene/spike_tube.h"

class Animatable;
class MeshNode;
class View;

// The world matrix of an object that follows a node: its track at time when it
// has one, else the position and rotation copied at load.
void ObjectWorld(const Animatable* animation, float time, const Vector3& position, const Quaternion& rotation, Matrix4& out);

// A sphere pushed out by the music's spectrum.
class BolaSync : public SceneObject {
public:
    void Init(int shaderId, const Animatable* animation);
    void Draw(View& view, int reserved, float time);

    Vector3 position = {0, 0, 0};
    Quaternion rotation = {1, 0, 0, 0};
    int shader = -1;
    const Animatable* animation = nullptr;
};

// A shape morphing through seven spherical-harmonics forms.
class Spherical : public SceneObject {
public:
    void Init(int shaderId, const Animatable* animation);
    void Draw(View& view, int reserved, float time);

    Vector3 position = {0, 0, 0};
    Quaternion rotation = {1, 0, 0, 0};
    int shader = -1;
    const Animatable* animation = nullptr;
};

// Additive camera-facing sprites emitted from a node.
class ParticleSystem : public SceneObject {
public:
    static constexpr int kBatchQuads = 1000;

    void Init(int shaderId, MeshNode* owner);
    void ResetParams();
    void SetParams(const char* text);
    void Draw(View& view, int reserved, float time);

    Vector3 position = {0, 0, 0};
    Quaternion rotation = {1, 0, 0, 0};
    int shader = -1;
    MeshNode* owner = nullptr;
    ParticleEmitter emitter;
};

// The bump-lit writhing tunnel.
class Trauma : public SceneObject {
public:
    static constexpr const char* kHeightMap = "data/textures/traumaheight.tga";

    // 0, or -1 when the height map cannot be loaded (the object then draws nothing).
    int Init(int shaderId, const Animatable* animation);
    int Draw(View& view, int reserved, float time);
    ~Trauma() override;

    Vector3 position = {0, 0, 0};
    Quaternion rotation = {1, 0, 0, 0};
    int shader = -1;
    const Animatable* animation = nullptr;
    std::vector<uint32_t> heightMap;
    int heightWidth = 0;
    int heightHeight = 0;
};

// The endless spiked tube along x.
class SpikeTube : public SceneObject {
public:
    int Init(int shaderId, const Animatable* animation);
    virtual void Draw(View& view, int reserved, float time);

    int shader = -1;
    const Animatable* animation = nullptr;
    SpikeTubeGeometry tube;
    Vector3 position = {0, 0, 0};
    Quaternion rotation = {1, 0, 0, 0};
    float startTime = 0.0f;
};

// The bulging and pinching ball.
class DistortBall : public SceneObject {
public:
    int Init(int shaderId, const Animatable* animation);
    virtual void Draw(View& view, int reserved, float time);

    DistortBallGeometry ball;
    int shader = -1;
    const Animatable* animation = nullptr;
    Vector3 position = {0, 0, 0};
    Quaternion rotation = {1, 0, 0, 0};
};
