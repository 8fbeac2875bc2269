/*
 * Draws the scene's generated objects. Init stores a shader and a pointer to the animation or
 * owning node; Draw then brings the shape up to date, places it and submits triangles. BolaSync
 * and Spherical go through the render queue by way of QueueShape, while the particles, tunnel,
 * tube and ball set device state and draw directly. Vertex copies and quad indices are shared by
 * objects of a kind, so one object's draw has to finish before the next one starts.
 */
#include "scene/objects.h"

#include <cmath>
#include <cstring>

#include "engine/base/engine_time.h"
#include "engine/base/error_box.h"
#include "engine/display/display.h"
#include "engine/image/image.h"
#include "engine/math/fast_sin.h"
#include "engine/render/render_item.h"
#include "engine/render/render_queue.h"
#include "engine/render/resource_manager.h"
#include "engine/render/shader_manager.h"
#include "scene/bola_sync.h"
#include "scene/camera.h"
#include "scene/mesh_node.h"
#include "scene/scene.h"
#include "scene/spherical.h"
#include "scene/track.h"
#include "scene/trauma.h"

namespace {

// Sets the device's matrix directly, for draws that bypass the render queue; without a device it
// does nothing.
void SetWorld(const Matrix4& m)
{
    if (IDirect3DDevice8* device = Display::GetDevice())
        device->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(&m));
}

// Positions and normals of a shared shape into the dynamic buffers, queued as
// one batch with the object's world matrix and shader.
void QueueShape(const Vector3* positions, const Vector3* normals, int vertexCount, const uint16_t* indices, int triangleCount,
    Vertex* copy, const Matrix4& world, int shader)
{
    for (int i = 0; i < vertexCount; i++)
        copy[i] = {positions[i].x, positions[i].y, positions[i].z, normals[i].x, normals[i].y, normals[i].z, 0xFFFFFFFF, 0, 0};
    int vb = ResourceManager::GetDynamicVertexBuffer(), ib = ResourceManager::GetDynamicIndexBuffer();
    void* data = nullptr;
    int vertexOffset = ResourceManager::LockDynamicVertices(vb, vertexCount * static_cast<int>(sizeof(Vertex)), &data);
    if (vertexOffset < 0)
        return;
    std::memcpy(data, copy, sizeof(Vertex) * static_cast<size_t>(vertexCount));
    ResourceManager::UnlockVertexBuffer(vb);
    // Three 16-bit indices make 6 bytes per triangle. The vertex buffer is already unlocked, so
    // the return below leaves no lock behind.
    int indexOffset = ResourceManager::LockDynamicIndices(ib, triangleCount * 6, &data);
    if (indexOffset < 0)
        return;
    std::memcpy(data, indices, static_cast<size_t>(triangleCount) * 6);
    ResourceManager::UnlockIndexBuffer(ib);
    RenderItem item;
    item.vertexBuffer = vb;
    item.indexBuffer = ib;
    // The system copies serve shaders that rewrite vertices on the CPU.
    item.vertices = copy;
    item.indices = const_cast<uint16_t*>(indices);
    // Byte offsets become element numbers here: an index offset of 12 bytes gives firstIndex 6.
    // The indices themselves still count from 0 within the shape.
    item.firstVertex = vertexOffset / static_cast<int>(sizeof(Vertex));
    item.vertexCount = vertexCount;
    item.firstIndex = indexOffset / 2;
    item.triangleCount = triangleCount;
    item.world = world;
    item.shader = shader;
    // The item is a local and copy is rewritten by the next object of the kind, so the queue is
    // emptied before returning.
    RenderQueue::Add(&item);
    RenderQueue::Flush();
}

Vertex s_bolaVertices[BolaSyncShape::kVertices];
Vertex s_sphericalVertices[SphericalShapes::kVertices];
uint16_t s_quadIndices[ParticleSystem::kBatchQuads * 6];
bool s_quadIndicesBuilt = false;

// Pose callback for the emitter; context is the ParticleSystem. The system's own pose is the
// fallback, and the owner's track replaces it when there is one. The owner's untracked position is
// not consulted.
void OwnerPose(float sceneTime, Vector3* position, Quaternion* rotation, void* context)
{
    const ParticleSystem* p = static_cast<const ParticleSystem*>(context);
    const Animatable* a = p->owner ? &p->owner->animation : nullptr;
    *position = p->position;
    *rotation = p->rotation;
    if (a && a->track)
        a->track->Sample(sceneTime, a->startTime, position, rotation);
}

