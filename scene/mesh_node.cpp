/*
 * Turns loaded meshes into drawable batches and draws them for a tree of nodes. RenderMesh::Create
 * copies the elements into shared vertex and index arrays, and BuildShadowVolumes then derives a
 * volume from each batch that fits 16-bit indices. MeshNode::Draw computes the node's world
 * matrix, draws its children, then sends its own batches to the render queue, the stencil shadow
 * code or the beam effect, depending on the pass flags and the shader. Parents must be handled
 * before children, whose matrices build on theirs.
 */
#include "scene/mesh_node.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "engine/display/display.h"
#include "engine/render/render_queue.h"
#include "engine/render/resource_manager.h"
#include "engine/render/shader_manager.h"
#include "engine/render/zoom_blur.h"
#include "scene/camera.h"
#include "scene/mesh.h"

namespace {

// Each format must match the vertices drawn with it: six floats of position and normal for the
// shadow, FlareVertex for the flare and ScreenVertex for the screen quad.
constexpr DWORD kShadowFormat = 0x12;
constexpr DWORD kFlareFormat = 0x142;
constexpr DWORD kScreenFormat = 0x144;
// Factor on the light vector when a shadow vertex is moved. A point light's vector has unit
// length, so there it is a distance.
constexpr float kExtrusion = 100000.0f;
const uint16_t kQuadIndices[6] = {0, 2, 1, 0, 3, 2};

struct FlareVertex {
    float x, y, z;
    DWORD colour;
    float u, v;
};

struct ScreenVertex {
    float x, y, z, rhw;
    DWORD colour;
    float u, v;
};

// The shadow pass moves a copy of each volume's vertices; the copy is kept
// between frames so that drawing allocates only when a larger volume comes.
std::vector<float> s_shadowScratch;

// The cast needs Matrix4 to have the memory layout of D3DMATRIX.
void SetWorld(IDirect3DDevice8* device, const Matrix4& m)
{
    device->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(&m));
}

// An edge as its two end positions. The byte order used is not numeric, but it is consistent,
// which is all the map needs; six floats leave no padding to compare. Ends match only when their
// bits do.
struct EdgeKey {
    float a[3];
    float b[3];
    bool operator<(const EdgeKey& o) const { return std::memcmp(this, &o, sizeof *this) < 0; }
};

// The faces on either side of an edge, -1 where there is none. A slot is the corner at which that
// face starts the edge, which then runs to its next corner.
struct ShadowEdge {
    int firstFace = -1;
    int secondFace = -1;
    int firstSlot = 0;
    int secondSlot = 0;
};

} // namespace

// Also cleans up after a Create that failed halfway. -1 marks a buffer that was not obtained.
RenderMesh::~RenderMesh()
{
    std::free(name);
    if (vertexBuffer != -1)
        ResourceManager::ReleaseVertexBuffer(vertexBuffer);
    if (indexBuffer != -1)
        ResourceManager::ReleaseIndexBuffer(indexBuffer);
    delete[] batches;
    delete[] vertices;
    delete[] indices;
}

