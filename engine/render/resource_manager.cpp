#include "engine/render/resource_manager.h"

#include <cmath>
#include <initializer_list>
#include <cstring>

#include "engine/base/error_box.h"
#include "engine/display/display.h"
#include "engine/files/handle_pool.h"
#include "engine/image/image.h"

namespace {

struct TextureEntry {
    IDirect3DCubeTexture8* cube;
    IDirect3DTexture8* texture;
    IDirect3DSurface8* surface;
};

struct BufferEntry {
    IUnknown* buffer;
    int size;
    int offset;
    bool reportedTooSmall;
};

struct RenderTargetEntry {
    IDirect3DSurface8* depth;
    IDirect3DSurface8* colour;
    IDirect3DTexture8* texture;
    int depthId;
    int textureId;
};

HandlePool<TextureEntry> textures;
HandlePool<BufferEntry> vertexBuffers;
HandlePool<BufferEntry> indexBuffers;
HandlePool<RenderTargetEntry> targets;
int dynamicVertices = -1;
int dynamicIndices = -1;
bool discard = true;
int sharedTextures[2] = {-1, -1};
int sharedDepth = -1;
DWORD maxTextureWidth = 2048;
DWORD maxTextureHeight = 2048;

IDirect3DDevice8* Device()
{
    return Display::GetDevice();
}

bool IsPowerOfTwo(uint32_t v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

bool Accepted(D3DFORMAT depth, D3DFORMAT target)
{
    IDirect3D8* d3d = Display::GetDirect3D();
    DisplayMode* mode = Display::GetCurrentMode();
    if (!d3d || !mode)
        return false;
    return SUCCEEDED(d3d->CheckDeviceFormat(mode->adapter, D3DDEVTYPE_HAL, mode->format, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, depth))
        && SUCCEEDED(d3d->CheckDepthStencilMatch(mode->adapter, D3DDEVTYPE_HAL, mode->format, target, depth));
}

int LockDynamic(HandlePool<BufferEntry>& pool, int id, int bytes, void** out, bool vertices)
{
    BufferEntry* entry = pool.Get(id);
    if (!entry || bytes < 0)
        return -1;
    if (bytes > entry->size) {
        // Once per buffer: a scene that is too big would otherwise report every frame.
        if (vertices && !entry->reportedTooSmall) {
            entry->reportedTooSmall = true;
            ErrorBox("en VB dinamico no caben %i bytes. Probablemente el objeto tenga demasiados poligonos", bytes);
        }
        return -1;
    }
    DWORD flags;
    if (!discard && entry->offset + bytes <= entry->size) {
        flags = D3DLOCK_NOOVERWRITE;
    } else {
        entry->offset = 0;
        flags = D3DLOCK_DISCARD;
        discard = false;
    }
    BYTE* data = nullptr;
    HRESULT hr = vertices ? static_cast<IDirect3DVertexBuffer8*>(entry->buffer)->Lock(entry->offset, bytes, &data, flags)
                          : static_cast<IDirect3DIndexBuffer8*>(entry->buffer)->Lock(entry->offset, bytes, &data, flags);
    if (FAILED(hr))
        return -1;
    *out = data;
    int at = entry->offset;
    entry->offset += bytes;
    return at;
}

} // namespace

namespace ResourceManager {

int Init()
{
    IDirect3DDevice8* device = Device();
    if (!device)
        return -1;
    D3DCAPS8 caps;
    if (FAILED(device->GetDeviceCaps(&caps)))
        return -1;
    maxTextureWidth = caps.MaxTextureWidth;
    maxTextureHeight = caps.MaxTextureHeight;
    if (textures.Create(1) != 0 || vertexBuffers.Create(1) != 0 || indexBuffers.Create(1) != 0 || targets.Create(1) != 0)
        return -1;
    dynamicVertices = CreateVertexBuffer(kDynamicVertexBytes, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, 0x152, D3DPOOL_DEFAULT);
    dynamicIndices = CreateIndexBuffer(kDynamicIndexBytes, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, D3DFMT_INDEX16, D3DPOOL_DEFAULT);
    discard = true;
    RenderTargetEntry bottom = {nullptr, nullptr, nullptr, -1, -1};
    device->GetDepthStencilSurface(&bottom.depth);
    device->GetRenderTarget(&bottom.colour);
    targets.Add(bottom);
    GetSharedRenderTexture(0);
    GetSharedRenderTexture(1);
    GetSharedDepthSurface(0);
    return 0;
}

int Shutdown()
{
    ReleaseIndexBuffer(dynamicIndices);
    ReleaseVertexBuffer(dynamicVertices);
    dynamicIndices = dynamicVertices = -1;
    for (int& id : sharedTextures) {
        ReleaseTexture(id);
        id = -1;
    }
    ReleaseTexture(sharedDepth);
    sharedDepth = -1;
    PopAllRenderTargets();
    if (RenderTargetEntry* bottom = targets.Get(targets.Head())) {
        if (bottom->depth)
            bottom->depth->Release();
        if (bottom->colour)
            bottom->colour->Release();
    }
    textures.Destroy();
    vertexBuffers.Destroy();
    indexBuffers.Destroy();
    targets.Destroy();
    return 0;
}

void SetMaxTextureSize(DWORD width, DWORD height)
{
    maxTextureWidth = width;
    maxTextureHeight = height;
}

int FillMipLevels(const Image& image, IDirect3DSurface8** levels, int count, bool normalise)
{
    IDirect3DDevice8* device = Device();
    if (!device || count <= 0)
        return -1;
    IDirect3DSurface8* staging[16] = {};
    Image views[16];
    if (count > 16)
        count = 16;
    int made = 0;
    bool ok = true;
    for (; made < count; made++) {
        D3DSURFACE_DESC desc;
        if (FAILED(levels[made]->GetDesc(&desc)) || FAILED(device->CreateImageSurface(desc.Width, desc.Height, desc.Format, &staging[made]))) {
            ok = false;
            break;
        }
        if (!SurfaceToImage(&views[made], staging[made])) {
            staging[made]->Release();
            staging[made] = nullptr;
            ok = false;
            break;
        }
    }
    if (ok)
        image.BuildMipChain(views, count, normalise);
    for (int i = 0; i < made; i++) {
        staging[i]->UnlockRect();
        if (ok)
            device->CopyRects(staging[i], nullptr, 0, levels[i], nullptr);
        staging[i]->Release();
    }
    return ok ? 0 : -1;
}

Image* SurfaceToImage(Image* image, IDirect3DSurface8* surface)
{
    D3DSURFACE_DESC desc;
    if (!image || !surface || FAILED(surface->GetDesc(&desc)))
        return nullptr;
    const PixelFormat* format = nullptr;
    switch (desc.Format) {
    case D3DFMT_R8G8B8: format = &PixelFormatTable::B8G8R8; break;
    case D3DFMT_A8R8G8B8: format = &PixelFormatTable::A8R8G8B8; break;
    case D3DFMT_X8R8G8B8: format = &PixelFormatTable::X8R8G8B8; break;
    case D3DFMT_R5G6B5: format = &PixelFormatTable::R5G6B5; break;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: format = &PixelFormatTable::X1R5G5B5; break;
    case D3DFMT_A4R4G4B4: format = &PixelFormatTable::A4R4G4B4; break;
    default: return nullptr;
    }
    D3DLOCKED_RECT locked;
    if (FAILED(surface->LockRect(&locked, nullptr, 0)))
        return nullptr;
    ImageDesc id = {desc.Width, desc.Height, static_cast<uint32_t>(locked.Pitch), *format};
    if (image->Create(id, locked.pBits, nullptr) != 0) {
        surface->UnlockRect();
        return nullptr;
    }
    image->SetName("UNNAMED");
    return image;
}

int CreateTexture(const Image& source, D3DFORMAT format, bool normalise)
{
    IDirect3DDevice8* device = Device();
    if (!device)
        return -1;
    const ImageDesc& d = source.GetDesc();
    const Image* image = &source;
    Image shrunk;
    if (d.width > maxTextureWidth || d.height > maxTextureHeight) {
        uint32_t w = d.width < maxTextureWidth ? d.width : maxTextureWidth;
        uint32_t h = d.height < maxTextureHeight ? d.height : maxTextureHeight;
        if (shrunk.Create(w, h, d.format.bitsPerPixel == 8 ? PixelFormatTable::A8R8G8B8 : d.format) != 0 || shrunk.Scale(source) != 0)
            return -1;
        image = &shrunk;
    }
    uint32_t w = image->GetDesc().width, h = image->GetDesc().height;
    if (!IsPowerOfTwo(w) || !IsPowerOfTwo(h)) {
        ErrorBox("Texturas potencia de 2 por favor!");
        return -1;
    }
    IDirect3DTexture8* texture = nullptr;
    if (FAILED(device->CreateTexture(w, h, 0, 0, format, D3DPOOL_MANAGED, &texture)))
        return -1;
    DWORD count = texture->GetLevelCount();
    IDirect3DSurface8* levels[16] = {};
    if (count > 16)
        count = 16;
    bool ok = true;
    for (DWORD i = 0; i < count; i++)
        if (FAILED(texture->GetSurfaceLevel(i, &levels[i])))
            ok = false;
    if (ok && FillMipLevels(*image, levels, static_cast<int>(count), normalise) != 0)
        ok = false;
    for (DWORD i = 0; i < count; i++)
        if (levels[i])
            levels[i]->Release();
    int id = ok ? textures.Add({nullptr, texture, nullptr}) : -1;
    if (id < 0)
        texture->Release();
    return id;
}

int CreateCubeTexture(const Image* images, D3DFORMAT format)
{
    IDirect3DDevice8* device = Device();
    if (!device || !images)
        return -1;
    uint32_t edge = images[0].GetDesc().width;
    if (edge == 0 || images[0].GetDesc().height != edge)
        return -1;
    for (int f = 1; f < 6; f++)
        if (images[f].GetDesc().width != edge || images[f].GetDesc().height != edge)
            return -1;
    IDirect3DCubeTexture8* cube = nullptr;
    if (FAILED(device->CreateCubeTexture(edge, 0, 0, format, D3DPOOL_MANAGED, &cube)))
        return -1;
    DWORD count = cube->GetLevelCount();
    if (count > 16)
        count = 16;
    bool ok = true;
    for (int f = 0; f < 6 && ok; f++) {
        IDirect3DSurface8* levels[16] = {};
        for (DWORD i = 0; i < count; i++)
            if (FAILED(cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(f), i, &levels[i])))
                ok = false;
        if (ok && FillMipLevels(images[f], levels, static_cast<int>(count), false) != 0)
            ok = false;
        for (DWORD i = 0; i < count; i++)
            if (levels[i])
                levels[i]->Release();
    }
    int id = ok ? textures.Add({cube, nullptr, nullptr}) : -1;
    if (id < 0)
        cube->Release();
    return id;
}

int CreateNormalMap(const Image& height, D3DFORMAT format)
{
    const ImageDesc& d = height.GetDesc();
    Image argb, out;
    if (argb.Create(d.width, d.height, PixelFormatTable::A8R8G8B8) != 0 || argb.Convert(height) != 0
        || out.Create(d.width, d.height, PixelFormatTable::A8R8G8B8) != 0)
        return -1;
    auto h = [&](uint32_t x, uint32_t y) { return static_cast<int>(argb.PixelAddress(x % d.width, y % d.height)[0]); };
    for (uint32_t y = 0; y < d.height; y++)
        for (uint32_t x = 0; x < d.width; x++) {
            int dx = h(x + 1, y) - h(x, y);
            int dy = h(x, y + 1) - h(x, y);
            float k = 1.0f / std::sqrt(static_cast<float>(dx * dx + dy * dy + 256));
            uint32_t r = static_cast<uint32_t>(128 + static_cast<int>(127.0f * dx * k));
            uint32_t g = static_cast<uint32_t>(128 + static_cast<int>(127.0f * dy * k));
            uint32_t b = static_cast<uint32_t>(128 + static_cast<int>(127.0f * 16.0f * k));
            uint32_t pixel = 0xFF000000u | r << 16 | g << 8 | b;
            std::memcpy(out.PixelAddress(x, y), &pixel, 4);
        }
    return CreateTexture(out, format, true);
}

int CreateRenderTexture(int width, int height, D3DFORMAT format, int levels)
{
    IDirect3DDevice8* device = Device();
    IDirect3DTexture8* texture = nullptr;
    if (!device || width <= 0 || height <= 0
        || FAILED(device->CreateTexture(width, height, levels, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, &texture)))
        return -1;
    int id = textures.Add({nullptr, texture, nullptr});
    if (id < 0)
        texture->Release();
    return id;
}

int CreateDepthSurface(int width, int height, D3DFORMAT target)
{
    IDirect3DDevice8* device = Device();
    DisplayMode* mode = Display::GetCurrentMode();
    if (!device || !mode)
        return -1;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    if (mode->flags & DISPLAYMODE_STENCIL) {
        if (Accepted(D3DFMT_D24S8, target))
            format = D3DFMT_D24S8;
    } else {
        for (D3DFORMAT candidate : {D3DFMT_D16_LOCKABLE, D3DFMT_D16, D3DFMT_D32})
            if (Accepted(candidate, target)) {
                format = candidate;
                break;
            }
    }
    IDirect3DSurface8* surface = nullptr;
    if (format == D3DFMT_UNKNOWN || FAILED(device->CreateDepthStencilSurface(width, height, format, D3DMULTISAMPLE_NONE, &surface)))
        return -1;
    int id = textures.Add({nullptr, nullptr, surface});
    if (id < 0)
        surface->Release();
    return id;
}

int GetSharedRenderTexture(int index)
{
    if (index != 0 && index != 1)
        return -1;
    if (sharedTextures[index] == -1)
        sharedTextures[index] = CreateRenderTexture(kSharedTextureSize, kSharedTextureSize, D3DFMT_X8R8G8B8, 1);
    return sharedTextures[index];
}

int GetSharedDepthSurface(int index)
{
    if (index != 0)
        return -1;
    if (sharedDepth == -1)
        sharedDepth = CreateDepthSurface(kSharedTextureSize, kSharedTextureSize, D3DFMT_X8R8G8B8);
    return sharedDepth;
}

IDirect3DTexture8* GetTexture(int id)
{
    TextureEntry* e = textures.Get(id);
    return e ? e->texture : nullptr;
}

IDirect3DCubeTexture8* GetCubeTexture(int id)
{
    TextureEntry* e = textures.Get(id);
    return e ? e->cube : nullptr;
}

IDirect3DSurface8* GetSurface(int id)
{
    TextureEntry* e = textures.Get(id);
    return e ? e->surface : nullptr;
}

int ReleaseTexture(int id)
{
    TextureEntry* e = textures.Get(id);
    if (!e)
        return 0;
    if (e->texture)
        e->texture->Release();
    else if (e->cube)
        e->cube->Release();
    else if (e->surface)
        e->surface->Release();
    textures.Remove(id);
    return 0;
}

int CreateVertexBuffer(int size, DWORD usage, DWORD fvf, D3DPOOL pool)
{
    IDirect3DDevice8* device = Device();
    IDirect3DVertexBuffer8* buffer = nullptr;
    if (!device || size <= 0 || FAILED(device->CreateVertexBuffer(size, usage | D3DUSAGE_WRITEONLY, fvf, pool, &buffer)))
        return -1;
    int id = vertexBuffers.Add({buffer, size, 0, false});
    if (id < 0)
        buffer->Release();
    return id;
}

int CreateIndexBuffer(int size, DWORD usage, D3DFORMAT format, D3DPOOL pool)
{
    IDirect3DDevice8* device = Device();
    IDirect3DIndexBuffer8* buffer = nullptr;
    if (!device || size <= 0 || FAILED(device->CreateIndexBuffer(size, usage, format, pool, &buffer)))
        return -1;
    int id = indexBuffers.Add({buffer, size, 0, false});
    if (id < 0)
        buffer->Release();
    return id;
}

int ReleaseVertexBuffer(int id)
{
    if (BufferEntry* e = vertexBuffers.Get(id)) {
        e->buffer->Release();
        vertexBuffers.Remove(id);
    }
    return 0;
}

int ReleaseIndexBuffer(int id)
{
    if (BufferEntry* e = indexBuffers.Get(id)) {
        e->buffer->Release();
        indexBuffers.Remove(id);
    }
    return 0;
}

IDirect3DVertexBuffer8* GetVertexBuffer(int id)
{
    BufferEntry* e = vertexBuffers.Get(id);
    return e ? static_cast<IDirect3DVertexBuffer8*>(e->buffer) : nullptr;
}

IDirect3DIndexBuffer8* GetIndexBuffer(int id)
{
    BufferEntry* e = indexBuffers.Get(id);
    return e ? static_cast<IDirect3DIndexBuffer8*>(e->buffer) : nullptr;
}

int GetDynamicVertexBuffer()
{
    return dynamicVertices;
}

int GetDynamicIndexBuffer()
{
    return dynamicIndices;
}

void NewFrame()
{
    discard = true;
}

int LockDynamicVertices(int id, int bytes, void** out)
{
    return LockDynamic(vertexBuffers, id, bytes, out, true);
}

int LockDynamicIndices(int id, int bytes, void** out)
{
    return LockDynamic(indexBuffers, id, bytes, out, false);
}

int UnlockVertexBuffer(int id)
{
    IDirect3DVertexBuffer8* b = GetVertexBuffer(id);
    return b && SUCCEEDED(b->Unlock()) ? 0 : -1;
}

int UnlockIndexBuffer(int id)
{
    IDirect3DIndexBuffer8* b = GetIndexBuffer(id);
    return b && SUCCEEDED(b->Unlock()) ? 0 : -1;
}

int GetMaxBatchVertices()
{
    return kMaxBatchVertices;
}

int PushRenderTarget(int textureId, int depthId)
{
    IDirect3DDevice8* device = Device();
    if (!device)
        return -1;
    RenderTargetEntry entry = {nullptr, nullptr, GetTexture(textureId), depthId, textureId};
    device->GetDepthStencilSurface(&entry.depth);
    device->GetRenderTarget(&entry.colour);
    if (targets.Add(entry) < 0) {
        if (entry.depth)
            entry.depth->Release();
        if (entry.colour)
            entry.colour->Release();
        return -1;
    }
    if (!entry.texture)
        return -1; // "Render/Depth aux buffers weren't initialized"; the entry stays for the pop
    IDirect3DSurface8* level = nullptr;
    if (FAILED(entry.texture->GetSurfaceLevel(0, &level)))
        return -1;
    HRESULT hr = device->SetRenderTarget(level, GetSurface(depthId));
    level->Release();
    if (FAILED(hr))
        return -1;
    Viewport::Refresh();
    return 0;
}

int PopRenderTarget()
{
    IDirect3DDevice8* device = Device();
    if (targets.Count() <= 1)
        return 0;
    int top = targets.Tail();
    RenderTargetEntry* e = targets.Get(top);
    if (device)
        device->SetRenderTarget(e->colour, e->depth);
    if (e->colour)
        e->colour->Release();
    if (e->depth)
        e->depth->Release();
    targets.Remove(top);
    Viewport::Refresh();
    return 0;
}

int PopAllRenderTargets()
{
    while (targets.Count() > 1)
        PopRenderTarget();
    return 0;
}

int GetRenderTargetDepth()
{
    return targets.Count();
}

void GetRenderTarget(IDirect3DSurface8** depth, IDirect3DSurface8** colour, IDirect3DTexture8** texture, int* depthId, int* textureId)
{
    RenderTargetEntry* e = targets.Get(targets.Tail());
    RenderTargetEntry none = {nullptr, nullptr, nullptr, -1, -1};
    if (!e)
        e = &none;
    if (depth)
        *depth = e->depth;
    if (colour)
        *colour = e->colour;
    if (texture)
        *texture = e->texture;
    if (depthId)
        *depthId = e->depthId;
    if (textureId)
        *textureId = e->textureId;
}

} // namespace ResourceManager
