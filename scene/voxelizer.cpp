/*
 * Turns the triangles of a mesh into unit cubes and draws those cubes with the mesh's shader.
 * VoxelizeMesh calls VoxelizeItem, which transforms the vertices, runs ScanTriangle on the
 * triangles and lets AddVoxel write cubes into a prepared template; Flush draws a full or final
 * run. For static shaders BuildCache takes the same path in object space, with Flush storing
 * copies that VoxelCache renders later. The current run lives in file-level variables, so one mesh
 * is handled at a time, and Init must have built the templates first.
 */
#include "scene/voxelizer.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <utility>

#include "engine/base/engine_time.h"
#include "engine/base/error_box.h"
#include "engine/math/vector3.h"
#include "engine/render/resource_manager.h"
#include "engine/render/shader_manager.h"
#include "scene/camera.h"
#include "scene/scene.h"

namespace Voxelizer {

namespace {

constexpr int kKinds = 3;
constexpr int kPerCube[kKinds] = {8, 12, 24};
// This is 2^20. Below it a float still holds multiples of 1/16 exactly, so cell centres at .5 are
// exact and casts to int cannot overflow.
constexpr float kLimit = 1048576.0f;

struct Template {
    Vertex* vertices;
    uint16_t* indices;
};

// One ready-made run of kRunCubes cubes per kind. AddVoxel rewrites the positions; colours,
// normals, texture coordinates and indices stay as FillTemplate left them.
Template s_templates[kKinds];
int s_kind = 0;
int s_cubes = 0;
Shader* s_shader = nullptr;
int s_shaderId = -1;
RenderItem s_voxelBatch;
float s_positions[kMaxVertices][3];
bool s_buildingCache = false;
// Scratch list for the batches of the cache being built. The array is kept for the next build,
// while the batches pass to the VoxelCache.
RenderItem** s_cacheBatches = nullptr;
int s_cacheCount = 0;
int s_cacheCapacity = 0;
bool s_limitShown = false;

struct CornerVertex {
    int corner[3];
    float normal[3];
    float u, v;
};

// Plain cube: one vertex per face carries its normal and starts both of its triangles.
const CornerVertex kPlain[8] = {
    {{0, 0, 0}, {0, 0, -1}, 0, 0}, {{1, 0, 0}, {0, 0, 0}, 0, 0}, {{0, 1, 0}, {-1, 0, 0}, 0, 0}, {{1, 1, 0}, {0, 0, 0}, 0, 0},
    {{0, 0, 1}, {0, 0, 1}, 0, 0}, {{1, 0, 1}, {0, -1, 0}, 0, 0}, {{0, 1, 1}, {0, 1, 0}, 0, 0}, {{1, 1, 1}, {1, 0, 0}, 0, 0}};
// Vertices 1 and 3 start no triangle here, which is why kPlain leaves their normals at zero.
const uint16_t kPlainTriangles[36] = {0, 3, 2, 0, 1, 3, 4, 7, 5, 4, 6, 7, 5, 1, 0, 5, 0, 4, 7, 3, 1, 7, 1, 5, 6, 2, 3, 6, 3, 7,
    2, 4, 0, 2, 6, 4};

// Vertices 8 to 11 repeat corners 0 to 3 with other texture coordinates, which the faces x = 0 and
// x = 1 need.
const CornerVertex kTextured[12] = {{{0, 0, 0}, {0, 0, -1}, 0, 0}, {{1, 0, 0}, {0, 0, 0}, 1, 0}, {{0, 1, 0}, {-1, 0, 0}, 0, 1},
    {{1, 1, 0}, {0, 0, 0}, 1, 1}, {{0, 0, 1}, {0, 0, 1}, 0, 1}, {{1, 0, 1}, {0, -1, 0}, 1, 1}, {{0, 1, 1}, {0, 1, 0}, 0, 0},
    {{1, 1, 1}, {1, 0, 0}, 1, 0}, {{0, 0, 0}, {0, 0, -1}, 1, 1}, {{1, 0, 0}, {0, 0, 0}, 0, 1}, {{0, 1, 0}, {-1, 0, 0}, 1, 0},
    {{1, 1, 0}, {0, 0, 0}, 0, 0}};
const uint16_t kTexturedTriangles[36] = {0, 3, 2, 0, 1, 3, 4, 7, 5, 4, 6, 7, 5, 1, 0, 5, 0, 4, 6, 2, 3, 6, 3, 7, 7, 11, 9, 7,
    9, 5, 10, 4, 8, 10, 6, 4};

const int kTexgenFaces[6][4][3] = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}},
    {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}}, {{1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {1, 1, 1}},
    {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}}, {{0, 1, 0}, {1, 1, 0}, {0, 1, 1}, {1, 1, 1}}};
