#pragma once

#include "engine/render/render_item.h"

class View;
struct Vector3;
struct Shader;

// Draws a batch of a VOXELIZE shader as a heap of unit cubes filling the cells
// its surface passes through; a STATIC shader keeps the cubes in a cache.
namespace Voxelizer {

constexpr int kRunCubes = 1500;
constexpr int kMaxVertices = 4000;

int Init();
int VoxelizeMesh(RenderItem* batch, const View* view);
void BuildCache(RenderItem* batch);

// The cube kind for a shader: 2 texture generation, 1 textured, 0 plain.
int CubeKind(const Shader* shader);
int VerticesPerCube(int kind);
// The template arrays of a kind (vertices of 1500 cubes, 36 indices per cube).
const Vertex* TemplateVertices(int kind);
const uint16_t* TemplateIndices(int kind);

// The voxel core, with the camera as a point: culls back faces against it
// unless it is null. Returns the number of triangles voxelized.
int VoxelizeItem(RenderItem* batch, const View* view, const Vector3* camera);
// Frees a cache batch with its arrays and device buffers.
void FreeCacheBatch(RenderItem* batch);

// Scan-converts one triangle, calling add for every cube; returns the number of
// cubes. Triangles with coordinates that are not finite (or beyond 2^20) add
// none, and so do cells whose depth is not finite.
using VoxelFunction = void (*)(int i, int j, int k, void* context);
int ScanTriangle(const float a[3], const float b[3], const float c[3], VoxelFunction add, void* context);

} // namespace Voxelizer

// The cubes of a STATIC batch, made once in the mesh's own space.
class VoxelCache : public RenderCache {
public:
    VoxelCache(RenderItem** batches, int count);
    VoxelCache(const VoxelCache&) = delete;
    VoxelCache& operator=(const VoxelCache&) = delete;
    void Render(const View* view, int reserved) override;
    ~VoxelCache() override;
    void Rebuild(RenderItem* batch) override;

    int Count() const { return count_; }
    RenderItem* Batch(int i) const { return batches_[i]; }

private:
    RenderItem** batches_;
    int count_;
};
