/*
 * Keeps two handle tables, one of named shaders and one of the textures their passes share, and
 * draws batches of render items with them through Direct3D 8. Taking the first reference to a
 * shader loads its pass textures and releasing the last one drops them, while the shader record
 * stays in the table until Shutdown. DrawItems walks the passes: SetupPass turns a pass into
 * device state, then the geometry comes either from an item's own buffers or from vertices written
 * into the shared dynamic ones. Camera, blend override, voxelizer hooks and polygon count are
 * module-wide state, so set the first three before drawing. Init must come first, since it creates
 * both tables.
 */
#include "engine/render/shader_manager.h"

#include <cctype>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/base/engine_time.h"
#include "engine/base/error_box.h"
#include "engine/display/display.h"
#include "engine/files/handle_pool.h"
#include "engine/files/path.h"
#include "engine/image/image.h"
#include "engine/render/render_item.h"
#include "engine/render/render_queue.h"
#include "engine/render/resource_manager.h"
#include "engine/render/view.h"

namespace {

struct ShaderTexture {
    char* name;
    // The upper-case base name the picture is found by: every spelling of it
    // (the file system ignores case, folders are dropped) is one picture.
    char* key;
    // -1 for a picture that failed, kept so that it is not read again.
    int resource;
    // Starts at one for the caller that loaded the picture; each further LoadTexture hit adds one
    // and ReleaseTexture takes one away. It is not touched for a failed picture.
    int references;
    // The share of textureBytes this entry took, given back on release. Zero for a failed picture.
    uint64_t bytes;
};

// What the live textures may take, counted at four bytes a pixel: a few times
// what the cards of the engine's day held, which no real show comes near.
constexpr uint64_t kTextureBudget = 128u << 20;

HandlePool<Shader*> shaders;
HandlePool<ShaderTexture> shaderTextures;
// Sum of the bytes of the entries in shaderTextures, the figure LoadTexture holds against the
// budget.
uint64_t textureBytes = 0;
int nullShader = -1;
// Triangles are added once per pass drawn, so ten triangles under a two-pass shader count as
// twenty.
uint32_t polygons = 0;
// While set, SetupPass ignores the blend factors of the pass and adds its output to the target.
bool blendOverride = false;
// Borrowed, not owned: the view must stay alive until another SetCamera call replaces it, because
// DrawItems hands it to the voxelizer.
const View* currentView = nullptr;
// A copy taken in SetCamera. A camera that moves afterwards is not seen here until SetCamera is
// called again.
Matrix4 cameraWorld = Matrix4::Identity();
ShaderManager::VoxelizeFunction voxelize = nullptr;
ShaderManager::BuildCacheFunction buildCache = nullptr;
// Constant-initialised, so the deformers may install their reset during start-up.
void (*reseedDeformers)() = nullptr;

char* CopyString(const char* text)
{
    size_t n = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy)
        std::memcpy(copy, text, n + 1);
    return copy;
}

// The output needs room for kMaxName + 1 characters. Longer input is cut, so two names that agree
// up to that length become the same key. The cast to unsigned char is needed because toupper is
// undefined for negative values.
void UpperCase(char* out, const char* in)
{
    int i = 0;
    for (; in[i] && i < ShaderManager::kMaxName; i++)
        out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(in[i])));
    out[i] = '\0';
}

// Walks the whole table and compares exactly, so the argument must already be upper case.
// CreateShader stores its names that way; a shader added through AddShader is found only if it was
// named in upper case too.
int FindByUpperName(const char* upper)
{
    for (int h = shaders.Head(); h != -1; h = shaders.Next(h)) {
        Shader* s = *shaders.Get(h);
        if (std::strcmp(s->name, upper) == 0)
            return h;
    }
    return -1;
}

// Resetting each id to -1 makes a second call harmless and keeps a reference from being given back
// twice.
void DropTextures(Shader* s)
{
    for (int p = 0; p < s->passCount; p++) {
        if (s->passes[p].textureId != -1)
            ShaderManager::ReleaseTexture(s->passes[p].textureId);
        s->passes[p].textureId = -1;
    }
}

// Textures are loaded on the step from zero to one reference. If one of them fails, those already
// loaded are dropped and the count stays at zero, so a failed call leaves the shader as it was and
// the next call starts over.
int TakeReference(int id)
{
    Shader* s = ShaderManager::GetShader(id);
    if (!s)
        return -1;
    if (s->referenceCount == 0) {
        for (int p = 0; p < s->passCount; p++) {
            ShaderPass& pass = s->passes[p];
            if (!pass.textureName)
                continue;
            pass.textureId = ShaderManager::LoadTexture(pass.textureName);
            if (pass.textureId == -1) {
                DropTextures(s);
                return -1;
            }
        }
    }
    s->referenceCount++;
    return id;
}

// Asks whether the adapter can use 32-bit alpha textures in the current display mode. Without a
// Direct3D object or a mode the answer is no, and FormatFor falls back to 16 bits.
bool A8R8G8B8Textures()
{
    IDirect3D8* d3d = Display::GetDirect3D();
    DisplayMode* mode = Display::GetCurrentMode();
    return d3d && mode
        && SUCCEEDED(d3d->CheckDeviceFormat(mode->adapter, D3DDEVTYPE_HAL, mode->format, 0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8));
}

