/*
 * Turns a set of ball centres into one triangle surface. The centres feed a summed falloff field,
 * computed lazily at grid points and cached for one build. BuildSurface finds a surface cell near
 * a centre, then floods from cell to cell along the surface, collecting triangles in one reused
 * batch that goes to a callback whenever it is nearly full. Render is that build with the render
 * queue as the callback. All state is file-wide, and Init must succeed before anything is drawn.
 */
#include "scene/metaballs.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/display/display.h"
#include "engine/math/vector3.h"
#include "engine/render/render_item.h"
#include "engine/render/render_queue.h"
#include "engine/render/shader_manager.h"
#include "scene/camera.h"
#include "scene/marching_cubes.h"

namespace Metaballs {

namespace {

constexpr int kGridPoints = kGridCells + 1;

// One entry per grid point, valid for the frame it was computed in.
struct FieldEntry {
    // The build that computed this entry; 0 means not computed yet, which is why s_frame is never
    // 0 during a build.
    uint32_t frame;
    float value;
    Vector3 direction;
};

constexpr int kLanes = 8;

struct Cell {
    int32_t x, y, z;
};

// Slots past s_ballCount must keep weight 0, because Sum reads whole groups of eight: with 3 balls
// it still reads slots 0 to 7. kMaxBalls is a multiple of kLanes, so the last group stays inside
// the arrays.
float s_ballX[kMaxBalls], s_ballY[kMaxBalls], s_ballZ[kMaxBalls], s_ballWeight[kMaxBalls];
int s_ballCount = 0;
int s_shader = -1;
FieldEntry s_cache[kGridPoints * kGridPoints * kGridPoints];
uint32_t s_frame = 0;
uint8_t s_visited[kGridCells * kGridCells * kGridCells / 8];
Cell* s_stack = nullptr;
int s_stackCount = 0;
int s_stackCapacity = 0;
RenderItem* s_batch = nullptr;
int s_vertexCount = 0;
int s_indexCount = 0;

// The processor's version is chosen by a resolver that runs before ThreadSanitizer's runtime
// is ready; those builds take the plain one.
#if defined(__SANITIZE_THREAD__)
#define METABALLS_WIDER_VECTORS
#else
#define METABALLS_WIDER_VECTORS __attribute__((target_clones("avx2", "default")))
#endif

// Sums the field of the centres at one point, eight centres at a time in
// separate lanes (the unused lanes of the last eight have weight 0); wider
// vectors where the processor has them.
METABALLS_WIDER_VECTORS void Sum(float px, float py, float pz, FieldEntry& e)
{
    float value[kLanes] = {}, sx[kLanes] = {}, sy[kLanes] = {}, sz[kLanes] = {};
    for (int b = 0; b < s_ballCount; b += kLanes)
        for (int l = 0; l < kLanes; l++) {
            float dx = px - s_ballX[b + l], dy = py - s_ballY[b + l], dz = pz - s_ballZ[b + l];
            float d2 = dx * dx + dy * dy + dz * dz;
            // The weight is 1 at the centre. A lone ball reaches kIsoLevel where 1 / (d2 + 1) =
            // 0.08, so d2 = 11.5 and the radius is about 3.39 grid units.
            float w = s_ballWeight[b + l] / (d2 + 1.0f);
            value[l] += w;
            // A centre on the point itself has no direction there.
            float r = std::sqrt(d2);
            // Dividing by r makes s * (dx, dy, dz) a vector of length w pointing away from the
            // centre; the sum later serves as the surface normal. The floor under r keeps the
            // division defined when r is 0.
            float s = (r > 0.0f ? w : 0.0f) / std::max(r, 1.0e-30f);
            sx[l] += s * dx;
            sy[l] += s * dy;
            sz[l] += s * dz;
        }
    float v = 0.0f;
    Vector3 d = {0.0f, 0.0f, 0.0f};
    for (int l = 0; l < kLanes; l++) {
        v += value[l];
        d.x += sx[l];
        d.y += sy[l];
        d.z += sz[l];
    }
    e.value = v;
    e.direction = d;
}

// Returns the cached entry, computing it on first use in a build. Coordinates run from 0 to 64,
// one more than the cells, and are not checked.
const FieldEntry& Field(int x, int y, int z)
{
    FieldEntry& e = s_cache[(x * kGridPoints + y) * kGridPoints + z];
    if (e.frame != s_frame) {
        Sum(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), e);
        e.frame = s_frame;
    }
    return e;
}

// Sets bit c where corner c is below kIsoLevel: 0 is a cell wholly inside the surface, 255 one
// wholly outside, and other values are crossed by it.
int CubeIndex(int i, int j, int k)
{
    int index = 0;
    for (int c = 0; c < MarchingCubes::kCorners; c++) {
        const int* o = MarchingCubes::kCornerOffset[c];
        if (Field(i + o[0], j + o[1], k + o[2]).value < kIsoLevel)
            index |= 1 << c;
    }
    return index;
}

bool Visited(int x, int y, int z)
{
    int bit = x + kGridCells * y + kGridCells * kGridCells * z;
    return s_visited[bit >> 3] >> (bit & 7) & 1;
}

void MarkVisited(int x, int y, int z)
{
    int bit = x + kGridCells * y + kGridCells * kGridCells * z;
    s_visited[bit >> 3] = static_cast<uint8_t>(s_visited[bit >> 3] | 1 << (bit & 7));
}

// Doubles the stack when it is full. If that fails, the old stack is kept intact and the cell is
// refused, so the trace can go on.
bool Push(int x, int y, int z)
{
    if (s_stackCount == s_stackCapacity) {
        int grown = s_stackCapacity * 2;
        Cell* s = static_cast<Cell*>(std::realloc(s_stack, sizeof(Cell) * static_cast<size_t>(grown)));
        if (!s)
            return false;
        s_stack = s;
        s_stackCapacity = grown;
    }
    s_stack[s_stackCount++] = {x, y, z};
    return true;
}

void DrawBatch(BatchFunction draw, void* context, int* batches)
{
    s_batch->vertexCount = s_vertexCount;
    s_batch->triangleCount = s_indexCount / 3;
    s_batch->shader = s_shader;
    draw(s_batch, context);
    ++*batches;
    s_vertexCount = s_indexCount = 0;
}

// Makes one vertex on each cell edge the surface crosses, then joins them into triangles. Vertices
// are not shared with neighbouring cells, so a cell can go into whichever batch is current.
void Polygonise(int i, int j, int k, int c)
{
    uint16_t mask = MarchingCubes::EdgeTable()[c];
    int vertexOf[MarchingCubes::kEdges];
    Vertex* out = s_batch->vertices;
    for (int e = 0; e < MarchingCubes::kEdges; e++) {
        if (!(mask >> e & 1))
            continue;
        const int* oa = MarchingCubes::kCornerOffset[MarchingCubes::kEdgeCorners[e][0]];
        const int* ob = MarchingCubes::kCornerOffset[MarchingCubes::kEdgeCorners[e][1]];
        const FieldEntry& a = Field(i + oa[0], j + oa[1], k + oa[2]);
        float va = a.value;
        Vector3 da = a.direction;
        const FieldEntry& b = Field(i + ob[0], j + ob[1], k + ob[2]);
        // The point where the field equals kIsoLevel on a straight line between the ends: values
        // 0.10 and 0.06 give t = -0.02 / -0.04 = 0.5.
        float t = (kIsoLevel - va) / (b.value - va);
        Vertex& v = out[s_vertexCount];
        v.x = static_cast<float>(i + oa[0]) + t * static_cast<float>(ob[0] - oa[0]);
        v.y = static_cast<float>(j + oa[1]) + t * static_cast<float>(ob[1] - oa[1]);
        v.z = static_cast<float>(k + oa[2]) + t * static_cast<float>(ob[2] - oa[2]);
        Vector3 n = {da.x + t * (b.direction.x - da.x), da.y + t * (b.direction.y - da.y), da.z + t * (b.direction.z - da.z)};
        n.Normalize();
        v.nx = n.x;
        v.ny = n.y;
        v.nz = n.z;
        v.colour = 0xFFFFFFFF;
        v.u = v.v = 0.0f;
        vertexOf[e] = s_vertexCount++;
    }
    const int8_t* row = MarchingCubes::TriangleTable()[c];
    for (int n = 0; n < MarchingCubes::kRowLength && row[n] != -1; n++)
        s_batch->indices[s_indexCount++] = static_cast<uint16_t>(vertexOf[row[n]]);
}

// Follows the surface from the cells on the stack until none is left. Cells are marked when pushed
// rather than when popped, so one reached from several neighbours is stacked once.
void Trace(BatchFunction draw, void* context, int* batches)
{
    while (s_stackCount > 0) {
        Cell cell = s_stack[--s_stackCount];
        int c = CubeIndex(cell.x, cell.y, cell.z);
        if (c == 0 || c == 255)
            continue;
        // Checked before the cell is added: at most 59963 entries are in use after this, which
        // leaves at least 37 of the 60000 free for one cell.
        if (s_vertexCount >= kBatchLimit || s_indexCount >= kBatchLimit)
            DrawBatch(draw, context, batches);
        Polygonise(cell.x, cell.y, cell.z, c);
        for (int dz = -1; dz <= 1; dz++)
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    int x = cell.x + dx, y = cell.y + dy, z = cell.z + dz;
                    if ((dx == 0 && dy == 0 && dz == 0) || x < 0 || y < 0 || z < 0 || x >= kGridCells || y >= kGridCells
                        || z >= kGridCells || Visited(x, y, z))
                        continue;
                    // Marked only after a successful push, so a cell refused for lack of memory
                    // can still be reached from another neighbour.
                    if (Push(x, y, z))
                        MarkVisited(x, y, z);
                }
    }
}