// Call it once per object, as it takes new storage without releasing old. Element shaders must
// already be acquired, because their numbers are copied into the batches. On failure the parts
// already taken stay for the destructor.
int RenderMesh::Create(const Mesh& mesh, bool withDevice)
{
    const char* meshName = mesh.name ? mesh.name : "";
    size_t length = std::strlen(meshName);
    name = static_cast<char*>(std::malloc(length + 1));
    if (!name)
        return -1;
    std::memcpy(name, meshName, length + 1);
    size_t v = 0, i = 0;
    for (unsigned e = 0; e < mesh.elementCount; e++) {
        v += mesh.elements[e].vertexCount;
        i += mesh.elements[e].indexCount;
    }
    if (mesh.elementCount) {
        batches = new (std::nothrow) RenderItem[mesh.elementCount];
        if (!batches)
            return -1;
        batchCount = static_cast<int>(mesh.elementCount);
    }
    vertices = new (std::nothrow) Vertex[v ? v : 1];
    indices = new (std::nothrow) uint16_t[i ? i : 1];
    if (!vertices || !indices)
        return -1;
    // Large meshes also get device buffers. The arrays in memory remain, since the batches point
    // into them and BuildShadowVolume reads them, while write-only buffers are not meant to be
    // read back.
    bool isStatic = withDevice && v * sizeof(Vertex) >= kStaticMeshBytes;
    if (isStatic) {
        vertexBuffer = ResourceManager::CreateVertexBuffer(static_cast<int>(v * sizeof(Vertex)), D3DUSAGE_WRITEONLY,
            kVertexFormat, D3DPOOL_MANAGED);
        indexBuffer = ResourceManager::CreateIndexBuffer(static_cast<int>(i * 2), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
            D3DPOOL_MANAGED);
        if (vertexBuffer == -1 || indexBuffer == -1)
            return -1;
    }
    // Offsets of the current batch in the shared arrays. After an element of 4 vertices and 6
    // indices, the next starts at vertex 4 and index 6. Its indices are copied unchanged and still
    // count from its own first vertex.
    int firstVertex = 0, firstIndex = 0;
    radius = 0.0f;
    for (unsigned e = 0; e < mesh.elementCount; e++) {
        const MeshElement& el = mesh.elements[e];
        RenderItem& b = batches[e];
        b.vertexBuffer = vertexBuffer;
        b.indexBuffer = indexBuffer;
        b.vertices = vertices + firstVertex;
        b.indices = indices + firstIndex;
        b.firstVertex = firstVertex;
        b.vertexCount = static_cast<int>(el.vertexCount);
        b.firstIndex = firstIndex;
        b.triangleCount = static_cast<int>(el.indexCount / 3);
        b.shader = el.shader;
        b.world = Matrix4::Identity();
        for (unsigned k = 0; k < el.vertexCount; k++) {
            const MeshVertex& m = el.vertices[k];
            vertices[firstVertex + k] = {m.x, m.y, m.z, m.nx, m.ny, m.nz, m.colour, m.u, -m.v};
            // The radius is measured from the model's origin, not its centre, because Draw places
            // the culling sphere at the node's position.
            float r = Vector3{m.x, m.y, m.z}.Length();
            if (r > radius)
                radius = r;
        }
        std::memcpy(indices + firstIndex, el.indices, el.indexCount * sizeof(uint16_t));
        firstVertex += static_cast<int>(el.vertexCount);
        firstIndex += static_cast<int>(el.indexCount);
    }
    if (isStatic) {
        IDirect3DVertexBuffer8* vb = ResourceManager::GetVertexBuffer(vertexBuffer);
        IDirect3DIndexBuffer8* ib = ResourceManager::GetIndexBuffer(indexBuffer);
        BYTE* data = nullptr;
        if (!vb || FAILED(vb->Lock(0, 0, &data, 0)) || !data)
            return -1;
        std::memcpy(data, vertices, v * sizeof(Vertex));
        vb->Unlock();
        data = nullptr;
        if (i) {
            if (!ib || FAILED(ib->Lock(0, 0, &data, 0)) || !data)
                return -1;
            std::memcpy(data, indices, i * 2);
            ib->Unlock();
        }
    }
    return 0;
}

void RenderMesh::BindMaterials()
{
    for (int b = 0; b < batchCount; b++)
        if (batches[b].shader != -1)
            if (Shader* s = ShaderManager::GetShader(batches[b].shader))
                s->PrepareItem(&batches[b]);
}

// Run it after Create and once per mesh, since it stores a new volume in the batch. Batches that
// are skipped count as success.
int RenderMesh::BuildShadowVolumes()
{
    for (int b = 0; b < batchCount; b++)
        if (BuildShadowVolume(batches[b]) != 0)
            return -1;
    return 0;
}