D3DFORMAT FormatFor(const Image& image)
{
    if (!image.GetDesc().format.HasAlpha())
        return D3DFMT_R5G6B5;
    return A8R8G8B8Textures() ? D3DFMT_A8R8G8B8 : D3DFMT_A4R4G4B4;
}

// The cast relies on Matrix4 having the layout of D3DMATRIX: sixteen floats by rows, with the
// translation in _41 to _43.
void SetMatrix(D3DTRANSFORMSTATETYPE state, const Matrix4& m)
{
    Display::GetDevice()->SetTransform(state, reinterpret_cast<const D3DMATRIX*>(&m));
}

} // namespace

// Finds the place p within the period, from 0 up to 1, and shapes it by type. The second floor
// wraps the sum after the offset is added: frequency 2, t 1.3 and offset 0.5 give 2.6, then 0.6,
// then 1.1, so p is 0.1. An unknown type yields 0, not base.
float Waveform::Evaluate(float t) const
{
    float x = frequency * t;
    x = x - std::floor(x);
    x = x + offset;
    float p = x - std::floor(x);
    switch (type) {
    case WF_CONSTANT: return base;
    case WF_SIN: return base + amplitude * std::sin(2.0f * 3.14159265f * p);
    // Climbs from base to base + amplitude at p = 0.5 and falls back to base. At p = 0.75 the
    // second half gives base + amplitude * 0.5.
    case WF_TRIANGLE: return p < 0.5f ? base + amplitude * 2.0f * p : base + amplitude * (1.0f - 2.0f * (p - 0.5f));
    // Swings to both sides of base, unlike the triangle and the sawtooths, which run between base
    // and base + amplitude.
    case WF_SQUARE: return p <= 0.5f ? base + amplitude : base - amplitude;
    case WF_SAWTOOTH: return base + amplitude * p;
    case WF_INVSAWTOOTH: return base + amplitude * (1.0f - p);
    default: return 0.0f;
    }
}

// Clears the whole pass, pointers included, so call it on a pass that does not yet own a
// textureName or that string is lost. The fields set afterwards are those for which zero is not
// the wanted default.
void ShaderPass::SetDefaults()
{
    std::memset(this, 0, sizeof *this);
    shadeMode = D3DSHADE_GOURAUD;
    fillMode = D3DFILL_SOLID;
    textureId = -1;
    blendSource = D3DBLEND_ONE;
    blendDestination = D3DBLEND_ZERO;
    colorArg1 = D3DTA_TEXTURE;
    colorArg2 = D3DTA_DIFFUSE;
    colorOp = D3DTOP_MODULATE;
    alphaArg1 = D3DTA_DIFFUSE;
    alphaArg2 = D3DTA_DIFFUSE;
    alphaOp = D3DTOP_SELECTARG1;
    cullMode = D3DCULL_CW;
    mipFilter = D3DTEXF_LINEAR;
    depthCompare = D3DCMP_LESSEQUAL;
    // Power and Emissive stay zero. SetupPass reads a zero Power as a material without specular
    // highlights.
    D3DCOLORVALUE white = {1, 1, 1, 1};
    material.Diffuse = material.Ambient = material.Specular = white;
}

// Judges by the stage arguments, not by textureId, so a pass with default settings counts as
// textured even when no picture is attached.
bool Shader::UsesTexture() const
{
    for (int p = 0; p < passCount; p++) {
        const ShaderPass& s = passes[p];
        if (s.colorArg1 == D3DTA_TEXTURE || s.colorArg2 == D3DTA_TEXTURE || s.alphaArg1 == D3DTA_TEXTURE || s.alphaArg2 == D3DTA_TEXTURE)
            return true;
    }
    return false;
}

bool Shader::UsesTexgen() const
{
    for (int p = 0; p < passCount; p++)
        if (passes[p].texgenType != TG_PASSTHRU)
            return true;
    return false;
}

// Does nothing until SetVoxelizer has installed a cache builder.
void Shader::PrepareItem(RenderItem* item)
{
    if ((flags & SHADER_VOXELIZE) && buildCache)
        buildCache(item);
}

void VertexDeformer::Reseed()
{
    if (reseedDeformers)
        reseedDeformers();
}

void VertexDeformer::SetReseedFunction(void (*reseed)())
{
    reseedDeformers = reseed;
}