void AddAndFlush(RenderItem* batch, void*)
{
    RenderQueue::Add(batch);
    RenderQueue::Flush();
}

} // namespace

void Render(View& view)
{
    if (s_ballCount == 0 || !s_batch)
        return;
    view.SetRect(0.0f, 0.0f, 640.0f, 480.0f);
    view.Apply();
    view.UpdateFrustum();
    ShaderManager::SetCamera(&view);
    BuildSurface(AddAndFlush, nullptr);
}

int Init()
{
    Shutdown();
    if (MarchingCubes::SelfTest() != 0)
        return -1;
    Display::SetRenderState(D3DRS_LIGHTING, FALSE);
    s_batch = new RenderItem;
    s_batch->vertices = static_cast<Vertex*>(std::malloc(sizeof(Vertex) * kBatchVertices));
    s_batch->indices = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * kBatchVertices));
    s_stack = static_cast<Cell*>(std::malloc(sizeof(Cell) * kInitialStack));
    if (!s_batch->vertices || !s_batch->indices || !s_stack) {
        Shutdown();
        return -1;
    }
    s_stackCapacity = kInitialStack;
    for (int i = 0; i < kBatchVertices; i++)
        s_batch->indices[i] = static_cast<uint16_t>(i);
    s_batch->vertexBuffer = s_batch->indexBuffer = -1;
    s_batch->world = Matrix4::Identity();
    s_batch->shader = s_shader;
    s_vertexCount = s_indexCount = 0;
    return 0;
}