// Gives each triangle its own three vertices carrying the face normal, so that drawing can move
// whole faces apart. Shared edges get quads of no width, which stretch when one neighbour moves
// and the other stays. A tetrahedron gives 12 vertices, 12 edge triangles and 4 face triangles.
int RenderMesh::BuildShadowVolume(RenderItem& batch)
{
    const int triangles = batch.triangleCount;
    // A volume has three vertices per triangle; one that cannot be indexed
    // with 16 bits is not built (the batch then casts no shadow).
    if (triangles <= 0 || 3 * static_cast<long>(triangles) > 65535)
        return 0;
    ShadowVolume* volume = static_cast<ShadowVolume*>(std::calloc(1, sizeof(ShadowVolume)));
    if (!volume)
        return -1;
    // 18 floats are three vertices of six: position, then face normal.
    volume->vertices = static_cast<float*>(std::malloc(sizeof(float) * 18 * static_cast<size_t>(triangles)));
    volume->vertexCount = 3 * triangles;
    std::map<EdgeKey, ShadowEdge> edges;
    if (!volume->vertices) {
        std::free(volume);
        return -1;
    }
    auto corner = [&](int t, int k) {
        const Vertex& v = batch.vertices[batch.indices[3 * t + k]];
        return Vector3{v.x, v.y, v.z};
    };
    for (int t = 0; t < triangles; t++) {
        Vector3 p[3] = {corner(t, 0), corner(t, 1), corner(t, 2)};
        Vector3 n = Vector3::Cross(Vector3::Subtract(p[2], p[0]), Vector3::Subtract(p[1], p[0]));
        n.Normalize();
        for (int k = 0; k < 3; k++) {
            float* out = volume->vertices + 6 * (3 * t + k);
            out[0] = p[k].x;
            out[1] = p[k].y;
            out[2] = p[k].z;
            out[3] = n.x;
            out[4] = n.y;
            out[5] = n.z;
        }
        for (int slot = 0; slot < 3; slot++) {
            Vector3 a = p[slot], b = p[(slot + 1) % 3];
            EdgeKey key;
            // Sorting the ends gives both neighbours the same key, whichever way they run the
            // edge.
            if (std::memcmp(&a, &b, sizeof a) <= 0) {
                std::memcpy(key.a, &a, sizeof key.a);
                std::memcpy(key.b, &b, sizeof key.b);
            } else {
                std::memcpy(key.a, &b, sizeof key.a);
                std::memcpy(key.b, &a, sizeof key.b);
            }
            ShadowEdge& e = edges[key];
            // A third face on the same edge is not recorded; the quad joins the first two.
            if (e.firstFace == -1) {
                e.firstFace = t;
                e.firstSlot = slot;
            } else if (e.secondFace == -1) {
                e.secondFace = t;
                e.secondSlot = slot;
            }
        }
    }
    const size_t indexCount = edges.size() * 6 + 3 * static_cast<size_t>(triangles);
    volume->indices = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * indexCount));
    if (!volume->indices) {
        std::free(volume->vertices);
        std::free(volume);
        return -1;
    }
    size_t n = 0;
    for (const auto& entry : edges) {
        const ShadowEdge& e = entry.second;
        // Each face's copy of the edge, in that face's own corner order, so
        // that the quad runs the first face's edge the way the face does.
        const uint16_t f1A = static_cast<uint16_t>(3 * e.firstFace + e.firstSlot);
        const uint16_t f1B = static_cast<uint16_t>(3 * e.firstFace + (e.firstSlot + 1) % 3);
        if (e.secondFace == -1) {
            // An edge with one face has nothing to connect to. Its six indices name the same
            // vertex, so they draw nothing but keep the count at six per edge.
            for (int k = 0; k < 6; k++)
                volume->indices[n++] = f1A;
            continue;
        }
        const uint16_t f2A = static_cast<uint16_t>(3 * e.secondFace + e.secondSlot);
        const uint16_t f2B = static_cast<uint16_t>(3 * e.secondFace + (e.secondSlot + 1) % 3);
        // X is the second face's corner at f1A, Y the one at f1B.
        uint16_t x = f2B, y = f2A;
        // Neighbours normally run a shared edge in opposite directions, so the default pairs f2B
        // with f1A. If both run it the same way, the positions (12 bytes) match here and the pair
        // is swapped.
        if (std::memcmp(volume->vertices + 6 * f2A, volume->vertices + 6 * f1A, 12) == 0) {
            x = f2A;
            y = f2B;
        }
        // If face 0 runs the edge 0 to 1 and face 1 runs it back as 3 to 4, then x is 4 and y is
        // 3, giving triangles 0 1 4 and 1 3 4.
        const uint16_t quad[6] = {f1A, f1B, x, f1B, y, x};
        for (uint16_t q : quad)
            volume->indices[n++] = q;
    }
    volume->edgeTriangleCount = static_cast<int>(n / 3);
    // The faces follow with their corner order reversed. They then run each shared edge against
    // the quad, which gives the closed volume one consistent winding.
    for (int t = 0; t < triangles; t++) {
        volume->indices[n++] = static_cast<uint16_t>(3 * t);
        volume->indices[n++] = static_cast<uint16_t>(3 * t + 2);
        volume->indices[n++] = static_cast<uint16_t>(3 * t + 1);
    }
    volume->triangleCount = static_cast<int>(n / 3);
    batch.shadowVolume = volume;
    return 0;
}