const float kTexgenNormals[6][3] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}};
const uint16_t kTexgenTriangles[36] = {0, 3, 2, 0, 1, 3, 4, 7, 5, 4, 6, 7, 8, 11, 10, 8, 9, 11, 12, 14, 15, 12, 15, 13, 16,
    18, 19, 16, 19, 17, 20, 23, 22, 20, 21, 23};

// Corner offsets of every template vertex, per kind.
int s_corners[kKinds][24][3];

int FillTemplate(int kind)
{
    int per = kPerCube[kind];
    Template& t = s_templates[kind];
    if (!t.vertices)
        t.vertices = static_cast<Vertex*>(std::malloc(sizeof(Vertex) * static_cast<size_t>(per * kRunCubes)));
    if (!t.indices)
        t.indices = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * 36 * kRunCubes));
    if (!t.vertices || !t.indices)
        return -1;
    Vertex one[24];
    const uint16_t* triangles = kind == 0 ? kPlainTriangles : kind == 1 ? kTexturedTriangles : kTexgenTriangles;
    for (int v = 0; v < per; v++) {
        Vertex& x = one[v];
        x.x = x.y = x.z = 0.0f;
        x.colour = 0xFFFFFFFF;
        if (kind < 2) {
            const CornerVertex& c = kind == 0 ? kPlain[v] : kTextured[v];
            std::memcpy(s_corners[kind][v], c.corner, sizeof c.corner);
            x.nx = c.normal[0];
            x.ny = c.normal[1];
            x.nz = c.normal[2];
            x.u = c.u;
            x.v = c.v;
        } else {
            // Vertex 13 is corner 1 of face 3; the two bits of the corner number give u and v,
            // here 1 and 0.
            int face = v / 4, k = v % 4;
            std::memcpy(s_corners[kind][v], kTexgenFaces[face][k], sizeof(int) * 3);
            x.nx = kTexgenNormals[face][0];
            x.ny = kTexgenNormals[face][1];
            x.nz = kTexgenNormals[face][2];
            x.u = static_cast<float>(k & 1);
            x.v = static_cast<float>(k >> 1);
        }
    }
    for (int cube = 0; cube < kRunCubes; cube++) {
        std::memcpy(t.vertices + cube * per, one, sizeof(Vertex) * static_cast<size_t>(per));
        // Shifts the indices to the cube's own vertices: index 3 of cube 2 becomes 19 with 8
        // vertices per cube.
        for (int i = 0; i < 36; i++)
            t.indices[cube * 36 + i] = static_cast<uint16_t>(triangles[i] + cube * per);
    }
    return 0;
}

int Round(float x)
{
    return static_cast<int>(std::nearbyint(x));
}

} // namespace

void FreeCacheBatch(RenderItem* b)
{
    std::free(b->vertices);
    std::free(b->indices);
    b->vertices = nullptr;
    b->indices = nullptr;
    ResourceManager::ReleaseVertexBuffer(b->vertexBuffer);
    ResourceManager::ReleaseIndexBuffer(b->indexBuffer);
    delete b;
}

