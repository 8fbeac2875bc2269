#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/files/handle_pool.h"
#include "scene/camera.h"
#include "scene/mesh_node.h"
#include "scene/special_objects.h"
#include "scene/track.h"

class Stream;
struct SceneFile;

// Parent chains deeper than this are cut, so that drawing (which walks
// children recursively) stays within the stack whatever a file says; a
// root lies at depth 0.
constexpr int kMaxNodeDepth = 256;

// The scene's switches, set by the scene effect's commands, and its time base.
struct SceneSwitches {
    uint8_t vertexColours = 0;
    uint8_t fog = 0;
    uint8_t mirrorX = 0;
    uint8_t mirrorY = 0;
    uint8_t shadows = 0;
    float fogStart = 0.0f;
    float fogEnd = 1.0f;
    uint32_t fogColour = 0xFFFFFFFF;
    float viewportX = 0.0f, viewportY = 0.0f, viewportW = 640.0f, viewportH = 480.0f;
    float shake[3] = {0, 0, 0};
    float shakeStart = 0.0f;
    float shakeDuration = 0.0f;
    float startTime = 0.0f;
    float timeOffset = 0.0f;
    float speed = 1.0f;
    int currentCamera = 0;
};

// One loaded 3D scene: mesh nodes, lights, cameras, tracks, the special
// objects of "@" meshes, the switches the scene effect's commands set and
// the time base from engine time to animation time.
class Scene : public SceneSwitches {
public:
    Scene();
    virtual ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    virtual void Draw(int reserved, int passThrough);

    void Reset();
    void ResetState();
    int CreatePools();
    void Clear();
    // Changes whenever the scene's objects are freed (every load and unload), so
    // that pointers into them kept elsewhere can tell they are stale.
    unsigned GetContentsCount() const { return contentsCount_; }

    void SetStartTime(float t);
    // Puts back switches copied earlier, the tracks' start times with them.
    void RestoreSwitches(const SceneSwitches& switches);
    void SetTimeOffset(float o);
    void SetSpeed(float s);
    // start + (engine time - start) x speed + offset.
    float GetSceneTime() const;

    // Converts a text scene into a binary scene file on out; 0 or -1.
    int LoadText(const char* path, Stream* out);
    // Reads the whole stream and builds the scene from it; 0 or -1 (the
    // reason in GetLoadError). name is used in the messages.
    int LoadBinary(Stream* in, const char* name = nullptr);
    int LoadBinaryMemory(const void* data, size_t size, const char* name);
    const char* GetLoadError() const { return loadError_; }
    // True when the last load met an element whose shader cannot be found.
    bool HasMissingShaders() const { return missingShaders_; }
    void BindMaterials();

    int Render(int reserved, int passThrough, bool clear);
    void SetupCamera(View& view, float time);
    void ClearViewport(View& view, bool clear);
    void SelectCamera(const char* name);
    MeshNode* FindMesh(const char* name);
    void SetParticleParams(const char* name, const char* text);

    unsigned nodeCount = 0;
    MeshNode* nodes = nullptr;
    unsigned lightCount = 0;
    SceneLight* lights = nullptr;
    unsigned cameraCount = 0;
    SceneCamera* cameras = nullptr;
    std::vector<std::unique_ptr<PosRotTrack>> posRotTracks;
    std::vector<std::unique_ptr<FloatTrack>> floatTracks;
    // The special objects by kind (SpecialKind order); METABALL holds the
    // carrier nodes themselves (not owned), every other pool owns its objects.
    HandlePool<SpecialEntry> objects[SPECIAL_KIND_COUNT];
    HandlePool<MeshNode*> metaballs;

private:
    int Build(SceneFile& file);
    // Parent links from the file, cut where a chain passes the depth cap.
    void LinkParents(const SceneFile& file);
    void StartPass();
    void DrawRoots(View& view, int passThrough, float t, bool shadowVolumes, bool receivers, bool nonReceivers,
        bool beams, const SceneLight* light);
    void DrawPool(SpecialKind kind, View& view, float t);

    // The frame's view; the shader manager keeps a pointer to it.
    View view_;

    unsigned contentsCount_ = 0;
    char loadError_[320] = {0};
    bool missingShaders_ = false;
};