// Without a track the position is the one Draw last stored, which is the translation of the world
// matrix, while the rotation is the node's own.
void MeshNode::GetTransform(float time, Vector3* outPosition, Quaternion* outRotation) const
{
    if (animation.track) {
        animation.track->Sample(time, animation.startTime, outPosition, outRotation);
        return;
    }
    if (outPosition)
        *outPosition = position;
    if (outRotation)
        *outRotation = rotation;
}

// A disabled node hides its whole subtree. The world matrix and position are updated before
// children or batches use them.
void MeshNode::Draw(View& view, int, float time, bool shadowVolumes, bool receivers, bool nonReceivers, bool beams,
    const SceneLight* light)
{
    if (!enabled)
        return;
    Matrix4 local;
    if (animation.track) {
        PosRot s;
        animation.track->SampleAt(time, animation.startTime, s);
        Matrix4::FromQuaternion(local, s.position, s.rotation);
    } else {
        Matrix4::FromQuaternion(local, localPosition, rotation);
    }
    if (parent)
        Matrix4::Multiply(world, local, parent->world);
    else
        world = local;
    position = {world._41, world._42, world._43};
    // Children come before the mesh and frustum tests, so they are drawn even when this node has
    // no mesh or is out of view.
    for (MeshNode* child : children)
        child->Draw(view, -1, time, shadowVolumes, receivers, nonReceivers, beams, light);
    if (!renderMesh)
        return;
    // Culling is skipped in the shadow pass, since an object outside the view can still throw its
    // shadow into it.
    if (!shadowVolumes && view.SphereInFrustum(position, renderMesh->radius) == -1)
        return;
    // Filled by the first DrawShadowVolume call and reused for the node's other batches, because
    // the world matrix and light stay the same.
    bool lightReady = false, directional = false;
    Vector3 lightVector = {0, 0, 0};
    for (int b = 0; b < renderMesh->batchCount; b++) {
        RenderItem& batch = renderMesh->batches[b];
        Shader* s = ShaderManager::GetShader(batch.shader);
        bool queue;
        // A batch without a shader is queued whatever the pass flags. Otherwise the beam test
        // comes first, then the shadow test, and both keep the batch out of the queue. What
        // remains is queued by whether its shader receives shadows.
        if (!s) {
            queue = true;
        } else if (beams && s->projectBeams) {
            DrawBeam(view, batch);
            continue;
        } else if (shadowVolumes && s->projectShadows) {
            if (batch.shadowVolume && light)
                DrawShadowVolume(batch, light, lightReady, lightVector, directional);
            continue;
        } else {
            queue = (receivers && s->receiveShadows) || (nonReceivers && !s->receiveShadows);
        }
        if (!queue)
            continue;
        // Depth is measured from one forward vector ahead of the camera: with the camera at 0
        // looking along z, a node at z = 5 gets depth 4.
        Vector3 d = Vector3::Subtract(Vector3::Subtract(position, view.camera.position), view.forward);
        batch.depth = d.Length();
        batch.world = world;
        RenderQueue::Add(&batch);
    }
}

