/*
 * Loads a scene into nodes, lights, cameras and special objects, keeps its clock, and draws it. A
 * load empties the old scene, makes the pools, parses the file and lets Build turn the result into
 * live objects. The Scene owns the arrays, tracks and special objects; what points at them holds
 * raw pointers that last until the next Clear. Render takes one scene time per frame, hands it to
 * camera, lights and objects, and draws in an order its render states depend on. Whatever changes
 * startTime must call StartPass, because tracks are sampled against the copies it hands out.
 */
#include "scene/scene.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <vector>

#include "engine/base/engine_time.h"
#include "engine/display/display.h"
#include "engine/files/stream.h"
#include "engine/files/virtual_file_system.h"
#include "engine/math/matrix3.h"
#include "engine/render/render_queue.h"
#include "engine/render/shader_manager.h"
#include "scene/byte_reader.h"
#include "scene/scene_file.h"

namespace {

struct ClearVertex {
    float x, y, z, rhw;
    DWORD colour;
    float u, v;
};

// From -1 to 1. RAND_MAX may be larger than 32767, so fmod keeps the fraction: a draw of 49150
// gives about 1.5, kept as 0.5, and the result is near 0.
float Random11()
{
    float u = std::fmod(static_cast<float>(std::rand()) * (1.0f / 32767.0f), 1.0f);
    return 2.0f * u - 1.0f;
}

} // namespace

// Matches the start of the name, with case, so PARTICLE01 is a PARTICLE. No word begins another,
// which leaves the table order free. Returns -1 for null or no match.
int MatchSpecialKind(const char* name)
{
    static const struct {
        const char* word;
        SpecialKind kind;
    } kWords[] = {
        {"PARTICLE", SPECIAL_PARTICLE},
        {"SPHERICAL", SPECIAL_SPHERICAL},
        {"BOLASYNC", SPECIAL_BOLASYNC},
        {"METABALL", SPECIAL_METABALL},
        {"DISTORTBALL", SPECIAL_DISTORTBALL},
        {"SPIKETUBE", SPECIAL_SPIKETUBE},
        {"TRAUMA", SPECIAL_TRAUMA},
    };
    if (!name)
        return -1;
    for (const auto& w : kWords)
        if (std::strncmp(name, w.word, std::strlen(w.word)) == 0)
            return w.kind;
    return -1;
}

Scene::Scene()
{
    Reset();
}

Scene::~Scene()
{
    Clear();
    for (auto& pool : objects)
        pool.Destroy();
    metaballs.Destroy();
}

void Scene::Draw(int reserved, int passThrough)
{
    Render(reserved, passThrough, false);
}

// Drops the array pointers without freeing them, so it belongs in the constructor or after Clear
// has deleted the arrays. startTime keeps its value.
void Scene::Reset()
{
    nodeCount = lightCount = cameraCount = 0;
    nodes = nullptr;
    lights = nullptr;
    cameras = nullptr;
    currentCamera = 0;
    vertexColours = fog = 0;
    fogStart = 0.0f;
    fogEnd = 1.0f;
    fogColour = 0xFFFFFFFF;
    speed = 1.0f;
    timeOffset = 0.0f;
    shadows = 0;
    viewportX = viewportY = 0.0f;
    viewportW = 640.0f;
    viewportH = 480.0f;
    shake[0] = shake[1] = shake[2] = 0.0f;
    shakeStart = shakeDuration = 0.0f;
}

void Scene::ResetState()
{
    vertexColours = fog = mirrorX = mirrorY = 0;
    speed = 1.0f;
    timeOffset = 0.0f;
    currentCamera = 0;
    shadows = 0;
    HandlePool<SpecialEntry>& particles = objects[SPECIAL_PARTICLE];
    for (int h = particles.Head(); h != -1; h = particles.Next(h))
        ResetSpecialObject(SPECIAL_PARTICLE, particles.Get(h)->object);
}

// Stops with -1 at the first pool that fails; those made so far wait for the next Clear. Metaballs
// have a pool of their own, so their slot in objects is passed over.
int Scene::CreatePools()
{
    // A pool that is there already keeps its objects: they belong to the
    // loaded scene, and the next Clear deletes them.
    for (int k = 0; k < SPECIAL_KIND_COUNT; k++) {
        if (k == SPECIAL_METABALL) {
            if (metaballs.Capacity() == 0 && metaballs.Create(1) != 0)
                return -1;
        } else if (objects[k].Capacity() == 0 && objects[k].Create(1) != 0) {
            return -1;
        }
    }
    return 0;
}