// Visibility callback for the tube; context is the View, whose test gives -1 for a sphere outside
// the frustum.
bool SphereVisible(const Vector3& centre, float radius, void* context)
{
    return static_cast<const View*>(context)->SphereInFrustum(centre, radius) != -1;
}

// Draws the whole geometry once per pass, in pass order. An unknown shader still gives one draw,
// with whatever state is set at that moment.
void DrawPasses(int shaderId, DynamicGeometry& geometry)
{
    Shader* s = ShaderManager::GetShader(shaderId);
    if (!s) {
        geometry.Draw();
        return;
    }
    for (int pass = 0; pass < s->passCount; pass++) {
        ShaderManager::SetupPass(s, pass);
        geometry.Draw();
    }
}

} // namespace

// Builds the matrix from the track when there is one and from the given pose otherwise. Sampling
// writes into copies, so the object's stored pose stays unchanged.
void ObjectWorld(const Animatable* animation, float time, const Vector3& position, const Quaternion& rotation, Matrix4& out)
{
    Vector3 p = position;
    Quaternion q = rotation;
    if (animation && animation->track)
        animation->track->Sample(time, animation->startTime, &p, &q);
    Matrix4::FromQuaternion(out, p, q);
}

void BolaSync::Init(int shaderId, const Animatable* a)
{
    shader = shaderId;
    animation = a;
}

void BolaSync::Draw(View&, int, float time)
{
    const float* spectrum = nullptr;
    SpectrumSource* source = BolaSyncShape::GetSpectrumSource();
    // A failed call may have left the pointer set, so it is put back to null; Update then runs
    // without a spectrum.
    if (!source || !source->GetSpectrum(&spectrum, time))
        spectrum = nullptr;
    BolaSyncShape::Update(spectrum);
    Matrix4 world;
    ObjectWorld(animation, time, position, rotation, world);
    QueueShape(BolaSyncShape::Positions(), BolaSyncShape::Normals(), BolaSyncShape::kVertices, BolaSyncShape::Indices(),
        BolaSyncShape::kTriangles, s_bolaVertices, world, shader);
}

void Spherical::Init(int shaderId, const Animatable* a)
{
    shader = shaderId;
    animation = a;
}

void Spherical::Draw(View&, int, float time)
{
    // The morph runs on the engine clock, while the placement below follows the time passed in.
    SphericalShapes::Morph(GetEngineTime());
    Matrix4 world;
    ObjectWorld(animation, time, position, rotation, world);
    QueueShape(SphericalShapes::Positions(), SphericalShapes::Normals(), SphericalShapes::kVertices, SphericalShapes::Indices(),
        SphericalShapes::kTriangles, s_sphericalVertices, world, shader);
}

// Resets the emitter, so SetParams has to come after Init. The node may be null; OwnerPose then
// uses the system's own pose.
void ParticleSystem::Init(int shaderId, MeshNode* node)
{
    emitter.ResetParams();
    shader = shaderId;
    owner = node;
    // The index table is the same for all particle systems and is built once. Quad 1 gets 4, 5, 6
    // and 4, 7, 6: two triangles sharing the diagonal from 4 to 6.
    if (!s_quadIndicesBuilt) {
        for (int a = 0; a < kBatchQuads; a++) {
            const int q[6] = {4 * a, 4 * a + 1, 4 * a + 2, 4 * a, 4 * a + 3, 4 * a + 2};
            for (int k = 0; k < 6; k++)
                s_quadIndices[6 * a + k] = static_cast<uint16_t>(q[k]);
        }
        s_quadIndicesBuilt = true;
    }
}

void ParticleSystem::ResetParams()
{
    emitter.ResetParams();
}

void ParticleSystem::SetParams(const char* text)
{
    emitter.SetParams(text);
}