// Moves part of the volume away from the light and draws it twice to count in the stencil buffer.
// Counting where the depth test fails also works with the camera inside the volume, but needs the
// volume closed, hence its face triangles.
void MeshNode::DrawShadowVolume(RenderItem& batch, const SceneLight* light, bool& lightReady, Vector3& lightVector,
    bool& directional)
{
    IDirect3DDevice8* device = Display::GetDevice();
    if (!device)
        return;
    if (!lightReady) {
        Matrix4 inverse;
        // The light is brought into model space, which spares transforming the volume's vertices.
        // InvertRigid requires a matrix of rotation and translation alone. A direction takes just
        // the rotation, a position both.
        Matrix4::InvertRigid(world, inverse);
        directional = light->light.Type == D3DLIGHT_DIRECTIONAL;
        if (directional) {
            Vector3 d = {light->light.Direction.x, light->light.Direction.y, light->light.Direction.z};
            Matrix4::TransformVectors(inverse, &lightVector, &d, 1);
        } else {
            Vector3 p = {light->light.Position.x, light->light.Position.y, light->light.Position.z};
            Matrix4::TransformPoints(inverse, &lightVector, &p, 1);
        }
        if (Shader* stencil = ShaderManager::FindShader("STENCIL"))
            ShaderManager::SetupPass(stencil, 0);
        device->SetVertexShader(kShadowFormat);
        SetWorld(device, world);
        // The volume must not alter the depth of the scene it is tested against.
        Display::SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
        Display::SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
        Display::SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
        lightReady = true;
    }
    const ShadowVolume& volume = *batch.shadowVolume;
    size_t floats = 6 * static_cast<size_t>(volume.vertexCount);
    // Batches share this buffer and overwrite it in turn; that works because
    // DrawIndexedPrimitiveUP has finished reading when it returns.
    if (s_shadowScratch.size() < floats)
        s_shadowScratch.resize(floats);
    float* moved = s_shadowScratch.data();
    std::memcpy(moved, volume.vertices, floats * sizeof(float));
    for (int k = 0; k < volume.vertexCount; k++) {
        float* v = moved + 6 * k;
        Vector3 d;
        if (directional) {
            d = lightVector;
        } else {
            d = {v[0] - lightVector.x, v[1] - lightVector.y, v[2] - lightVector.z};
            d.Normalize();
        }
        // With normal (0,0,-1) and d (0,0,1) the product is -1, so the vertex moves 100000 along
        // z. For a point light the sign depends on which side of the face's plane the light lies,
        // so a face's three corners move or stay together.
        if (v[3] * d.x + v[4] * d.y + v[5] * d.z < 0.0f) {
            v[0] += kExtrusion * d.x;
            v[1] += kExtrusion * d.y;
            v[2] += kExtrusion * d.z;
        }
    }
    Display::SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    Display::SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
    Display::SetRenderState(D3DRS_ZBIAS, 0);
    Display::SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    Display::SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_INCR);
    device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(volume.vertexCount),
        static_cast<UINT>(volume.triangleCount), volume.indices, D3DFMT_INDEX16, moved, 24);
    // The second pass draws the opposite winding and counts down. Where a line of sight passes
    // both sides behind the scene, the counts cancel; where it passes one, a difference remains.
    Display::SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    Display::SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_DECR);
    device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(volume.vertexCount),
        static_cast<UINT>(volume.triangleCount), volume.indices, D3DFMT_INDEX16, moved, 24);
    Display::SetRenderState(D3DRS_ZBIAS, 0);
}

