/*
 * Sets up scene cameras and lights, moves a light along its track, and reads and writes the device
 * light block.
 */
#include "scene/camera.h"

#include <cstring>

#include "engine/files/stream.h"
#include "engine/files/virtual_file_system.h"
#include "scene/byte_reader.h"

Quaternion QuarterTurnX()
{
    const Vector3 axis = {1.0f, 0.0f, 0.0f};
    return Quaternion::FromAxisAngle(1.570796f, axis);
}

SceneCamera::SceneCamera()
{
    std::memset(name, 0, sizeof name);
}

void SceneCamera::SetStartTime(float t)
{
    startTime = t;
    fovStartTime = t;
}

SceneLight::SceneLight()
{
    std::memset(&light, 0, sizeof light);
    light.Type = D3DLIGHT_POINT;
}

void SceneLight::SetPosition(float px, float py, float pz)
{
    light.Position = {px, py, pz};
}

void SceneLight::Update(float time)
{
    if (!track)
        return;
    PosRot s;
    track->SampleAt(time, startTime, s);
    SetPosition(s.position.x, s.position.y, s.position.z);
    // A directional light also needs a heading: the track's rotation is combined with the quarter
    // turn, and row 2 of the resulting matrix becomes the direction.
    if (light.Type == D3DLIGHT_DIRECTIONAL) {
        Quaternion q;
        s.rotation.Multiply(q, QuarterTurnX());
        Matrix3 m;
        q.ToMatrix(m);
        light.Direction = {m.At(2, 0), m.At(2, 1), m.At(2, 2)};
    }
}

int SceneLight::Load(ByteReader& in)
{
    uint32_t type;
    if (!in.U32(type, "light type"))
        return -1;
    // The type's 4 bytes and these 25 floats make up the 104 bytes of D3DLIGHT8. Reading them all
    // first leaves the light unchanged when a read fails.
    float v[25];
    for (float& f : v)
        if (!in.F32(f, "light block"))
            return -1;
    // Only point and directional lights exist in the scenes.
    light.Type = type == D3DLIGHT_DIRECTIONAL ? D3DLIGHT_DIRECTIONAL : D3DLIGHT_POINT;
    std::memcpy(reinterpret_cast<char*>(&light) + 4, v, sizeof v);
    return 0;
}

int SceneLight::Save(Stream* out) const
{
    return VirtualFileSystem::Write(&light, sizeof light, 1, out) == 1 ? 0 : -1;
}