void ParticleSystem::Draw(View& view, int, float time)
{
    IDirect3DDevice8* device = Display::GetDevice();
    if (!device)
        return;
    ResourceManager::NewFrame();
    Display::SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetVertexShader(kVertexFormat);
    Display::SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
    Display::SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
    Display::SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    Display::SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    Display::SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_POINT);
    // Adding source to destination makes the result independent of drawing order, so the particles
    // are not sorted. With the depth states below they neither hide anything nor get hidden.
    Display::SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    Display::SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    Display::SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    Display::SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    Display::SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    // The two triangles of a quad wind opposite ways, so culling would drop half of it.
    Display::SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    SetWorld(Matrix4::Identity());
    float t = GetEngineTime();
    emitter.Emit(t, time, OwnerPose, this);
    // SetupPass comes after the states above, so any of them that the shader's pass also sets
    // takes the pass's value. An id of -1 selects the null shader.
    Shader* s = ShaderManager::GetShader(shader == -1 ? ShaderManager::GetNullShaderId() : shader);
    ShaderManager::SetupPass(s, 0);
    // Half extents along the view's right and up axes, which turn the quads to face the camera;
    // size 2 gives a factor of 1.
    float half = 0.5f * emitter.size;
    Vector3 hr = {view.right.x * half, view.right.y * half, view.right.z * half};
    Vector3 hu = {view.up.x * half, view.up.y * half, view.up.z * half};
    int vb = ResourceManager::GetDynamicVertexBuffer(), ib = ResourceManager::GetDynamicIndexBuffer();
    int cursor = emitter.Head();
    // BuildQuads moves cursor past the particles it has written; -1 marks the end of the list. A
    // failed lock drops the remaining particles for this draw.
    while (cursor != -1) {
        void* vertices = nullptr;
        void* indices = nullptr;
        int vertexOffset = ResourceManager::LockDynamicVertices(vb, kBatchQuads * 4 * static_cast<int>(sizeof(Vertex)), &vertices);
        if (vertexOffset < 0)
            break;
        int indexOffset = ResourceManager::LockDynamicIndices(ib, kBatchQuads * 12, &indices);
        if (indexOffset < 0) {
            ResourceManager::UnlockVertexBuffer(vb);
            break;
        }
        int n = emitter.BuildQuads(static_cast<Vertex*>(vertices), kBatchQuads, &cursor, hr, hu, t);
        std::memcpy(indices, s_quadIndices, static_cast<size_t>(n) * 12);
        ResourceManager::UnlockVertexBuffer(vb);
        ResourceManager::UnlockIndexBuffer(ib);
        if (n > 0) {
            device->SetStreamSource(0, ResourceManager::GetVertexBuffer(vb), sizeof(Vertex));
            // The table's indices start at 0 for each batch; the base vertex shifts them to where
            // this batch landed in the buffer.
            device->SetIndices(ResourceManager::GetIndexBuffer(ib), static_cast<UINT>(vertexOffset / static_cast<int>(sizeof(Vertex))));
            device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(n * 4), static_cast<UINT>(indexOffset / 2),
                static_cast<UINT>(n * 2));
            ShaderManager::AddPolygons(n * 2);
        }
    }
}

// Loads the height map and acquires the shader by name. On failure it returns -1 before touching
// heightMap, and Draw skips an empty map.
int Trauma::Init(int, const Animatable* a)
{
    animation = a;
    FastSin::Init();
    Image image;
    if (image.Load(kHeightMap, false) != 0 || image.GetDesc().width == 0 || image.GetDesc().height == 0) {
        ErrorBox("missing data/textures/traumaheight.tga (32x64x32bpp)");
        return -1;
    }
    heightWidth = static_cast<int>(image.GetDesc().width);
    heightHeight = static_cast<int>(image.GetDesc().height);
    heightMap.assign(static_cast<size_t>(heightWidth) * static_cast<size_t>(heightHeight), 0);
    for (int y = 0; y < heightHeight; y++)
        image.GetDesc().format.UnpackRow(heightMap.data() + static_cast<size_t>(y) * static_cast<size_t>(heightWidth),
            image.PixelAddress(0, static_cast<uint32_t>(y)), heightWidth);
    // Held until the destructor releases it.
    shader = ShaderManager::AcquireShader("trauma");
    return 0;
}

Trauma::~Trauma()
{
    if (shader != -1)
        ShaderManager::ReleaseShader(shader);
}