// Works on a half-built scene too, because Build raises each count only once its array exists.
// Nodes and tracks go before the special objects, so an object's destructor must not touch its
// carrier or animation. The metaball pool holds plain node pointers, with nothing to delete.
void Scene::Clear()
{
    contentsCount_++;
    posRotTracks.clear();
    floatTracks.clear();
    delete[] lights;
    delete[] cameras;
    for (unsigned i = 0; i < nodeCount; i++)
        delete nodes[i].renderMesh;
    delete[] nodes;
    for (int k = 0; k < SPECIAL_KIND_COUNT; k++) {
        HandlePool<SpecialEntry>& pool = objects[k];
        for (int h = pool.Head(); h != -1; h = pool.Next(h))
            delete pool.Get(h)->object;
        pool.Destroy();
    }
    metaballs.Destroy();
    Reset();
}

void Scene::StartPass()
{
    for (unsigned i = 0; i < nodeCount; i++)
        nodes[i].animation.SetStartTime(startTime);
    for (unsigned i = 0; i < lightCount; i++)
        lights[i].SetStartTime(startTime);
    for (unsigned i = 0; i < cameraCount; i++)
        cameras[i].SetStartTime(startTime);
}

void Scene::SetStartTime(float t)
{
    startTime = t;
    StartPass();
}

void Scene::RestoreSwitches(const SceneSwitches& switches)
{
    static_cast<SceneSwitches&>(*this) = switches;
    StartPass();
}

void Scene::SetTimeOffset(float o)
{
    timeOffset = o;
    StartPass();
}

// The time run since startTime is folded into timeOffset before startTime and speed change, so
// motion goes on from the same point. With start 10, now 14, speed 1 and offset 0, 4 seconds have
// run; the offset becomes 4 and the start 14. GetSceneTime goes from 14 to 18, but that is still 4
// past the start. At speed 2, one second later it gives 20, which is 6 past the start.
void Scene::SetSpeed(float s)
{
    float now = GetEngineTime();
    timeOffset = (now - startTime) * speed + timeOffset;
    StartPass();
    startTime = now;
    StartPass();
    speed = s;
}

float Scene::GetSceneTime() const
{
    return startTime + (GetEngineTime() - startTime) * speed + timeOffset;
}

int Scene::LoadBinary(Stream* in, const char* name)
{
    std::vector<unsigned char> data;
    unsigned char chunk[65536];
    for (;;) {
        int n = VirtualFileSystem::Read(chunk, 1, sizeof chunk, in);
        if (n <= 0)
            break;
        data.insert(data.end(), chunk, chunk + n);
        if (n < static_cast<int>(sizeof chunk))
            break;
    }
    return LoadBinaryMemory(data.data(), data.size(), name);
}

// Returns -1 with a message in loadError_ on failure, and nodes from a Build that stopped halfway
// then stay until the next Clear. A shader that cannot be found is not a failure; missingShaders_
// records it.
int Scene::LoadBinaryMemory(const void* data, size_t size, const char* name)
{
    Clear();
    missingShaders_ = false;
    loadError_[0] = 0;
    if (CreatePools() != 0) {
        std::snprintf(loadError_, sizeof loadError_, "%s: out of memory", name ? name : "scene");
        return -1;
    }
    SceneFile file;
    ByteReader in(data, size, name);
    uint32_t version = 0;
    if (size >= 4)
        std::memcpy(&version, data, 4);
    // When a file of another version fails to parse, its version is the likelier cause, so that
    // message replaces the parser's own.
    if (file.Read(in) != 0) {
        if (size >= 4 && version != kSceneFileVersion)
            std::snprintf(loadError_, sizeof loadError_, "%s", kOldVersionMessage);
        else
            std::snprintf(loadError_, sizeof loadError_, "%s", in.Error());
        return -1;
    }
    if (Build(file) != 0) {
        if (!loadError_[0])
            std::snprintf(loadError_, sizeof loadError_, "%s: the meshes cannot be made", name ? name : "scene");
        return -1;
    }
    return 0;
}

