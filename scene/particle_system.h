#pragma once

#include <cstdint>

#include "engine/files/handle_pool.h"
#include "engine/math/quaternion.h"
#include "engine/math/vector3.h"

struct Vertex;

struct Particle {
    float start[3];
    float velocity[3];
    float acceleration[3];
    float birth;
    float death;
};

// The emitter and particles of one PARTICLE object: emission at a fixed rate
// from the owner's pose, parabolic paths, a fade at the end of each life.
class ParticleEmitter {
public:
    static constexpr int kMaxLive = 65536;
    static constexpr float kMinInterval = 1.0e-5f;
    static constexpr float kNoEmission = 1000000.0f;

    ParticleEmitter();
    // Defaults, and every particle killed.
    void ResetParams();
    // Ten numbers, or nine (birth area 0); anything else changes nothing.
    bool SetParams(const char* text);

    // The owner's pose at a scene time.
    using PoseFunction = void (*)(float sceneTime, Vector3* position, Quaternion* rotation, void* context);
    // Emits every particle due before engine time t that is still alive at t;
    // sceneTime is the scene time of this frame.
    void Emit(float t, float sceneTime, PoseFunction pose, void* context);
    // Writes up to maxQuads quads (4 vertices each) of live particles from the
    // cursor on, freeing the dead ones met; the cursor is -1 once the list ends.
    int BuildQuads(Vertex* out, int maxQuads, int* cursor, const Vector3& halfRight, const Vector3& halfUp, float t);
    // The colour byte of a particle of the given age and life.
    static uint32_t FadeColour(float age, float life);

    int LiveCount() const { return pool.Count(); }
    int Head() const { return pool.Head(); }

    HandlePool<Particle> pool;
    float zSpread, xSpread, speed;
    float acceleration[3];
    float emissionClock;
    float emissionInterval;
    float lifetime;
    float size;
    float fadeStart;
    float birthArea;
};
