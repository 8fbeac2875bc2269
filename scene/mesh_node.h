#pragma once

#include <cstdint>
#include <vector>

#include "engine/math/matrix4.h"
#include "engine/math/quaternion.h"
#include "engine/math/vector3.h"
#include "engine/render/render_item.h"
#include "scene/scene_object.h"
#include "scene/track.h"

class Mesh;
class SceneLight;
class View;

// The drawable form of a mesh: one batch (render item) per element, over
// one system copy of every vertex and index; meshes of 32768 bytes of
// vertices or more also get managed device buffers.
class RenderMesh {
public:
    RenderMesh() = default;
    ~RenderMesh();
    RenderMesh(const RenderMesh&) = delete;
    RenderMesh& operator=(const RenderMesh&) = delete;

    // 0, or -1 when a device buffer or an array cannot be made. With
    // withDevice false no device buffers are asked for (tools).
    int Create(const Mesh& mesh, bool withDevice = true);
    void BindMaterials();
    int BuildShadowVolumes();
    static int BuildShadowVolume(RenderItem& batch);

    char* name = nullptr;
    RenderItem* batches = nullptr;
    int batchCount = 0;
    int vertexBuffer = -1;
    int indexBuffer = -1;
    float radius = 0.0f;
    Vertex* vertices = nullptr;
    uint16_t* indices = nullptr;
};

// Vertex bytes at which a mesh gets static device buffers.
constexpr unsigned kStaticMeshBytes = 0x8000;

// One mesh of a scene: placed, optionally animated and parented.
class MeshNode : public SceneObject {
public:
    MeshNode() = default;
    ~MeshNode() override = default;

    // With a track, the track at time; else the position field (the world
    // translation once drawn) and the rotation. Either output may be null.
    void GetTransform(float time, Vector3* outPosition, Quaternion* outRotation) const;
    void Draw(View& view, int reserved, float time, bool shadowVolumes, bool receivers, bool nonReceivers, bool beams,
        const SceneLight* light);

    Animatable animation;
    uint8_t enabled = 1;
    RenderMesh* renderMesh = nullptr;
    // The world translation after each draw.
    Vector3 position = {0, 0, 0};
    Quaternion rotation = {1, 0, 0, 0};
    // The position read from the file: an untracked node's local translation,
    // so that children of a moving parent do not drift.
    Vector3 localPosition = {0, 0, 0};
    Vector3 pivotPosition = {0, 0, 0};
    Quaternion pivotRotation = {1, 0, 0, 0};
    std::vector<MeshNode*> children;
    MeshNode* parent = nullptr;
    Matrix4 world = Matrix4::Identity();

private:
    void DrawShadowVolume(RenderItem& batch, const SceneLight* light, bool& lightReady, Vector3& lightVector,
        bool& directional);
    void DrawBeam(View& view, RenderItem& batch);
};