// The order matters: nodes exist before they are linked, lights and cameras before tracks are
// bound to them, and special objects are made from finished nodes. Returns -1 when memory runs out
// or a mesh cannot be made.
int Scene::Build(SceneFile& file)
{
    const unsigned n = static_cast<unsigned>(file.meshes.size());
    if (n) {
        nodes = new (std::nothrow) MeshNode[n];
        if (!nodes)
            return -1;
        nodeCount = n;
    }
    for (unsigned i = 0; i < n; i++) {
        SceneFile::MeshRecord& r = *file.meshes[i];
        for (unsigned e = 0; e < r.mesh.elementCount; e++)
            if (r.mesh.elements[e].AcquireShader() == -1)
                missingShaders_ = true;
        MeshNode& node = nodes[i];
        node.renderMesh = new (std::nothrow) RenderMesh;
        if (!node.renderMesh || node.renderMesh->Create(r.mesh) != 0 || node.renderMesh->BuildShadowVolumes() != 0)
            return -1;
        node.position = node.localPosition = r.position;
        node.rotation = r.rotation;
        node.pivotPosition = r.pivotPosition;
        node.pivotRotation = r.pivotRotation;
    }
    LinkParents(file);
    for (unsigned i = 0; i < n; i++)
        if (nodes[i].renderMesh->name[0] == '*')
            nodes[i].enabled = 0;
    if (!file.lights.empty()) {
        lights = new (std::nothrow) SceneLight[file.lights.size()];
        if (!lights)
            return -1;
        lightCount = static_cast<unsigned>(file.lights.size());
        for (unsigned i = 0; i < lightCount; i++)
            lights[i].light = file.lights[i].light;
    }
    if (!file.cameras.empty()) {
        cameras = new (std::nothrow) SceneCamera[file.cameras.size()];
        if (!cameras)
            return -1;
        cameraCount = static_cast<unsigned>(file.cameras.size());
        for (unsigned i = 0; i < cameraCount; i++) {
            const SceneCamera& c = file.cameras[i];
            cameras[i].position = c.position;
            cameras[i].rotation = c.rotation;
            cameras[i].fov = c.fov;
            cameras[i].nearPlane = c.nearPlane;
            cameras[i].farPlane = c.farPlane;
            std::memcpy(cameras[i].name, c.name, sizeof c.name);
        }
    }
    // The tracks now belong to the Scene and their targets get raw pointers. Owner kind 0 is a
    // node, 1 a light, 2 a camera. A track whose index is out of range stays loaded but moves
    // nothing.
    posRotTracks = std::move(file.posRotTracks);
    for (size_t t = 0; t < posRotTracks.size(); t++) {
        const SceneFile::Owner& o = file.posRotOwners[t];
        if (o.index < 0)
            continue;
        unsigned index = static_cast<unsigned>(o.index);
        PosRotTrack* track = posRotTracks[t].get();
        if (o.kind == 0 && index < nodeCount)
            nodes[index].animation.SetTrack(track);
        else if (o.kind == 1 && index < lightCount)
            lights[index].SetTrack(track);
        else if (o.kind == 2 && index < cameraCount)
            cameras[index].SetTrack(track);
    }
    floatTracks = std::move(file.floatTracks);
    for (size_t t = 0; t < floatTracks.size(); t++) {
        const SceneFile::Owner& o = file.floatOwners[t];
        // A track without keys is not bound, so the camera keeps its fixed fov.
        if (o.kind == 2 && o.index >= 0 && static_cast<unsigned>(o.index) < cameraCount && floatTracks[t]->count > 0)
            cameras[o.index].fovTrack = floatTracks[t].get();
    }
    for (unsigned i = 0; i < n; i++) {
        MeshNode& node = nodes[i];
        const char* name = node.renderMesh->name;
        if (name[0] != '@')
            continue;
        int kind = MatchSpecialKind(name + 1);
        if (kind < 0)
            continue;
        if (kind == SPECIAL_METABALL) {
            metaballs.Add(&node);
            continue;
        }
        int shader = node.renderMesh->batchCount > 0 ? node.renderMesh->batches[0].shader : -1;
        // When Add fails with -1 nothing else holds the object, so it is deleted here and the load
        // goes on without it.
        if (SceneObject* object = CreateSpecialObject(static_cast<SpecialKind>(kind), &node, shader))
            if (objects[kind].Add({object, &node}) == -1)
                delete object;
    }
    StartPass();
    return 0;
}