namespace ShaderManager {

// The result is not in the table yet and belongs to the caller until AddShader takes it. A
// passCount of zero is allowed and leaves passes null.
Shader* NewShader(const char* name, int passCount)
{
    Shader* s = static_cast<Shader*>(std::calloc(1, sizeof(Shader)));
    if (!s)
        return nullptr;
    s->priority = 3;
    // -1 means no fade has been set; SetupPass then sends full alpha.
    s->fadeAlpha = -1;
    s->name = CopyString(name);
    if (passCount > 0)
        s->passes = static_cast<ShaderPass*>(std::calloc(static_cast<size_t>(passCount), sizeof(ShaderPass)));
    if (!s->name || (passCount > 0 && !s->passes)) {
        FreeShader(s);
        return nullptr;
    }
    // Set only once both allocations have succeeded. Until then it is zero from calloc, so
    // FreeShader on the failure path does not loop over a null passes array.
    s->passCount = passCount;
    for (int p = 0; p < passCount; p++)
        s->passes[p].SetDefaults();
    return s;
}

// Frees memory only. Texture references are not given back here, so DropTextures must run first if
// any pass still holds one.
void FreeShader(Shader* s)
{
    if (!s)
        return;
    for (int p = 0; p < s->passCount; p++)
        std::free(s->passes[p].textureName);
    std::free(s->passes);
    std::free(s->name);
    std::free(s);
}

// The shader enters with no references and its textures unloaded; the first AcquireShader loads
// them. Duplicate names are not checked.
int AddShader(Shader* s)
{
    return shaders.Add(s);
}

int Init()
{
    if (shaders.Create(1) != 0 || shaderTextures.Create(1) != 0)
        return -1;
    if (RenderQueue::InitBuckets() != 0)
        return -1;
    polygons = 0;
    blendOverride = false;
    VertexDeformer::Reseed();
    // Made last because CreateShader needs the tables. Kind 0 has no picture, so no file can make
    // it fail.
    nullShader = CreateShader("NULL", 0, nullptr, nullptr, 0);
    return nullShader == -1 ? -1 : 0;
}

// Ignores reference counts and frees everything. Shaders go before textures because DropTextures
// gives references back through the texture table; what remains there afterwards, failed pictures
// included, is freed directly.
int Shutdown()
{
    if (nullShader != -1)
        ReleaseShader(nullShader);
    nullShader = -1;
    for (int h = shaders.Head(); h != -1;) {
        // Read before Remove, since the entry can no longer be asked for its successor once it is
        // gone.
        int next = shaders.Next(h);
        Shader* s = *shaders.Get(h);
        DropTextures(s);
        FreeShader(s);
        shaders.Remove(h);
        h = next;
    }
    for (int h = shaderTextures.Head(); h != -1;) {
        int next = shaderTextures.Next(h);
        ShaderTexture* t = shaderTextures.Get(h);
        std::free(t->name);
        std::free(t->key);
        if (t->resource != -1)
            ResourceManager::ReleaseTexture(t->resource);
        shaderTextures.Remove(h);
        h = next;
    }
    textureBytes = 0;
    shaders.Destroy();
    shaderTextures.Destroy();
    return 0;
}

Shader* GetShader(int id)
{
    Shader** s = shaders.Get(id);
    return s ? *s : nullptr;
}

Shader* FindShader(const char* name)
{
    return GetShader(FindShaderId(name));
}

int FindShaderId(const char* name)
{
    if (!name)
        return -1;
    char upper[kMaxName + 1];
    UpperCase(upper, name);
    return FindByUpperName(upper);
}

// The caller's buffer must hold the name and its terminator; kMaxName + 1 is enough for any shader
// made by CreateShader.
int GetShaderName(int id, char* out)
{
    Shader* s = GetShader(id);
    if (!s)
        return -1;
    std::strcpy(out, s->name);
    return 0;
}

int GetNullShaderId()
{
    return nullShader;
}

// An unknown name becomes a one-pass shader showing the picture of the same name, so content can
// name a picture where a shader is expected.
int AcquireShader(const char* name)
{
    if (!name)
        return -1;
    int id = FindShaderId(name);
    if (id != -1)
        return TakeReference(id);
    // A name with a folder misses the lookup above, because the table holds base names.
    // CreateShader strips the folder and looks again, so an existing shader is still found.
    return CreateShader(name, 1, name, nullptr, 0);
}

// Kind 0 is untextured and 1 shows one picture. Kind 2 maps its picture by sphere reflection, 3
// has a plain first pass and a sphere-mapped second, and 4 uses a flat colour. If the base name is
// already known, that shader gains a reference and all other arguments are ignored. On success the
// caller holds one reference.
int CreateShader(const char* name, int kind, const char* first, const char* second, uint32_t colour)
{
    if (!name)
        return -1;
    char base[kMaxPath], key[kMaxName + 1];
    if (!GetBaseName(base, name))
        return -1;
    UpperCase(key, base);
    int existing = FindByUpperName(key);
    if (existing != -1)
        return TakeReference(existing);
    int passes = kind == 0 || kind == 1 || kind == 2 || kind == 4 ? 1 : kind == 3 ? 2 : -1;
    if (passes < 0)
        return -1;
    if ((kind >= 1 && kind <= 3 && !first) || (kind == 3 && !second))
        return -1;
    Shader* s = NewShader(key, passes);
    if (!s)
        return -1;
    ShaderPass* p = s->passes;
    bool ok = true;
    switch (kind) {
    case 0:
        p[0].cullMode = D3DCULL_NONE;
        break;
    case 1:
        ok = (p[0].textureName = CopyString(first)) != nullptr;
        break;
    case 2:
        ok = (p[0].textureName = CopyString(first)) != nullptr;
        p[0].texgenType = TG_SPHEREREFLECTION;
        break;
    case 3:
        ok = (p[0].textureName = CopyString(first)) != nullptr && (p[1].textureName = CopyString(second)) != nullptr;
        p[1].texgenType = TG_SPHEREREFLECTION;
        p[1].blendSource = D3DBLEND_ZERO;
        p[1].blendDestination = D3DBLEND_ONE;
        break;
    case 4:
        p[0].cullMode = D3DCULL_NONE;
        p[0].colorArg1 = D3DTA_TFACTOR;
        // The top byte is dropped because SetupPass supplies the alpha: 0x80FF0000 is stored as
        // 0x00FF0000.
        p[0].textureFactor = colour & 0x00FFFFFF;
        break;
    }
    int id = ok ? shaders.Add(s) : -1;
    if (id == -1) {
        FreeShader(s);
        return -1;
    }
    // On failure the shader is taken out again, so its name is not left behind on something
    // unusable. TakeReference has already dropped its textures, which is why FreeShader is enough.
    if (TakeReference(id) == -1) {
        shaders.Remove(id);
        FreeShader(s);
        return -1;
    }
    return id;
}

// At zero the textures go but the record and its texture names stay, so a later acquire can load
// them again. Extra releases do not push the count below zero.
int ReleaseShader(int id)
{
    Shader* s = GetShader(id);
    if (!s)
        return -1;
    if (s->referenceCount > 0 && --s->referenceCount == 0)
        DropTextures(s);
    return 0;
}

// Returns a handle into shaderTextures, not the ResourceManager id. The prefix of the base name
// picks the kind: BUMP_ makes a normal map, CMAP_ a cube texture from six files, anything else a
// plain texture. Each successful call must be matched by one ReleaseTexture.
int LoadTexture(const char* name)
{
    if (!name)
        return -1;
    char base[kMaxPath], upper[kMaxPath];
    if (!GetBaseName(base, name))
        return -1;
    UpperCase(upper, base);
    for (int h = shaderTextures.Head(); h != -1; h = shaderTextures.Next(h)) {
        ShaderTexture* t = shaderTextures.Get(h);
        if (std::strcmp(t->key, upper) == 0) {
            // A picture that failed has said so once.
            if (t->resource == -1)
                return -1;
            t->references++;
            return h;
        }
    }
    char path[kMaxPath + 32];
    int resource = -1;
    uint64_t bytes = 0;
    bool refused = false;
    // Counted before the device texture is made; a picture over the budget is
    // dropped as soon as it is known.
    auto affordable = [&](const Image& image) {
        // Widened before multiplying so large sizes cannot overflow. A 256 by 256 picture counts
        // 262144 bytes, so 512 of them fill the budget exactly and the next is refused. For a cube
        // the sum runs on over the faces.
        bytes += static_cast<uint64_t>(image.GetDesc().width) * image.GetDesc().height * 4;
        refused = textureBytes + bytes > kTextureBudget;
        return !refused;
    };
    size_t length = std::strlen(upper);
    // Six characters means at least one after the prefix; a bare "BUMP_" is treated as an ordinary
    // picture.
    if (length >= 6 && std::strncmp(upper, "BUMP_", 5) == 0) {
        std::snprintf(path, sizeof path, "data/textures/%s", upper);
        Image image;
        if (image.Load(path, true) == 0 && affordable(image))
            resource = ResourceManager::CreateNormalMap(image, D3DFMT_R5G6B5);
    } else if (length >= 6 && std::strncmp(upper, "CMAP_", 5) == 0) {
        // The word after the prefix of the base name, so that a name with a folder
        // still finds its faces.
        const char* c = upper + 5;
        {
            // Same order as Direct3D's cube map faces, and the images are passed on in that order.
            // CMAP_SKY reads CMAPX+_SKY, CMAPX-_SKY and so on.
            static const char* faces[6] = {"X+", "X-", "Y+", "Y-", "Z+", "Z-"};
            Image images[6];
            bool ok = true;
            // Stops at the first bad face, which leaves its file name in path for the error
            // message.
            for (int f = 0; f < 6 && ok; f++) {
                std::snprintf(path, sizeof path, "data/textures/CMAP%s_%s", faces[f], c);
                ok = images[f].Load(path, true) == 0 && affordable(images[f]);
            }
            if (ok)
                resource = ResourceManager::CreateCubeTexture(images, FormatFor(images[0]));
        }
    } else {
        std::snprintf(path, sizeof path, "data/textures/%s", upper);
        Image image;
        if (image.Load(path, true) == 0 && affordable(image))
            resource = ResourceManager::CreateTexture(image, FormatFor(image), false);
    }
    if (resource == -1) {
        // The shader goes on without it; a damaged file has named itself already.
        char normal[kMaxPath];
        const char* shown = NormalizePath(normal, path) ? normal : path;
        if (refused)
            ErrorBox("Error loading texture %s: refused, textures would take more than %d MiB", shown,
                static_cast<int>(kTextureBudget >> 20));
        else
            ErrorBox("Error loading texture %s", shown);
        bytes = 0;
    }
    // Failures are stored too, with resource -1, so the next request for the same key returns at
    // once without reading the disk or showing another message.
    ShaderTexture t = {CopyString(name), CopyString(upper), resource, 1, bytes};
    int id = t.name && t.key ? shaderTextures.Add(t) : -1;
    if (id == -1) {
        std::free(t.name);
        std::free(t.key);
        if (resource != -1)
            ResourceManager::ReleaseTexture(resource);
        return -1;
    }
    textureBytes += bytes;
    return resource == -1 ? -1 : id;
}

void ReleaseTexture(int id)
{
    ShaderTexture* t = shaderTextures.Get(id);
    // The order of the tests matters: the count is lowered only for a live picture. A failed one
    // stays in the table until Shutdown as a record of the failure.
    if (!t || t->resource == -1 || --t->references > 0)
        return;
    std::free(t->name);
    std::free(t->key);
    ResourceManager::ReleaseTexture(t->resource);
    textureBytes -= t->bytes;
    shaderTextures.Remove(id);
}

IDirect3DBaseTexture8* GetTexture(int id)
{
    ShaderTexture* t = shaderTextures.Get(id);
    if (!t)
        return nullptr;
    // One handle type covers both kinds: the cube lookup is tried first, and a null from it leads
    // on to the plain texture.
    if (IDirect3DCubeTexture8* cube = ResourceManager::GetCubeTexture(t->resource))
        return cube;
    return ResourceManager::GetTexture(t->resource);
}

// A null view clears currentView but keeps the last camera matrix, which reflections and sprites
// go on using.
void SetCamera(const View* view)
{
    currentView = view;
    if (view)
        view->camera.GetWorldMatrix(cameraWorld);
}

void SetBlendOverride(bool on)
{
    blendOverride = on;
}

void SetVoxelizer(VoxelizeFunction v, BuildCacheFunction b)
{
    voxelize = v;
    buildCache = b;
}

uint32_t GetPolygonCount()
{
    return polygons;
}

int AddPolygons(int n)
{
    polygons += static_cast<uint32_t>(n);
    return 0;
}

// Rewrites the alpha and blend settings of every pass and keeps no copy of the old ones, so the
// shader stays alpha blended afterwards, even at full alpha. With 0x80FFFFFF fadeAlpha becomes
// 128, about half transparent. An alpha wave on a pass takes precedence over it.
int SetFadeFactor(int id, uint32_t colour)
{
    Shader* s = GetShader(id);
    if (!s)
        return -1;
    for (int p = 0; p < s->passCount; p++) {
        ShaderPass& pass = s->passes[p];
        if (pass.colorArg1 == D3DTA_TFACTOR || pass.colorArg2 == D3DTA_TFACTOR)
            pass.textureFactor = colour;
        pass.alphaOp = D3DTOP_SELECTARG1;
        pass.alphaArg1 = D3DTA_TFACTOR;
        pass.blendSource = D3DBLEND_SRCALPHA;
        pass.blendDestination = D3DBLEND_INVSRCALPHA;
    }
    // Kept apart from the passes' texture factors so the alpha reaches the device.
    s->fadeAlpha = static_cast<int32_t>(colour >> 24);
    return 0;
}

namespace {

// Maps 0 to 1 onto 0 to 255, rounding down, so 0.5 gives 127. The negated test also sends NaN to
// zero.
uint32_t WaveByte(const Waveform& wave)
{
    float v = wave.Evaluate(GetEngineTime());
    // Clamped so a wave that overshoots cannot spill into the next byte.
    if (!(v > 0.0f))
        return 0;
    if (v > 1.0f)
        v = 1.0f;
    return static_cast<uint32_t>(v * 255.0f);
}

} // namespace

// Device state carries over from one pass to the next, so whatever one pass may switch on, another
// must switch off; that is why the branches below set both cases. An index out of range changes
// nothing and still returns 0.
int SetupPass(Shader* shader, int i)
{
    if (!shader || i < 0 || i >= shader->passCount)
        return 0;
    IDirect3DDevice8* device = Display::GetDevice();
    const ShaderPass& p = shader->passes[i];
    device->SetMaterial(&p.material);
    Display::SetRenderState(D3DRS_SPECULARENABLE, p.material.Power != 0.0f);
    Display::SetRenderState(D3DRS_LOCALVIEWER, p.material.Power != 0.0f || p.texgenType == TG_CAMERAREFLECTION || p.texgenType == TG_CUBEREFLECTION);
    Display::SetTexture(0, p.textureId == -1 ? nullptr : GetTexture(p.textureId));
    if (blendOverride) {
        Display::SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        Display::SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
        Display::SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    } else if (p.blendSource == D3DBLEND_ONE && p.blendDestination == D3DBLEND_ZERO) {
        // ONE and ZERO simply replace the target, which is what drawing without blending does.
        Display::SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    } else {
        Display::SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        Display::SetRenderState(D3DRS_SRCBLEND, static_cast<DWORD>(p.blendSource));
        Display::SetRenderState(D3DRS_DESTBLEND, static_cast<DWORD>(p.blendDestination));
    }
    Display::SetRenderState(D3DRS_ZWRITEENABLE, !(p.flags & PASS_NOZWRITE));
    Display::SetRenderState(D3DRS_SHADEMODE, static_cast<DWORD>(p.shadeMode));
    Display::SetRenderState(D3DRS_ZFUNC, static_cast<DWORD>(p.depthCompare));
    Display::SetRenderState(D3DRS_CULLMODE, static_cast<DWORD>(p.cullMode));
    Display::SetRenderState(D3DRS_FILLMODE, RenderQueue::IsWireframe() ? D3DFILL_WIREFRAME : static_cast<DWORD>(p.fillMode));
    Display::SetRenderState(D3DRS_ZENABLE, TRUE);
    Display::SetTextureStageState(0, D3DTSS_COLOROP, static_cast<DWORD>(p.colorOp));
    Display::SetRenderState(D3DRS_ALPHATESTENABLE, p.colorOp != D3DTOP_DOTPRODUCT3);
    Display::SetTextureStageState(0, D3DTSS_COLORARG1, static_cast<DWORD>(p.colorArg1));
    Display::SetTextureStageState(0, D3DTSS_COLORARG2, static_cast<DWORD>(p.colorArg2));
    Display::SetTextureStageState(0, D3DTSS_ALPHAOP, static_cast<DWORD>(p.alphaOp));
    Display::SetTextureStageState(0, D3DTSS_ALPHAARG1, static_cast<DWORD>(p.alphaArg1));
    Display::SetTextureStageState(0, D3DTSS_ALPHAARG2, static_cast<DWORD>(p.alphaArg2));
    Display::SetTextureStageState(0, D3DTSS_MIPFILTER, static_cast<DWORD>(p.mipFilter));
    // Maps normal or reflection components from -1..1 to texture coordinates: u = 0.5x + 0.5 and v
    // = 0.5 - 0.5y. Y is negated because v grows downwards, so a normal pointing straight up in
    // the view lands on the top edge, at (0.5, 0).
    static const Matrix4 sphere = {0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1};
    switch (p.texgenType) {
    case TG_SPHEREREFLECTION:
    case TG_CAMERAREFLECTION:
        SetMatrix(D3DTS_TEXTURE0, sphere);
        Display::SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
        Display::SetTextureStageState(0, D3DTSS_TEXCOORDINDEX,
            p.texgenType == TG_SPHEREREFLECTION ? D3DTSS_TCI_CAMERASPACENORMAL : D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
        break;
    case TG_CUBEREFLECTION: {
        // The reflection vector arrives in camera space while the cube faces are fixed in the
        // world, so it is turned by the camera's rotation. The translation is cleared because a
        // direction has no position.
        Matrix4 m = cameraWorld;
        m._41 = m._42 = m._43 = 0.0f;
        m._44 = 1.0f;
        SetMatrix(D3DTS_TEXTURE0, m);
        Display::SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
        Display::SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
        break;
    }
    default:
        Display::SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
        Display::SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
        break;
    }
    // The alpha byte comes from the wave if the pass has one, else from the fade, else it is
    // opaque. A stored 0x00FF8000 with a fadeAlpha of 64 is sent as 0x40FF8000.
    uint32_t factor = p.textureFactor & 0x00FFFFFF;
    if (p.flags & PASS_TFACTORALPHA_WAVE)
        factor |= WaveByte(p.tfactorAlphaWave) << 24;
    else if (shader->fadeAlpha >= 0)
        factor |= static_cast<uint32_t>(shader->fadeAlpha) << 24;
    else
        factor |= 0xFF000000u;
    if (p.flags & PASS_TFACTORCOLOR_WAVE) {
        uint32_t c = WaveByte(p.tfactorColorWave);
        factor |= c << 16 | c << 8 | c;
    }
    Display::SetRenderState(D3DRS_TEXTUREFACTOR, factor);
    if (p.flags & PASS_SPECULARHIGHLIGHT) {
        // Stage 1 multiplies the result of stage 0 by itself: 1.0 stays 1.0 while 0.5 drops to
        // 0.25, so the bright parts stand out.
        Display::SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
        Display::SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
        Display::SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
        Display::SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        Display::SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        Display::SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    } else {
        // Switched off explicitly, or the squaring of an earlier pass would carry on into this
        // one.
        Display::SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        Display::SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    Display::SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
    Display::SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
    return 0;
}

// Vertices are row vectors, so the translation row is added to positions but not to normals.
// Normals are not rescaled to unit length and pick up any scale in the matrix. Each result is
// built in a local first, so out and in may be the same array.
void TransformVertices(const Matrix4& m, Vertex* out, const Vertex* in, int count)
{
    for (int i = 0; i < count; i++) {
        const Vertex& v = in[i];
        Vertex r;
        r.x = v.x * m._11 + v.y * m._21 + v.z * m._31 + m._41;
        r.y = v.x * m._12 + v.y * m._22 + v.z * m._32 + m._42;
        r.z = v.x * m._13 + v.y * m._23 + v.z * m._33 + m._43;
        r.nx = v.nx * m._11 + v.ny * m._21 + v.nz * m._31;
        r.ny = v.nx * m._12 + v.ny * m._22 + v.nz * m._32;
        r.nz = v.nx * m._13 + v.ny * m._23 + v.nz * m._33;
        r.colour = v.colour;
        r.u = v.u;
        r.v = v.v;
        out[i] = r;
    }
}

// Places vertices as TransformVertices does but ignores their normals and colours: the colour
// becomes white and the normal a moving one near the local Y axis. The vertex index shifts the
// phase, so the ripple depends on vertex order.
void TransformVerticesDistorted(const Matrix4& m, Vertex* out, const Vertex* in, int count)
{
    float t = GetEngineTime();
    for (int i = 0; i < count; i++) {
        const Vertex& v = in[i];
        Vertex r;
        r.x = v.x * m._11 + v.y * m._21 + v.z * m._31 + m._41;
        r.y = v.x * m._12 + v.y * m._22 + v.z * m._32 + m._42;
        r.z = v.x * m._13 + v.y * m._23 + v.z * m._33 + m._43;
        float fi = static_cast<float>(i);
        float a = 0.5f * std::cos(4 * t + 3 * fi) * std::sin(2 * t + 5 * fi);
        float b = 0.5f * std::sin(2 * t + fi) * std::cos(2 * t + 7 * fi);
        // Brings (a, 5, b) to unit length, 25 being 5 squared. As a and b stay within half a unit,
        // the normal tilts by about eight degrees at most.
        float l = 1.0f / std::sqrt(a * a + b * b + 25.0f);
        float nx = a * l, ny = 5 * l, nz = b * l;
        r.nx = nx * m._11 + ny * m._21 + nz * m._31;
        r.ny = nx * m._12 + ny * m._22 + nz * m._32;
        r.nz = nx * m._13 + ny * m._23 + nz * m._33;
        r.colour = 0xFFFFFFFF;
        r.u = v.u;
        r.v = v.v;
        out[i] = r;
    }
}

namespace {

// Builds a frame from the first triangle, whose two edges from the first corner are expected to be
// perpendicular, and turns it to the camera's axes. The rotation and scale of the item's world
// matrix are replaced and its position is kept. The old rotation is not read, so doing this again
// with the same camera gives the same result.
void Autosprite(RenderItem* item)
{
    if (!item->vertices || !item->indices || item->triangleCount < 1)
        return;
    const Vertex& a = item->vertices[item->indices[0]];
    const Vertex& b = item->vertices[item->indices[1]];
    const Vertex& c = item->vertices[item->indices[2]];
    Vector3 p0 = {a.x, a.y, a.z}, p1 = {b.x, b.y, b.z}, p2 = {c.x, c.y, c.z};
    Vector3 u = Vector3::Subtract(p2, p0), w = Vector3::Subtract(p1, p0);
    u.Normalize();
    w.Normalize();
    Vector3 n = Vector3::Cross(w, u);
    n.Normalize();
    // The axes stand in the columns, so a vertex multiplied by m yields its distances along u, w
    // and n. That lays the sprite onto X, Y and Z before the camera rotation is applied.
    Matrix4 m = {u.x, w.x, n.x, 0, u.y, w.y, n.y, 0, u.z, w.z, n.z, 0, 0, 0, 0, 1};
    Matrix4 camera = cameraWorld;
    camera._41 = camera._42 = camera._43 = 0.0f;
    Matrix4 r;
    Matrix4::Multiply(r, m, camera);
    r._41 = item->world._41;
    r._42 = item->world._42;
    r._43 = item->world._43;
    r._44 = item->world._44;
    item->world = r;
}

} // namespace

// With split set, the items are cut into batches that stay below the buffer limit, all but the
// last drawn by a recursive call. Each pass then goes by the direct route or through the dynamic
// buffers, and a pass whose buffers cannot be had is skipped.
void DrawItems(Shader* s, RenderItem** items, int n, bool split)
{
    if (!s || n <= 0)
        return;
    if (split) {
        const int limit = ResourceManager::GetMaxBatchVertices();
        int start = 0, vertices = 0, indices = 0;
        for (int i = 0; i < n; i++) {
            int v = items[i]->vertexCount, x = 3 * items[i]->triangleCount;
            // Testing i > start keeps at least one item in each batch, so an oversized item goes
            // alone. With a limit of 1000 and items of 400, 400 and 300 vertices, the third would
            // reach 1100, so the first two are drawn and a new batch starts.
            if (i > start && (vertices + v >= limit || indices + x >= limit)) {
                DrawItems(s, items + start, i - start, false);
                start = i;
                vertices = indices = 0;
            }
            vertices += v;
            indices += x;
        }
        // The last batch is never empty and falls through to the code below.
        items += start;
        n -= start;
    }
    IDirect3DDevice8* device = Display::GetDevice();
    device->SetVertexShader(kVertexFormat);
    if (s->flags & SHADER_VOXELIZE) {
        if (voxelize)
            for (int i = 0; i < n; i++)
                voxelize(items[i], currentView);
        return;
    }
    // Done before the pass loop because it rewrites the world matrix that the passes read.
    if (s->autosprite)
        Autosprite(items[0]);
    const Matrix4 identity = Matrix4::Identity();
    SetMatrix(D3DTS_WORLD, identity);
    for (int pass = 0; pass < s->passCount; pass++) {
        SetupPass(s, pass);
        const ShaderPass& p = s->passes[pass];
        float scale = (p.flags & (PASS_SCALE_WAVE | PASS_MATRIXSCALE_WAVE)) ? p.scaleWave.Evaluate(GetEngineTime()) : 1.0f;
        RenderItem* first = items[0];
        // The item's own buffers serve when it is alone, has a vertex buffer, and neither a
        // deformer nor a flag calls for its vertices on the CPU. The device then applies the world
        // matrix.
        bool direct = !(p.flags & PASS_CPU_VERTICES) && !(s->flags & SHADER_CPU_VERTICES) && n == 1 && first->vertexBuffer != -1 && !s->deformer;
        if (direct) {
            if (first->triangleCount <= 0)
                continue;
            IDirect3DVertexBuffer8* vb = ResourceManager::GetVertexBuffer(first->vertexBuffer);
            IDirect3DIndexBuffer8* ib = ResourceManager::GetIndexBuffer(first->indexBuffer);
            if (!vb || !ib)
                continue;
            device->SetIndices(ib, static_cast<UINT>(first->firstVertex));
            device->SetStreamSource(0, vb, sizeof(Vertex));
            device->SetVertexShader(kVertexFormat);
            if (p.flags & PASS_MATRIXSCALE_WAVE) {
                Matrix4 scaling, world;
                Matrix4::Scaling(scaling, scale, scale, scale);
                // Scaling comes first, so the item grows about its own origin and not about that
                // of the world.
                Matrix4::Multiply(world, scaling, first->world);
                SetMatrix(D3DTS_WORLD, world);
            } else {
                SetMatrix(D3DTS_WORLD, first->world);
            }
            device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(first->vertexCount),
                static_cast<UINT>(first->firstIndex), static_cast<UINT>(first->triangleCount));
            polygons += static_cast<uint32_t>(first->triangleCount);
            continue;
        }
        int totalVertices = 0, totalIndices = 0;
        for (int i = 0; i < n; i++) {
            if (items[i]->vertexCount > 0)
                totalVertices += items[i]->vertexCount;
            if (items[i]->triangleCount > 0)
                totalIndices += 3 * items[i]->triangleCount;
        }
        if (totalVertices <= 0 || totalIndices <= 0)
            continue;
        int vbId = ResourceManager::GetDynamicVertexBuffer();
        int ibId = ResourceManager::GetDynamicIndexBuffer();
        void* vdata = nullptr;
        // The offset is in bytes, and a negative one means the lock failed.
        int vOffset = ResourceManager::LockDynamicVertices(vbId, totalVertices * static_cast<int>(sizeof(Vertex)), &vdata);
        if (vOffset < 0)
            continue;
        Vertex* out = static_cast<Vertex*>(vdata);
        for (int i = 0; i < n; i++) {
            RenderItem* item = items[i];
            int count = item->vertexCount > 0 ? item->vertexCount : 0;
            if (count == 0)
                continue;
            // An item without vertices still fills its slots, with zeros, so that the index bases
            // of the items after it stay right.
            if (!item->vertices) {
                std::memset(out, 0, sizeof(Vertex) * static_cast<size_t>(count));
                out += count;
                continue;
            }
            if (s->deformer) {
                s->deformer->Deform(out, item->vertices, count, item->indices, 3 * item->triangleCount, item->world);
            } else if (p.flags & PASS_SCALE_WAVE) {
                for (int k = 0; k < count; k++) {
                    Vertex v = item->vertices[k];
                    v.x += scale * v.nx;
                    v.y += scale * v.ny;
                    v.z += scale * v.nz;
                    out[k] = v;
                }
            } else if (s->distortNormal) {
                TransformVerticesDistorted(item->world, out, item->vertices, count);
            } else {
                TransformVertices(item->world, out, item->vertices, count);
            }
            out += count;
        }
        ResourceManager::UnlockVertexBuffer(vbId);
        void* idata = nullptr;
        int iOffset = ResourceManager::LockDynamicIndices(ibId, totalIndices * 2, &idata);
        if (iOffset < 0)
            continue;
        uint16_t* indexOut = static_cast<uint16_t*>(idata);
        // Indices in each item start at zero, so they are shifted by the vertices before it: after
        // a four-vertex item, index 2 becomes 6. Indices are 16 bits wide, so a batch must stay
        // within that range.
        uint16_t base = 0;
        for (int i = 0; i < n; i++) {
            RenderItem* item = items[i];
            int count = item->triangleCount > 0 ? 3 * item->triangleCount : 0;
            // Without indices every corner points at the same vertex, which gives triangles of no
            // area and keeps the index count as announced.
            for (int k = 0; k < count; k++)
                indexOut[k] = item->indices ? static_cast<uint16_t>(item->indices[k] + base) : base;
            indexOut += count;
            base = static_cast<uint16_t>(base + (item->vertexCount > 0 ? item->vertexCount : 0));
        }
        ResourceManager::UnlockIndexBuffer(ibId);
        // The byte offset becomes a vertex number, used as the base added to each index, so the
        // indices can count from the start of this batch wherever it landed in the buffer.
        device->SetIndices(ResourceManager::GetIndexBuffer(ibId), static_cast<UINT>(vOffset / static_cast<int>(sizeof(Vertex))));
        device->SetStreamSource(0, ResourceManager::GetVertexBuffer(vbId), sizeof(Vertex));
        if (p.flags & PASS_MATRIXSCALE_WAVE) {
            Matrix4 scaling;
            Matrix4::Scaling(scaling, scale, scale, scale);
            SetMatrix(D3DTS_WORLD, scaling);
        } else {
            // TransformVertices has already applied each item's world matrix, so the device must
            // not apply one again. It is set for every pass because a direct pass may have left an
            // item's matrix behind.
            SetMatrix(D3DTS_WORLD, identity);
        }
        // The index offset is in bytes at two bytes each, so 600 means starting at index 300.
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(totalVertices), static_cast<UINT>(iOffset / 2),
            static_cast<UINT>(totalIndices / 3));
        polygons += static_cast<uint32_t>(totalIndices / 3);
    }
}

} // namespace ShaderManager