// Renders flare and silhouette to a shared texture, blurs it, and lays the result over the screen
// with a second flare. If the device or a beam shader is missing it draws nothing, and Draw does
// not queue the batch instead.
void MeshNode::DrawBeam(View& view, RenderItem& batch)
{
    IDirect3DDevice8* device = Display::GetDevice();
    int flareId = ShaderManager::FindShaderId("BEAMFLARE");
    int opaqueId = ShaderManager::FindShaderId("BEAMOPAQUE");
    Shader* flare = ShaderManager::GetShader(flareId);
    Shader* opaque = ShaderManager::GetShader(opaqueId);
    if (!device || !flare || !opaque)
        return;
    // Items already queued belong to the current target and must be drawn before it changes.
    RenderQueue::Flush();
    // Remembered so that a failed push is undone only if the stack really grew.
    const int depth = ResourceManager::GetRenderTargetDepth();
    if (ResourceManager::PushRenderTarget(ResourceManager::GetSharedRenderTexture(0),
            ResourceManager::GetSharedDepthSurface(0))
        != 0) {
        // A failed push may or may not have left its entry on the stack.
        if (ResourceManager::GetRenderTargetDepth() > depth)
            ResourceManager::PopRenderTarget();
        Viewport::Refresh();
        return;
    }
    // Run after each change of target, here and after the pop, to set the view up for the new one.
    view.Apply();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    float r = renderMesh->radius;
    // The quad faces the camera and spans the bounding sphere: radius 2 makes it 4 by 4 around the
    // node.
    Vector3 R = {view.right.x * r, view.right.y * r, view.right.z * r};
    Vector3 U = {view.up.x * r, view.up.y * r, view.up.z * r};
    const Vector3& P = position;
    // Both triangles share the diagonal from corner 0 to corner 2, so vertex alpha is full along
    // it and falls to 0 at corners 1 and 3.
    const FlareVertex quad[4] = {
        {P.x - R.x - U.x, P.y - R.y - U.y, P.z - R.z - U.z, 0xFFFFFFFF, 0, 0},
        {P.x + R.x - U.x, P.y + R.y - U.y, P.z + R.z - U.z, 0x00FFFFFF, 1, 0},
        {P.x + R.x + U.x, P.y + R.y + U.y, P.z + R.z + U.z, 0xFFFFFFFF, 1, 1},
        {P.x - R.x + U.x, P.y - R.y + U.y, P.z - R.z + U.z, 0x00FFFFFF, 0, 1},
    };
    const Matrix4 identity = Matrix4::Identity();
    // The corners are already in world space, hence the identity matrix.
    auto drawFlare = [&] {
        ShaderManager::SetupPass(flare, 0);
        SetWorld(device, identity);
        device->SetVertexShader(kFlareFormat);
        device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, kQuadIndices, D3DFMT_INDEX16, quad, sizeof(FlareVertex));
    };
    drawFlare();
    // The silhouette over the flare; the copy owns nothing of the batch.
    RenderItem silhouette;
    silhouette.vertexBuffer = batch.vertexBuffer;
    silhouette.indexBuffer = batch.indexBuffer;
    silhouette.vertices = batch.vertices;
    silhouette.indices = batch.indices;
    silhouette.firstVertex = batch.firstVertex;
    silhouette.vertexCount = batch.vertexCount;
    silhouette.firstIndex = batch.firstIndex;
    silhouette.triangleCount = batch.triangleCount;
    silhouette.world = world;
    silhouette.depth = batch.depth;
    silhouette.shader = opaqueId;
    Shader* own = ShaderManager::GetShader(batch.shader);
    // The silhouette takes the batch's own deformer so that its outline matches. The opaque shader
    // is a shared object, so its deformer is put back, but only after Flush has drawn with the
    // borrowed one.
    VertexDeformer* saved = opaque->deformer;
    opaque->deformer = own ? own->deformer : nullptr;
    RenderQueue::Add(&silhouette);
    // Flushed at once, while the local item still exists and the off-screen target is active.
    RenderQueue::Flush();
    opaque->deformer = saved;
    ResourceManager::PopRenderTarget();
    view.Apply();
    // The source image is in shared texture 0, so texture 1 comes first in the pair.
    const int pair[2] = {ResourceManager::GetSharedRenderTexture(1), ResourceManager::GetSharedRenderTexture(0)};
    int blurred = ZoomBlur(ResourceManager::GetSharedRenderTexture(0), pair, 0.01f, false, 12, 0xFF858585);
    // This flare goes to the restored target, even if the blur failed. Its pass setup also serves
    // the screen quad, so the blurred texture must be set after it.
    drawFlare();
    if (blurred == -1)
        return;
    Display::SetTexture(0, ResourceManager::GetTexture(blurred));
    float w = Viewport::GetWidth(), h = Viewport::GetHeight();
    // Shifting by half a pixel lines texels up with pixels in Direct3D 8: a width of 640 runs from
    // -0.5 to 639.5.
    const ScreenVertex screen[4] = {
        {-0.5f, -0.5f, 0, 1, 0xFFFFFFFF, 0, 0},
        {w - 0.5f, -0.5f, 0, 1, 0xFFFFFFFF, 1, 0},
        {w - 0.5f, h - 0.5f, 0, 1, 0xFFFFFFFF, 1, 1},
        {-0.5f, h - 0.5f, 0, 1, 0xFFFFFFFF, 0, 1},
    };
    device->SetVertexShader(kScreenFormat);
    device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, kQuadIndices, D3DFMT_INDEX16, screen, sizeof(ScreenVertex));
}