namespace {

// Ends the current run: the first s_cubes cubes of the template are stored as a cache batch or
// drawn, then the count returns to 0. It must also be called after the last voxel, or an
// incomplete run is lost.
void Flush()
{
    int per = kPerCube[s_kind];
    s_voxelBatch.vertices = s_templates[s_kind].vertices;
    s_voxelBatch.indices = s_templates[s_kind].indices;
    s_voxelBatch.vertexCount = s_cubes * per;
    s_voxelBatch.triangleCount = s_cubes * 12;
    s_voxelBatch.shader = s_shaderId;
    if (s_buildingCache) {
        if (s_cubes > 0) {
            int vertexBytes = s_voxelBatch.vertexCount * static_cast<int>(sizeof(Vertex));
            int indexBytes = s_voxelBatch.triangleCount * 6;
            int vb = ResourceManager::CreateVertexBuffer(vertexBytes, D3DUSAGE_WRITEONLY, kVertexFormat, D3DPOOL_MANAGED);
            int ib = vb == -1 ? -1 : ResourceManager::CreateIndexBuffer(indexBytes, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED);
            RenderItem* copy = nullptr;
            // The run needs its own copies, since the next cubes overwrite the template's
            // vertices.
            Vertex* vertices = static_cast<Vertex*>(std::malloc(static_cast<size_t>(vertexBytes)));
            uint16_t* indices = static_cast<uint16_t*>(std::malloc(static_cast<size_t>(indexBytes)));
            if (ib != -1 && vertices && indices) {
                // Room grows 4, 8, 16. If realloc fails the old list stays valid, no copy is made
                // and the failure branch below releases what this run got.
                if (s_cacheCount == s_cacheCapacity) {
                    int grown = s_cacheCapacity ? s_cacheCapacity * 2 : 4;
                    RenderItem** list = static_cast<RenderItem**>(std::realloc(s_cacheBatches, sizeof(RenderItem*) * static_cast<size_t>(grown)));
                    if (list) {
                        s_cacheBatches = list;
                        s_cacheCapacity = grown;
                    }
                }
                if (s_cacheCount < s_cacheCapacity)
                    copy = new RenderItem;
            }
            if (!copy) {
                ErrorBox("Failed to create voxel cache!");
                std::free(vertices);
                std::free(indices);
                if (vb != -1)
                    ResourceManager::ReleaseVertexBuffer(vb);
                if (ib != -1)
                    ResourceManager::ReleaseIndexBuffer(ib);
            } else {
                std::memcpy(vertices, s_voxelBatch.vertices, static_cast<size_t>(vertexBytes));
                std::memcpy(indices, s_voxelBatch.indices, static_cast<size_t>(indexBytes));
                void* data = nullptr;
                IDirect3DVertexBuffer8* vbuffer = ResourceManager::GetVertexBuffer(vb);
                if (vbuffer && SUCCEEDED(vbuffer->Lock(0, static_cast<UINT>(vertexBytes), reinterpret_cast<BYTE**>(&data), 0))) {
                    std::memcpy(data, vertices, static_cast<size_t>(vertexBytes));
                    vbuffer->Unlock();
                }
                IDirect3DIndexBuffer8* ibuffer = ResourceManager::GetIndexBuffer(ib);
                if (ibuffer && SUCCEEDED(ibuffer->Lock(0, static_cast<UINT>(indexBytes), reinterpret_cast<BYTE**>(&data), 0))) {
                    std::memcpy(data, indices, static_cast<size_t>(indexBytes));
                    ibuffer->Unlock();
                }
                copy->vertexBuffer = vb;
                copy->indexBuffer = ib;
                copy->vertices = vertices;
                copy->indices = indices;
                copy->firstVertex = copy->firstIndex = 0;
                copy->vertexCount = s_voxelBatch.vertexCount;
                copy->triangleCount = s_voxelBatch.triangleCount;
                copy->world = Matrix4::Identity();
                copy->shader = s_shaderId;
                s_cacheBatches[s_cacheCount++] = copy;
            }
        }
    } else if (s_cubes > 0 && s_shader) {
        // The caller's FlagGuard is still alive here, so the shader has SHADER_VOXELIZE cleared
        // while the cubes are drawn.
        RenderItem* item = &s_voxelBatch;
        ShaderManager::DrawItems(s_shader, &item, 1, true);
    }
    s_cubes = 0;
}

// Cell (i, j, k) becomes the unit cube starting there: for cell (3, -1, 2) the corner (1, 0, 1)
// lies at (4, -1, 3). A full run is flushed at once, so the next cube has room.
void AddVoxel(int i, int j, int k, void*)
{
    int per = kPerCube[s_kind];
    Vertex* v = s_templates[s_kind].vertices + s_cubes * per;
    for (int n = 0; n < per; n++) {
        const int* c = s_corners[s_kind][n];
        v[n].x = static_cast<float>(i + c[0]);
        v[n].y = static_cast<float>(j + c[1]);
        v[n].z = static_cast<float>(k + c[2]);
    }
    if (++s_cubes == kRunCubes)
        Flush();
}

// Applies the first pass's scale wave here, since FlagGuard turns it off for the drawing; it must
// therefore run before the guard is made. The scaling stands left of world, so with row vectors
// the mesh is scaled in its own space first.
void TransformPositions(const RenderItem* batch, const Matrix4& world, const Shader* shader)
{
    Matrix4 m = world;
    if (shader && shader->passCount > 0 && (shader->passes[0].flags & PASS_MATRIXSCALE_WAVE)) {
        float s = shader->passes[0].scaleWave.Evaluate(GetEngineTime());
        Matrix4 scaling;
        Matrix4::Scaling(scaling, s, s, s);
        Matrix4::Multiply(m, scaling, world);
    }
    for (int i = 0; i < batch->vertexCount; i++) {
        const Vertex& v = batch->vertices[i];
        s_positions[i][0] = v.x * m._11 + v.y * m._21 + v.z * m._31 + m._41;
        s_positions[i][1] = v.x * m._12 + v.y * m._22 + v.z * m._32 + m._42;
        s_positions[i][2] = v.x * m._13 + v.y * m._23 + v.z * m._33 + m._43;
    }
}

// Clears VOXELIZE (and the first pass's MATRIXSCALE) while cubes are drawn,
// and puts back exactly what was there on every way out.
class FlagGuard {
public:
    explicit FlagGuard(Shader* shader)
        : shader_(shader)
    {
        if (!shader_)
            return;
        flags_ = shader_->flags;
        shader_->flags &= ~SHADER_VOXELIZE;
        if (shader_->passCount > 0) {
            passFlags_ = shader_->passes[0].flags;
            shader_->passes[0].flags &= ~PASS_MATRIXSCALE_WAVE;
        }
    }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;
    ~FlagGuard()
    {
        if (!shader_)
            return;
        shader_->flags = flags_;
        if (shader_->passCount > 0)
            shader_->passes[0].flags = passFlags_;
    }

private:
    Shader* shader_;
    int32_t flags_ = 0;
    int32_t passFlags_ = 0;
};

const Vector3* CameraPosition(const View* view)
{
    return view ? &view->camera.position : nullptr;
}

bool Usable(const RenderItem* batch)
{
    return batch && batch->vertices && batch->indices && batch->vertexCount > 0 && batch->vertexCount < kMaxVertices
        && batch->triangleCount > 0;
}

// Expects s_positions filled for this batch. Returns the number of triangles scanned, including
// those that yield no cube.
int VoxelizeTriangles(const RenderItem* batch, const Vector3* camera)
{
    int done = 0;
    for (int t = 0; t < batch->triangleCount; t++) {
        int ia = batch->indices[3 * t], ib = batch->indices[3 * t + 1], ic = batch->indices[3 * t + 2];
        // Positions past vertexCount belong to an earlier batch or to none.
        if (ia >= batch->vertexCount || ib >= batch->vertexCount || ic >= batch->vertexCount)
            continue;
        const float* a = s_positions[ia];
        const float* b = s_positions[ib];
        const float* c = s_positions[ic];
        if (camera) {
            Vector3 A = {a[0], a[1], a[2]}, B = {b[0], b[1], b[2]}, C = {c[0], c[1], c[2]};
            // Drops triangles facing away: with A at the origin, B = (0, 1, 0) and C = (1, 0, 0),
            // n is (0, 0, 1), so a camera at z = 5 keeps the triangle and one at z = -5 skips it.
            // Edge-on triangles give 0 and stay.
            Vector3 n = Vector3::Cross(Vector3::Subtract(C, A), Vector3::Subtract(B, A));
            if (Vector3::Dot(n, Vector3::Subtract(*camera, A)) < 0.0f)
                continue;
        }
        ScanTriangle(a, b, c, AddVoxel, nullptr);
        done++;
    }
    return done;
}

} // namespace