int Shutdown()
{
    if (s_batch) {
        std::free(s_batch->vertices);
        std::free(s_batch->indices);
        s_batch->vertices = nullptr;
        s_batch->indices = nullptr;
        delete s_batch;
        s_batch = nullptr;
    }
    std::free(s_stack);
    s_stack = nullptr;
    s_stackCount = s_stackCapacity = 0;
    return 0;
}

void SetShader(int id)
{
    s_shader = id;
}

void ClearBalls()
{
    s_ballCount = 0;
    for (int b = 0; b < kMaxBalls; b++) {
        s_ballX[b] = s_ballY[b] = s_ballZ[b] = 0.0f;
        s_ballWeight[b] = 0.0f;
    }
}

// Balls outside the grid are accepted: they add to the field, though BuildSurface does not start a
// trace from those beyond its range test.
void AddBall(const float p[3])
{
    if (s_ballCount >= kMaxBalls || !std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
        return;
    s_ballX[s_ballCount] = p[0];
    s_ballY[s_ballCount] = p[1];
    s_ballZ[s_ballCount] = p[2];
    s_ballWeight[s_ballCount] = 1.0f;
    s_ballCount++;
}

int BallCount()
{
    return s_ballCount;
}

float FieldValue(int x, int y, int z)
{
    FieldEntry e;
    Sum(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), e);
    return e.value;
}

int BuildSurface(BatchFunction draw, void* context)
{
    if (!s_batch)
        return -1;
    std::memset(s_visited, 0, sizeof s_visited);
    s_vertexCount = s_indexCount = 0;
    // A new frame number empties the cache; on wrapping it is cleared for real.
    if (++s_frame == 0) {
        for (FieldEntry& e : s_cache)
            e.frame = 0;
        s_frame = 1;
    }
    int batches = 0;
    for (int b = 0; b < s_ballCount; b++) {
        // Truncation toward zero keeps -0.5 in cell 0.
        if (!(s_ballX[b] > -1.0f && s_ballX[b] < 64.0f && s_ballY[b] > -1.0f && s_ballY[b] < 64.0f && s_ballZ[b] > -1.0f
                && s_ballZ[b] < 64.0f))
            continue;
        int i = static_cast<int>(s_ballX[b]), j = static_cast<int>(s_ballY[b]), k = static_cast<int>(s_ballZ[b]);
        // Walks in +x from the centre's cell to the first cell the surface crosses. If the grid
        // ends first, this centre starts no trace.
        for (int x = i; x < kGridCells; x++) {
            int c = CubeIndex(x, j, k);
            if (c == 0 || c == 255)
                continue;
            // A visited cell belongs to a surface already traced from an earlier centre, as when
            // two balls have merged; tracing it again would duplicate triangles.
            if (!Visited(x, j, k)) {
                MarkVisited(x, j, k);
                s_stackCount = 0;
                Push(x, j, k);
                Trace(draw, context, &batches);
            }
            break;
        }
    }
    if (s_vertexCount != 0)
        DrawBatch(draw, context, &batches);
    return batches;
}

} // namespace Metaballs
