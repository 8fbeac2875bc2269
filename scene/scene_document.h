#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "scene/camera.h"
#include "scene/mesh.h"
#include "scene/track.h"

class Stream;
struct TagNode;

// A text scene file in memory, for the length of one conversion.
struct SceneDocument {
    struct Material {
        int shader;       // ShaderManager id, -1 none (or when only names are kept)
        std::string name; // the name the elements are drawn with
    };
    struct MeshEntry {
        std::unique_ptr<Mesh> mesh;
        Vector3 position;
        Quaternion rotation;
        Vector3 pivotPosition;
        Quaternion pivotRotation;
        int32_t parentId;
        int32_t parent;
    };

    // namesOnly: materials are named as the shader manager would name them,
    // without asking it to make any (no device needed).
    explicit SceneDocument(bool namesOnly) : namesOnly(namesOnly) {}
    ~SceneDocument();
    SceneDocument(const SceneDocument&) = delete;
    SceneDocument& operator=(const SceneDocument&) = delete;

    int ReadTextures(const TagNode* scene);
    int ReadMaterials(const TagNode* scene);
    int ReadMeshes(const TagNode* scene);
    int ReadCameras(const TagNode* scene);
    int ReadLights(const TagNode* scene);
    int ReadControllers(const TagNode* scene);
    int Write(Stream* out) const;

    bool namesOnly;
    int frameRate = 30;
    float ambient[3] = {0, 0, 0};
    std::vector<std::string> textures;
    std::map<int32_t, size_t> textureIds;
    std::vector<Material> materials;
    std::map<int32_t, size_t> materialIds;
    std::vector<MeshEntry> meshes;
    std::map<int32_t, size_t> meshIds;
    std::vector<SceneCamera> cameras;
    std::map<int32_t, size_t> cameraIds;
    std::vector<SceneLight> lights;
    std::map<int32_t, size_t> lightIds;
    std::vector<std::unique_ptr<PosRotTrack>> posRotTracks;
    std::vector<int32_t> posRotOwners;
    std::vector<std::unique_ptr<FloatTrack>> floatTracks;
    std::vector<int32_t> floatOwners;
};

// Converts the tree of a text scene file into a binary scene file on out;
// path names the file in the messages. 0 or -1.
int ConvertSceneText(const TagNode* root, const char* path, Stream* out, bool namesOnly);
// The same from a file through the virtual file system.
int ConvertSceneFile(const char* path, Stream* out, bool namesOnly);