// Texgen is tested first, so a shader with both gets the 24-vertex cube, where each vertex has its
// face's normal.
int CubeKind(const Shader* shader)
{
    if (!shader)
        return 0;
    if (shader->UsesTexgen())
        return 2;
    return shader->UsesTexture() ? 1 : 0;
}

int VerticesPerCube(int kind)
{
    return kind >= 0 && kind < kKinds ? kPerCube[kind] : 0;
}

const Vertex* TemplateVertices(int kind)
{
    return kind >= 0 && kind < kKinds ? s_templates[kind].vertices : nullptr;
}

const uint16_t* TemplateIndices(int kind)
{
    return kind >= 0 && kind < kKinds ? s_templates[kind].indices : nullptr;
}

// Registers the voxelizer after the templates exist, so a failed allocation returns -1 before
// anything is installed.
int Init()
{
    s_cubes = 0;
    for (int k = 0; k < kKinds; k++)
        if (FillTemplate(k) != 0)
            return -1;
    s_voxelBatch.shader = s_shaderId = ShaderManager::FindShaderId("NULL");
    s_voxelBatch.vertices = nullptr;
    s_voxelBatch.indices = nullptr;
    s_voxelBatch.vertexCount = s_voxelBatch.triangleCount = 0;
    s_voxelBatch.vertexBuffer = s_voxelBatch.indexBuffer = -1;
    s_voxelBatch.world = Matrix4::Identity();
    ShaderManager::SetVoxelizer([](RenderItem* item, const View* view) { VoxelizeMesh(item, view); }, BuildCache);
    return 0;
}