void Scene::LinkParents(const SceneFile& file)
{
    const unsigned n = nodeCount;
    std::vector<int> parent(n, -1);
    for (unsigned i = 0; i < n; i++) {
        int32_t p = file.meshes[i]->parent;
        if (p >= 0 && static_cast<unsigned>(p) < n)
            parent[i] = p;
    }
    // Each node's depth below its root, found walking up from every node
    // in turn (each node is walked once, whatever order the file gives). A
    // node that would lie deeper than the cap starts a tree of its own;
    // nodes whose parents run in a circle have no root and keep their links.
    constexpr int kUnknown = -1, kOnWalk = -2, kNoRoot = -3;
    std::vector<int> depth(n, kUnknown);
    std::vector<int> walk;
    for (unsigned i = 0; i < n; i++) {
        // The walk stops past a root or at a node already marked. If 0 hangs from 1, 1 from 2, and
        // 2 is a root, walk holds 0, 1, 2 and d starts at -1; going backwards, 2 gets depth 0, 1
        // gets 1 and 0 gets 2.
        walk.clear();
        int at = static_cast<int>(i);
        while (at != -1 && depth[at] == kUnknown) {
            depth[at] = kOnWalk;
            walk.push_back(at);
            at = parent[at];
        }
        // Meeting kOnWalk means the walk ran into itself, kNoRoot that it joined an earlier
        // circle. Both are negative, so nodes that lead into a circle are marked like those on it.
        const bool rooted = at == -1 || depth[at] >= 0;
        int d = at == -1 ? -1 : depth[at];
        for (size_t k = walk.size(); k-- > 0;) {
            const int node = walk[k];
            if (!rooted) {
                depth[node] = kNoRoot;
                continue;
            }
            // A cut node starts again at 0 and its descendants count from it: with a cap of 3, a
            // chain of six gets depths 0, 1, 2, 3, 0, 1.
            if (++d > kMaxNodeDepth) {
                parent[node] = -1;
                d = 0;
            }
            depth[node] = d;
        }
    }
    // Links are made only once the cuts are settled, so no node is listed as a child of a parent
    // it has lost.
    for (unsigned i = 0; i < n; i++) {
        if (parent[i] == -1)
            continue;
        nodes[i].parent = &nodes[parent[i]];
        nodes[parent[i]].children.push_back(&nodes[i]);
    }
}

void Scene::BindMaterials()
{
    for (unsigned i = 0; i < nodeCount; i++)
        if (nodes[i].renderMesh)
            nodes[i].renderMesh->BindMaterials();
}

// Ignores case, and the last camera of that name wins. With no match the current camera stays.
void Scene::SelectCamera(const char* name)
{
    if (!name)
        return;
    for (unsigned i = 0; i < cameraCount; i++)
        if (strcasecmp(cameras[i].name, name) == 0)
            currentCamera = static_cast<int>(i);
}

MeshNode* Scene::FindMesh(const char* name)
{
    if (!name)
        return nullptr;
    for (unsigned i = 0; i < nodeCount; i++)
        if (nodes[i].renderMesh && std::strcmp(nodes[i].renderMesh->name, name) == 0)
            return &nodes[i];
    return nullptr;
}

// The name is the carrier's full mesh name, with case and the leading @. Every particle object
// whose carrier bears it gets the text.
void Scene::SetParticleParams(const char* name, const char* text)
{
    if (!name)
        return;
    HandlePool<SpecialEntry>& particles = objects[SPECIAL_PARTICLE];
    for (int h = particles.Head(); h != -1; h = particles.Next(h)) {
        SpecialEntry* e = particles.Get(h);
        if (e->carrier && e->carrier->renderMesh && std::strcmp(e->carrier->renderMesh->name, name) == 0)
            SetSpecialObjectParams(SPECIAL_PARTICLE, e->object, text);
    }
}

