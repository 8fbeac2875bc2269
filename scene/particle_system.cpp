/*
 * Emits short-lived particles at a fixed rate and turns the living ones into quads. Emit creates
 * those due since the emission clock and moves the clock on; BuildQuads works out each place from
 * birth data and age, so paths do not depend on the frame rate. They share the pool: Emit adds to
 * it and BuildQuads frees the dead it meets, so drawing is what makes room.
 */
#include "scene/particle_system.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/render/render_item.h"

namespace {

float Finite(float v)
{
    return std::isfinite(v) ? v : 0.0f;
}

// From -0.5 to 0.5: the mask keeps 15 bits and the factor is about 1/32767.
float Random()
{
    return static_cast<float>(std::rand() & 0x7FFF) * 3.0518509e-05f - 0.5f;
}

} // namespace

ParticleEmitter::ParticleEmitter()
{
    ResetParams();
}

void ParticleEmitter::ResetParams()
{
    pool.Create(1);
    size = 1.0f;
    lifetime = 3.0f;
    emissionInterval = 0.02f;
    zSpread = 0.0f;
    xSpread = 10.0f;
    speed = 0.0f;
    acceleration[0] = acceleration[1] = acceleration[2] = 0.0f;
    emissionClock = 0.0f;
    fadeStart = 0.8f;
    birthArea = 10.0f;
}

bool ParticleEmitter::SetParams(const char* text)
{
    if (!text)
        return false;
    float v[10] = {};
    int n = std::sscanf(text, "%f %f %f %f %f %f %f %f %f %f", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]);
    if (n != 10) {
        if (n != 9)
            return false;
        v[9] = 0.0f;
    }
    // sscanf accepts nan and inf; they become 0 before a field is set. A rate of 50 gives an
    // interval of 0.02.
    for (float& x : v)
        x = Finite(x);
    size = v[0];
    lifetime = v[1];
    // A rate of 0 or below never emits again; a huge one is held to a sane interval.
    emissionInterval = v[2] > 0.0f ? 1.0f / v[2] : kNoEmission;
    if (emissionInterval < kMinInterval)
        emissionInterval = kMinInterval;
    zSpread = v[3];
    xSpread = v[4];
    speed = v[5];
    acceleration[0] = v[6];
    acceleration[1] = v[7];
    acceleration[2] = v[8];
    birthArea = v[9];
    return true;
}

void ParticleEmitter::Emit(float t, float sceneTime, PoseFunction pose, void* context)
{
    if (!(emissionClock < t) || !std::isfinite(t))
        return;
    double interval = emissionInterval > kMinInterval ? emissionInterval : kMinInterval;
    // With clock 0, interval 0.25, lifetime 3 and t 10, count is 40 and first is 28: twelve
    // particles are born from 7.0 to 9.75 and the clock ends at 10.
    double clock = emissionClock;
    // Emissions at clock + k interval for k below count fall before t.
    double count = std::ceil((static_cast<double>(t) - clock) / interval);
    // Catch-up starts at the first particle still alive at t, and never makes
    // more than the live cap.
    double first = std::ceil((static_cast<double>(t) - lifetime - clock) / interval);
    if (first < 0.0)
        first = 0.0;
    if (first < count - kMaxLive)
        first = count - kMaxLive;
    // The scene time that matches the old clock. Each birth samples the pose at its own moment,
    // which spreads a moving owner's particles along its path.
    double scene = static_cast<double>(sceneTime) - (static_cast<double>(t) - clock);
    for (double k = first; k < count; k++) {
        float birth = static_cast<float>(clock + k * interval);
        float death = birth + lifetime;
        if (death < t)
            continue;
        Vector3 position = {0, 0, 0};
        Quaternion rotation = kIdentityQuaternion;
        if (pose)
            pose(static_cast<float>(scene + k * interval), &position, &rotation, context);
        float r1 = Random(), r2 = Random();
        // Both side spreads scale with speed: at speed 2 and xSpread 10 the x part lies between
        // -10 and 10.
        Vector3 local = {r2 * xSpread * speed, speed, r1 * speed * zSpread}, velocity;
        rotation.Rotate(velocity, local);
        float r3 = Random() * birthArea, r4 = Random() * birthArea;
        Vector3 xAxis, yAxis;
        rotation.Rotate(xAxis, Vector3{1, 0, 0});
        rotation.Rotate(yAxis, Vector3{0, 1, 0});
        // A full pool drops the particle but not its turn: the clock still moves past it.
        if (pool.Count() >= kMaxLive)
            continue;
        Particle p;
        p.start[0] = position.x + r3 * xAxis.x + r4 * yAxis.x;
        p.start[1] = position.y + r3 * xAxis.y + r4 * yAxis.y;
        p.start[2] = position.z + r3 * xAxis.z + r4 * yAxis.z;
        p.velocity[0] = velocity.x;
        p.velocity[1] = velocity.y;
        p.velocity[2] = velocity.z;
        p.acceleration[0] = acceleration[0];
        p.acceleration[1] = acceleration[1];
        p.acceleration[2] = acceleration[2];
        p.birth = birth;
        p.death = death;
        pool.Add(p);
    }
    emissionClock = static_cast<float>(clock + count * interval);
}

// White for the first 80% of the life, then a straight fall to 0; at age 9 of 10 about half is
// left. The four bytes are equal, so colour and alpha fade together.
uint32_t ParticleEmitter::FadeColour(float age, float life)
{
    if (age <= 0.8f * life)
        return 0xFFFFFFFF;
    float c = (1.0f - (age - 0.8f * life) / (life * (1.0f - 0.8f))) * 255.0f;
    if (!(c > 0.0f))
        c = 0.0f;
    if (c > 255.0f)
        c = 255.0f;
    uint32_t b = static_cast<uint32_t>(std::lround(c));
    return b << 24 | b << 16 | b << 8 | b;
}

// Dead particles count towards maxQuads too, so a call can return few or no quads with more still
// to come; the cursor, not the result, tells when the list has ended.
int ParticleEmitter::BuildQuads(Vertex* out, int maxQuads, int* cursor, const Vector3& hr, const Vector3& hu, float t)
{
    int quads = 0, visited = 0;
    int h = *cursor;
    while (h != -1 && visited < maxQuads) {
        visited++;
        int next = pool.Next(h);
        const Particle* p = pool.Get(h);
        if (!p || !(p->death > t)) {
            pool.Remove(h);
            h = next;
            continue;
        }
        float a = t - p->birth, life = p->death - p->birth;
        // The acceleration term has no half in it: a setting of 1 carries a particle 4 units in 2
        // seconds.
        float x = p->start[0] + p->velocity[0] * a + p->acceleration[0] * a * a;
        float y = p->start[1] + p->velocity[1] * a + p->acceleration[1] * a * a;
        float z = p->start[2] + p->velocity[2] * a + p->acceleration[2] * a * a;
        uint32_t colour = FadeColour(a, life);
        Vertex* v = out + 4 * quads;
        v[0] = {x - hr.x - hu.x, y - hr.y - hu.y, z - hr.z - hu.z, 0, 0, 0, colour, 0, 0};
        v[1] = {x + hr.x - hu.x, y + hr.y - hu.y, z + hr.z - hu.z, 0, 0, 0, colour, 1, 0};
        v[2] = {x + hr.x + hu.x, y + hr.y + hu.y, z + hr.z + hu.z, 0, 0, 0, colour, 1, 1};
        v[3] = {x - hr.x + hu.x, y - hr.y + hu.y, z - hr.z + hu.z, 0, 0, 0, colour, 0, 1};
        quads++;
        h = next;
    }
    *cursor = h;
    return quads;
}