// Draws the same tunnel three times: a dim base, then bump lighting and highlights added on top.
// The vertices are rebuilt per call and sent from system memory.
int Trauma::Draw(View& view, int, float time)
{
    Shader* s = ShaderManager::GetShader(shader);
    IDirect3DDevice8* device = Display::GetDevice();
    // The draw takes its textures from the first two passes.
    if (heightMap.empty() || !s || s->passCount < 2 || !device)
        return 0;
    TraumaTunnel::BuildRings(time, heightMap.data(), heightWidth, heightHeight);
    TraumaTunnel::Light(time, view.camera.position, view.forward, view.right, view.up);
    IDirect3DBaseTexture8* normalMap = ShaderManager::GetTexture(s->passes[0].textureId);
    IDirect3DBaseTexture8* base = ShaderManager::GetTexture(s->passes[1].textureId);
    // Only pass 0 is set up; the states below are then set by hand for the three draws.
    ShaderManager::SetupPass(s, 0);
    Display::SetRenderState(D3DRS_LIGHTING, FALSE);
    SetWorld(Matrix4::Identity());
    device->SetVertexShader(TraumaTunnel::kVertexFormat);
    Display::SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    Display::SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
    Display::SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
    auto draw = [&]() {
        device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, TraumaTunnel::kVertices, TraumaTunnel::kTriangles,
            TraumaTunnel::Indices(), D3DFMT_INDEX16, TraumaTunnel::Vertices(), sizeof(TraumaTunnel::TunnelVertex));
        ShaderManager::AddPolygons(TraumaTunnel::kTriangles);
    };
    // Base: the colour texture darkened by the texture factor.
    Display::SetTexture(0, base);
    Display::SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    Display::SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    Display::SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    // 0x60 is 96 of 255, so the base keeps about 38 percent of its brightness.
    Display::SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF606060);
    Display::SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    Display::SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    Display::SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    Display::SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    draw();
    // Diffuse bumps: the normal map against the light vectors, times the colour texture.
    Display::SetTexture(0, normalMap);
    Display::SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DOTPRODUCT3);
    Display::SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    Display::SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    Display::SetTexture(1, base);
    Display::SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
    Display::SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    Display::SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    Display::SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TEXTURE);
    Display::SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    Display::SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    Display::SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    Display::SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    Display::SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    draw();
    // Highlights: the half vectors against the normal map, squared.
    Display::SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_SPECULAR);
    Display::SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TEXTURE);
    // Stage 1 still has the MODULATE set for the bumps. With both arguments now the stage 0
    // result, it multiplies that by itself, so 0.5 becomes 0.25 and only strong highlights stay
    // bright. Alpha is squared likewise and scales the colour through SRCALPHA.
    Display::SetTexture(1, nullptr);
    Display::SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    Display::SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    Display::SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    Display::SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    Display::SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    Display::SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    Display::SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    draw();
    // Switched off and unbound so that later draws do not inherit the second stage or these
    // textures.
    Display::SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    Display::SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    Display::SetTexture(0, nullptr);
    Display::SetTexture(1, nullptr);
    RenderQueue::Flush();
    return 0;
}

int SpikeTube::Init(int shaderId, const Animatable* a)
{
    shader = shaderId;
    animation = a;
    startTime = GetEngineTime();
    return tube.Init();
}

void SpikeTube::Draw(View& view, int, float time)
{
    // The camera's x steers the update, and the view is handed through as the context
    // SphereVisible expects.
    tube.Update(view.camera.position.x, SphereVisible, &view, time - startTime);
    // The tube's vertices are world positions.
    SetWorld(Matrix4::Identity());
    DrawPasses(shader, tube.geometry);
}

int DistortBall::Init(int shaderId, const Animatable* a)
{
    shader = shaderId;
    animation = a;
    return ball.Init();
}

void DistortBall::Draw(View&, int, float time)
{
    // The shape of the previous draw's controls, then this draw's.
    ball.Update();
    ball.SetControls(time);
    Matrix4 world;
    ObjectWorld(animation, time, position, rotation, world);
    // Unlike the tube, the ball is built in local space, so it needs its world matrix on the
    // device before DrawPasses draws it directly.
    SetWorld(world);
    DrawPasses(shader, ball.geometry);
}