// Works on copies of position and rotation, so shake does not build up in the camera. An index out
// of range falls back to camera 0; with no cameras the view is left as it was. The mirrored
// projection goes to both the device and UpdateFrustum, so the two agree.
void Scene::SetupCamera(View& view, float t)
{
    if (cameraCount == 0)
        return;
    if (currentCamera < 0 || static_cast<unsigned>(currentCamera) >= cameraCount)
        currentCamera = 0;
    SceneCamera& c = cameras[currentCamera];
    Vector3 p = c.position;
    Quaternion q = c.rotation;
    if (c.track) {
        PosRot s;
        c.track->SampleAt(t, c.startTime, s);
        p = s.position;
        q = s.rotation;
    }
    q.Multiply(q, QuarterTurnX());
    float f = 1.0f;
    // Shake fades in a straight line: started at 5 with duration 2, it has half strength at t 6
    // and ends at 7, where the amplitudes are cleared too. A duration of 0 skips the fade, leaving
    // any amplitudes at full strength.
    if (shakeDuration != 0.0f) {
        float e = (t - shakeStart) / shakeDuration;
        if (e >= 1.0f) {
            shake[0] = shake[1] = shake[2] = 0.0f;
            shakeDuration = 0.0f;
            f = 0.0f;
        } else {
            f = 1.0f - e;
        }
    }
    Matrix3 r;
    Matrix3::FromQuaternion(r, q);
    // Each shake[k] acts along row k of the rotation, so the jolts follow the camera's own axes,
    // not the world's.
    const float amplitude[3] = {shake[2] * f, shake[1] * f, shake[0] * f};
    const int row[3] = {2, 1, 0};
    for (int k = 0; k < 3; k++) {
        float s = Random11() * amplitude[k];
        p.x += s * r.At(row[k], 0);
        p.y += s * r.At(row[k], 1);
        p.z += s * r.At(row[k], 2);
    }
    float fov = c.fov;
    if (c.fovTrack)
        c.fovTrack->Sample(t, c.fovStartTime, &fov);
    view.InitCamera(p, q, fov, 0.75f, c.nearPlane, c.farPlane);
    view.SetRect(viewportX, viewportY, viewportW, viewportH);
    view.Apply();
    Matrix4 projection;
    BuildProjection(projection, fov, 0.75f, c.nearPlane);
    if (mirrorX)
        projection._11 = -projection._11;
    if (mirrorY)
        projection._22 = -projection._22;
    if (IDirect3DDevice8* device = Display::GetDevice())
        device->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(&projection));
    view.UpdateFrustum(projection);
}

// Draws a black quad at depth 1 with the depth test always passing, which resets depth inside the
// viewport and nowhere else. With clear false the colour mask is 0 and the picture beneath stays,
// as when Draw lays a scene over what is there.
void Scene::ClearViewport(View&, bool clear)
{
    IDirect3DDevice8* device = Display::GetDevice();
    if (!device)
        return;
    float x0 = Viewport::ScaleX(viewportX), x1 = x0 + Viewport::ScaleX(viewportW);
    float y0 = Viewport::ScaleY(viewportY), y1 = y0 + Viewport::ScaleY(viewportH);
    const ClearVertex quad[4] = {
        {x0, y0, 1.0f, 1.0f, 0xFF000000, 0, 0},
        {x1, y0, 1.0f, 1.0f, 0xFF000000, 0, 0},
        {x0, y1, 1.0f, 1.0f, 0xFF000000, 0, 0},
        {x1, y1, 1.0f, 1.0f, 0xFF000000, 0, 0},
    };
    static const uint16_t kIndices[6] = {0, 1, 2, 1, 2, 3};
    Display::SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    Display::SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    Display::SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    Display::SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    Display::SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    Display::SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
    Display::SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    Display::SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    Display::SetRenderState(D3DRS_COLORWRITEENABLE, clear ? 15 : 0);
    // The two triangles wind in opposite directions, so culling either side would lose half the
    // quad.
    Display::SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetVertexShader(0x144);
    device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, kIndices, D3DFMT_INDEX16, quad, sizeof(ClearVertex));
    Display::SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    Display::SetRenderState(D3DRS_ZENABLE, TRUE);
    Display::SetRenderState(D3DRS_COLORWRITEENABLE, 15);
}

