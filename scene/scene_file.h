#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "scene/camera.h"
#include "scene/mesh.h"
#include "scene/track.h"

class ByteReader;

constexpr uint32_t kSceneFileVersion = 6;
extern const char* const kOldVersionMessage;

// A binary scene file as read, before anything is made on the device:
// sections in file order, every count and index checked.
struct SceneFile {
    struct MeshRecord {
        Mesh mesh;
        Vector3 position;
        Quaternion rotation;
        Vector3 pivotPosition;
        Quaternion pivotRotation;
        int32_t parent;
    };
    struct Owner {
        uint32_t kind; // 0 mesh, 1 light, 2 camera
        int32_t index;
    };

    std::vector<std::unique_ptr<MeshRecord>> meshes;
    std::vector<SceneLight> lights;
    std::vector<SceneCamera> cameras;
    std::vector<std::unique_ptr<PosRotTrack>> posRotTracks;
    std::vector<Owner> posRotOwners;
    std::vector<std::unique_ptr<FloatTrack>> floatTracks;
    std::vector<Owner> floatOwners;

    // 0, or -1 with the reader's error.
    int Read(ByteReader& in);
};