// Projects the triangle along the largest axis of its normal and fills it row by row, with one
// cube per covered cell at the plane's depth there. The triangle (0, 0, 0), (0, 4, 0), (4, 0, 0)
// is seen along z and gives rows of 4, 2, 2 and 0 cells, so 8 is returned.
int ScanTriangle(const float pa[3], const float pb[3], const float pc[3], VoxelFunction add, void* context)
{
    // The negated comparison rejects NaN as well as large values.
    for (const float* p : {pa, pb, pc})
        for (int k = 0; k < 3; k++)
            if (!(std::fabs(p[k]) < kLimit))
                return 0;
    Vector3 e1 = {pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
    Vector3 e2 = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
    Vector3 n = Vector3::Cross(e1, e2);
    float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    // Looking along the largest axis keeps the depth change per column or row at 1 or less. Ties
    // for the largest go to y.
    int axis = az > ax && az > ay ? 2 : ax > ay && ax > az ? 0 : 1;
    struct P {
        float u, v, w;
    };
    auto map = [axis](const float* p) {
        // Here u counts columns, v rows and w depth; the calls to add below undo this mapping.
        return axis == 2 ? P{p[0], p[1], p[2]} : axis == 0 ? P{p[2], p[1], p[0]} : P{p[0], p[2], p[1]};
    };
    P A = map(pa), B = map(pb), C = map(pc);
    if (B.v < A.v)
        std::swap(A, B);
    if (C.v < B.v)
        std::swap(B, C);
    if (B.v < A.v)
        std::swap(A, B);
    // A row r is covered when its centre r + 0.5 lies between the ends: A.v = 0.4 starts at row 0,
    // 0.6 at row 1. The return for an empty range also keeps C.v - A.v from being zero in the
    // division below.
    int first = Round(A.v), last = Round(C.v), middle = Round(B.v);
    if (first == last)
        return 0;
    float t = std::fabs((B.v - A.v) / (C.v - A.v));
    // L is the point of the long edge A-C level with B. It splits the triangle into two parts with
    // a flat side; g is the change of depth per column, the same in all rows.
    P L = {A.u + t * (C.u - A.u), B.v, A.w + t * (C.w - A.w)};
    P left = L.u < B.u ? L : B, right = L.u < B.u ? B : L;
    float g = (right.w - left.w) / (right.u - left.u);
    float duLeft = 0.0f, dwLeft = 0.0f, duRight = 0.0f, uLeft = 0.0f, wLeft = 0.0f, uRight = 0.0f;
    // Rows between A and B: slopes per row, then a move to the first row's centre. If A and B
    // round to the same row, the loop starts at middle and sets these values itself.
    if (first != middle) {
        float h = 1.0f / std::fabs(B.v - A.v);
        duLeft = (left.u - A.u) * h;
        dwLeft = (left.w - A.w) * h;
        duRight = (right.u - A.u) * h;
        float d = std::fabs(static_cast<float>(first) + 0.5f - A.v);
        uLeft = A.u + d * duLeft;
        wLeft = A.w + d * dwLeft;
        uRight = A.u + d * duRight;
    }
    int cubes = 0;
    for (int r = first; r < last; r++) {
        // From B on the edges run to C. Getting here means middle < last, so C.v - B.v is not
        // zero.
        if (r == middle) {
            float h = 1.0f / std::fabs(C.v - B.v);
            duLeft = (C.u - left.u) * h;
            dwLeft = (C.w - left.w) * h;
            duRight = (C.u - right.u) * h;
            float d = std::fabs(static_cast<float>(r) + 0.5f - B.v);
            uLeft = left.u + d * duLeft;
            wLeft = left.w + d * dwLeft;
            uRight = right.u + d * duRight;
        }
        int c0 = Round(uLeft), c1 = Round(uRight);
        // Depth at the centre of column c0, carried over from the left edge. Columns follow the
        // same centre rule: 0.6 to 3.4 fills 1 and 2.
        float w = wLeft + (static_cast<float>(c0) + 0.5f - uLeft) * g;
        for (int c = c0; c < c1; c++, w += g) {
            // Tested before the cast, as a very thin triangle can make g huge, infinite or NaN.
            if (!(std::fabs(w) < kLimit))
                continue;
            // Uses floor rather than a plain cast, so that -0.3 falls in cell -1 and not in cell
            // 0.
            int depth = static_cast<int>(std::floor(w));
            if (axis == 2)
                add(c, r, depth, context);
            else if (axis == 0)
                add(depth, r, c, context);
            else
                add(c, depth, r, context);
            cubes++;
        }
        uLeft += duLeft;
        wLeft += dwLeft;
        uRight += duRight;
    }
    return cubes;
}

int VoxelizeItem(RenderItem* batch, const View* view, const Vector3* camera)
{
    if (!batch)
        return 0;
    s_shaderId = batch->shader;
    s_shader = ShaderManager::GetShader(batch->shader);
    s_voxelBatch.world = Matrix4::Identity();
    if (batch->vertexCount >= kMaxVertices) {
        if (!s_limitShown)
            ErrorBox("MAX_VERTS reached. The Mesh wont be rendered. Contact ferlo to get limit increased or use smaller meshes\n");
        s_limitShown = true;
        return 0;
    }
    if (batch->cache) {
        // Cached cubes were built in object space, so they take the batch's current matrix before
        // drawing.
        VoxelCache* cache = static_cast<VoxelCache*>(batch->cache);
        for (int i = 0; i < cache->Count(); i++)
            cache->Batch(i)->world = batch->world;
        batch->cache->Render(view, 0);
        return 0;
    }
    if (!s_shader || !Usable(batch) || !s_templates[0].vertices)
        return 0;
    // This call builds the cache and draws nothing; later calls find batch->cache set and take the
    // branch above.
    if (s_shader->flags & SHADER_STATIC) {
        BuildCache(batch);
        return 0;
    }
    s_kind = CubeKind(s_shader);
    s_cubes = 0;
    bool cull = !(s_shader->flags & SHADER_NOCULL) && camera;
    TransformPositions(batch, batch->world, s_shader);
    FlagGuard guard(s_shader);
    int done = VoxelizeTriangles(batch, cull ? camera : nullptr);
    Flush();
    return done;
}

void BuildCache(RenderItem* batch)
{
    Shader* shader = batch ? ShaderManager::GetShader(batch->shader) : nullptr;
    if (!shader || !(shader->flags & SHADER_STATIC) || !s_templates[0].vertices)
        return;
    // The old cache goes before the batch is checked, so a batch that has become unusable ends up
    // without one.
    delete batch->cache;
    batch->cache = nullptr;
    if (!Usable(batch))
        return;
    s_shader = shader;
    s_shaderId = batch->shader;
    s_buildingCache = true;
    s_cacheCount = 0;
    s_kind = CubeKind(shader);
    s_cubes = 0;
    {
        // Identity matrix here and no camera below: the cache has to serve later matrices and
        // viewpoints.
        TransformPositions(batch, Matrix4::Identity(), shader);
        FlagGuard guard(shader);
        VoxelizeTriangles(batch, nullptr);
        Flush();
    }
    RenderItem** list = nullptr;
    if (s_cacheCount > 0) {
        list = static_cast<RenderItem**>(std::malloc(sizeof(RenderItem*) * static_cast<size_t>(s_cacheCount)));
        if (list)
            std::memcpy(list, s_cacheBatches, sizeof(RenderItem*) * static_cast<size_t>(s_cacheCount));
    }
    if (!list)
        for (int i = 0; i < s_cacheCount; i++)
            FreeCacheBatch(s_cacheBatches[i]);
    // An empty cache is attached too; VoxelizeItem then finds one and does not rebuild it on each
    // call.
    batch->cache = new VoxelCache(list, list ? s_cacheCount : 0);
    s_cacheCount = 0;
    s_buildingCache = false;
}

int VoxelizeMesh(RenderItem* batch, const View* view)
{
    return VoxelizeItem(batch, view, CameraPosition(view));
}

} // namespace Voxelizer

// Takes ownership of the list, which must come from malloc, and of the batches in it.
VoxelCache::VoxelCache(RenderItem** batches, int count)
    : batches_(batches)
    , count_(count)
{
}

void VoxelCache::Render(const View*, int)
{
    if (count_ <= 0)
        return;
    // One build uses one shader id, so the first batch's shader holds for the whole list.
    Shader* shader = ShaderManager::GetShader(batches_[0]->shader);
    if (!shader)
        return;
    int32_t flags = shader->flags;
    shader->flags &= ~SHADER_VOXELIZE;
    ShaderManager::DrawItems(shader, batches_, count_, true);
    shader->flags = flags;
}

VoxelCache::~VoxelCache()
{
    for (int i = 0; i < count_; i++)
        Voxelizer::FreeCacheBatch(batches_[i]);
    std::free(batches_);
}

// BuildCache deletes batch->cache; if that is this object, no member may be touched after the
// call.
void VoxelCache::Rebuild(RenderItem* batch)
{
    Voxelizer::BuildCache(batch);
}