// Starts at nodes without a parent and leaves children to MeshNode::Draw. Roots marked @ are
// skipped, since special objects are drawn from their pools. The four flags pick what a pass
// draws; light is given just for shadow volumes.
void Scene::DrawRoots(View& view, int passThrough, float t, bool shadowVolumes, bool receivers, bool nonReceivers,
    bool beams, const SceneLight* light)
{
    for (unsigned i = 0; i < nodeCount; i++) {
        MeshNode& node = nodes[i];
        if (node.parent || (node.renderMesh && node.renderMesh->name[0] == '@'))
            continue;
        node.Draw(view, passThrough, t, shadowVolumes, receivers, nonReceivers, beams, light);
    }
}

void Scene::DrawPool(SpecialKind kind, View& view, float t)
{
    HandlePool<SpecialEntry>& pool = objects[kind];
    for (int h = pool.Head(); h != -1; h = pool.Next(h)) {
        DrawSpecialObject(kind, pool.Get(h)->object, view, t);
        if (kind != SPECIAL_TRAUMA)
            RenderQueue::Flush();
    }
}

// Returns 0 whether or not anything was drawn; without a camera or a device no state is touched.
int Scene::Render(int, int passThrough, bool clear)
{
    if (cameraCount == 0)
        return 0;
    IDirect3DDevice8* device = Display::GetDevice();
    if (!device)
        return 0;
    const float t = GetSceneTime();
    View& view = view_;
    // Anything still queued is drawn before the camera and states change under it.
    RenderQueue::Flush();
    SetupCamera(view, t);
    Display::SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    Display::SetTexture(0, nullptr);
    ClearViewport(view, clear);
    Display::SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    Display::SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    Display::SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    Display::SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    Display::SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
    Display::SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
    Display::SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    Display::SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    Display::SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_POINT);
    Display::SetTextureStageState(0, D3DTSS_MIPMAPLODBIAS, Display::FloatBits(-1.0f));
    D3DMATERIAL8 material = {};
    material.Diffuse = material.Ambient = material.Specular = {1, 1, 1, 1};
    device->SetMaterial(&material);
    Display::SetRenderState(D3DRS_LIGHTING, FALSE);
    // Trauma objects go first, with lighting off and before this frame's lights and fog are set.
    HandlePool<SpecialEntry>& traumas = objects[SPECIAL_TRAUMA];
    for (int h = traumas.Head(); h != -1; h = traumas.Next(h))
        DrawSpecialObject(SPECIAL_TRAUMA, traumas.Get(h)->object, view, t);
    // Eight light slots are used at most. Those past lit are switched off below, so a light left
    // on by an earlier scene cannot shine into this one.
    const unsigned lit = lightCount < 8 ? lightCount : 8;
    if (vertexColours) {
        Display::SetRenderState(D3DRS_COLORVERTEX, TRUE);
        Display::SetRenderState(D3DRS_LIGHTING, FALSE);
    } else if (lightCount) {
        for (unsigned i = 0; i < lit; i++) {
            lights[i].Update(t);
            device->SetLight(i, &lights[i].light);
            device->LightEnable(i, TRUE);
        }
        for (unsigned i = lit; i < 8; i++)
            device->LightEnable(i, FALSE);
        Display::SetRenderState(D3DRS_LIGHTING, TRUE);
        Display::SetRenderState(D3DRS_COLORVERTEX, FALSE);
    } else {
        for (unsigned i = 0; i < 8; i++)
            device->LightEnable(i, FALSE);
        Display::SetRenderState(D3DRS_LIGHTING, FALSE);
        Display::SetRenderState(D3DRS_COLORVERTEX, FALSE);
    }
    Display::SetRenderState(D3DRS_AMBIENT, 0);
    Display::SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    Display::SetRenderState(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR1);
    Display::SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    Display::SetRenderState(D3DRS_CLIPPING, TRUE);
    ShaderManager::SetCamera(&view);
    if (fog) {
        Display::SetRenderState(D3DRS_FOGENABLE, TRUE);
        Display::SetRenderState(D3DRS_FOGSTART, Display::FloatBits(fogStart));
        Display::SetRenderState(D3DRS_FOGEND, Display::FloatBits(fogEnd));
        Display::SetRenderState(D3DRS_FOGCOLOR, fogColour);
        Display::SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
    }
    // With shadows, nodes that receive none are drawn fully lit first. Receivers then get the
    // summed ambient light alone, which also fills in their depth, and after that one pass per
    // light draws them again where its shadow volumes left the stencil at 0.
    if (!shadows) {
        DrawRoots(view, passThrough, t, false, true, true, false, nullptr);
    } else {
        DrawRoots(view, passThrough, t, false, false, true, false, nullptr);
        RenderQueue::Flush();
        float ambient[3] = {0, 0, 0};
        for (unsigned i = 0; i < lit; i++) {
            ambient[0] += lights[i].light.Ambient.r;
            ambient[1] += lights[i].light.Ambient.g;
            ambient[2] += lights[i].light.Ambient.b;
            device->LightEnable(i, FALSE);
        }
        // Fields not set stay 0, so this light gives ambient only: two lights with red ambient 0.1
        // and 0.2 make 0.3. The direction has no visible effect, but a directional light needs one
        // that is not zero.
        D3DLIGHT8 only = {};
        only.Type = D3DLIGHT_DIRECTIONAL;
        only.Ambient = {ambient[0], ambient[1], ambient[2], 0.0f};
        only.Direction = {1.0f, 0.0f, 0.0f};
        only.Falloff = 1.0f;
        only.Attenuation0 = 1.0f;
        device->SetLight(0, &only);
        device->LightEnable(0, TRUE);
        DrawRoots(view, passThrough, t, false, true, false, false, nullptr);
        RenderQueue::Flush();
        for (unsigned i = 0; i < lightCount; i++) {
            D3DLIGHT8 block = lights[i].light;
            // The ambient was drawn in the pass above; left in, it would count again for each
            // light.
            block.Ambient = {0, 0, 0, 0};
            device->SetLight(0, &block);
            device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0);
            Display::SetRenderState(D3DRS_STENCILENABLE, TRUE);
            Display::SetRenderState(D3DRS_LIGHTING, FALSE);
            Display::SetRenderState(D3DRS_COLORWRITEENABLE, 0);
            DrawRoots(view, passThrough, t, true, false, false, false, &lights[i]);
            Display::SetRenderState(D3DRS_COLORWRITEENABLE, 15);
            // From here the stencil is only read. Keeping it on every outcome lets overlapping
            // receivers test the same mask.
            Display::SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
            Display::SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
            Display::SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
            Display::SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
            Display::SetRenderState(D3DRS_STENCILREF, 0);
            Display::SetRenderState(D3DRS_LIGHTING, TRUE);
            ShaderManager::SetBlendOverride(true);
            DrawRoots(view, passThrough, t, false, true, false, false, nullptr);
            // Flushed while the stencil test and blend override still hold; receivers left in the
            // queue would be drawn without them.
            RenderQueue::Flush();
            ShaderManager::SetBlendOverride(false);
            Display::SetRenderState(D3DRS_STENCILENABLE, FALSE);
        }
    }
    RenderQueue::Flush();
    DrawMetaballs(metaballs, view, t);
    RenderQueue::Flush();
    DrawPool(SPECIAL_SPHERICAL, view, t);
    DrawPool(SPECIAL_DISTORTBALL, view, t);
    DrawPool(SPECIAL_SPIKETUBE, view, t);
    DrawPool(SPECIAL_BOLASYNC, view, t);
    RenderQueue::Flush();
    // Particles and beams come after the solid objects, unlit and without fog, which would add its
    // own colour again with each additive sprite.
    Display::SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    Display::SetRenderState(D3DRS_LOCALVIEWER, FALSE);
    Display::SetRenderState(D3DRS_LIGHTING, FALSE);
    Display::SetRenderState(D3DRS_FOGENABLE, FALSE);
    RenderQueue::Flush();
    HandlePool<SpecialEntry>& particles = objects[SPECIAL_PARTICLE];
    for (int h = particles.Head(); h != -1; h = particles.Next(h))
        DrawSpecialObject(SPECIAL_PARTICLE, particles.Get(h)->object, view, t);
    RenderQueue::Flush();
    DrawRoots(view, passThrough, t, false, false, false, true, nullptr);
    device->SetVertexShader(kVertexFormat);
    RenderQueue::Flush();
    return 0;
}
