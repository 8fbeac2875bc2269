/*
 * Reads a binary scene front to back in one pass: version, meshes, lights, cameras, then the two
 * kinds of track. Each section starts with its own count, and the first failure ends the read with
 * -1. Meshes and tracks are loaded before they join their vector, while lights and cameras are
 * loaded in place after a resize.
 */
#include "scene/scene_file.h"

#include <cstring>
#include <new>

#include "scene/byte_reader.h"

const char* const kOldVersionMessage = "El .brx es de una version antigua. Borra todos los .brx y reexportalos por favor\n";

namespace {

// The fewest bytes each record of a section can take.
constexpr size_t kMinMeshRecord = 4 + 4 + 28 + 28 + 4;
constexpr size_t kLightRecord = 104;
constexpr size_t kCameraRecord = 28 + 12 + 256;
// An empty track still takes 8 bytes for its sample count and rate, plus 8 for its owner entry,
// which comes after all the tracks.
constexpr size_t kMinTrackRecord = 8 + 8;

bool ReadVector(ByteReader& in, Vector3& v, const char* field)
{
    return in.F32(v.x, field) && in.F32(v.y, field) && in.F32(v.z, field);
}

// Rotations lie in the file with w before x, y and z.
bool ReadRotation(ByteReader& in, Quaternion& q, const char* field)
{
    return in.F32(q.w, field) && in.F32(q.x, field) && in.F32(q.y, field) && in.F32(q.z, field);
}

} // namespace

// Expects an empty SceneFile: a second call would append meshes and tracks but resize the owner
// lists to the new count alone, and owners would no longer match tracks by position. After -1 the
// sections already read stay filled.
int SceneFile::Read(ByteReader& in)
{
    uint32_t version;
    if (!in.U32(version, "version"))
        return -1;
    if (version != kSceneFileVersion) {
        in.Fail("version", kOldVersionMessage);
        return -1;
    }
    uint32_t count;
    if (!in.Count(count, kMinMeshRecord, "mesh count"))
        return -1;
    meshes.reserve(count);
    for (uint32_t m = 0; m < count; m++) {
        std::unique_ptr<MeshRecord> r(new (std::nothrow) MeshRecord);
        if (!r)
            return in.Fail("mesh", "out of memory"), -1;
        // The || chain fixes the file order and stops at the first field that fails; r then frees
        // the half-read mesh.
        if (r->mesh.Load(in) != 0 || !ReadVector(in, r->position, "mesh position")
            || !ReadRotation(in, r->rotation, "mesh rotation") || !ReadVector(in, r->pivotPosition, "mesh pivot position")
            || !ReadRotation(in, r->pivotRotation, "mesh pivot rotation") || !in.I32(r->parent, "mesh parent"))
            return -1;
        meshes.push_back(std::move(r));
    }
    if (!in.Count(count, kLightRecord, "light count"))
        return -1;
    lights.resize(count);
    for (uint32_t l = 0; l < count; l++)
        if (lights[l].Load(in) != 0)
            return -1;
    if (!in.Count(count, kCameraRecord, "camera count"))
        return -1;
    cameras.resize(count);
    for (uint32_t c = 0; c < count; c++) {
        SceneCamera& cam = cameras[c];
        char name[256];
        if (!ReadVector(in, cam.position, "camera position") || !ReadRotation(in, cam.rotation, "camera rotation")
            || !in.F32(cam.fov, "camera field of view") || !in.F32(cam.nearPlane, "camera near plane")
            || !in.F32(cam.farPlane, "camera far plane") || !in.Bytes(name, sizeof name, "camera name"))
            return -1;
        // A name that fills all 256 bytes has no terminator of its own, so it is cut to 255
        // characters.
        name[255] = 0;
        std::memcpy(cam.name, name, sizeof name);
    }
    if (!in.Count(count, kMinTrackRecord, "POSROT track count"))
        return -1;
    posRotTracks.reserve(count);
    for (uint32_t t = 0; t < count; t++) {
        std::unique_ptr<PosRotTrack> track(new (std::nothrow) PosRotTrack);
        if (!track)
            return in.Fail("POSROT track", "out of memory"), -1;
        if (track->Load(in) != 0)
            return -1;
        posRotTracks.push_back(std::move(track));
    }
    // Owners follow as one block after the last track, so entry i belongs to posRotTracks[i].
    posRotOwners.resize(count);
    for (Owner& o : posRotOwners)
        if (!in.U32(o.kind, "POSROT track owner kind") || !in.I32(o.index, "POSROT track owner index"))
            return -1;
    if (!in.Count(count, kMinTrackRecord, "FLOAT track count"))
        return -1;
    floatTracks.reserve(count);
    for (uint32_t t = 0; t < count; t++) {
        std::unique_ptr<FloatTrack> track(new (std::nothrow) FloatTrack);
        if (!track)
            return in.Fail("FLOAT track", "out of memory"), -1;
        if (track->Load(in) != 0)
            return -1;
        floatTracks.push_back(std::move(track));
    }
    floatOwners.resize(count);
    for (Owner& o : floatOwners)
        if (!in.U32(o.kind, "FLOAT track owner kind") || !in.I32(o.index, "FLOAT track owner index"))
            return -1;
    return 0;
}
