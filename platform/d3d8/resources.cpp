#include "platform/d3d8/resources.h"

#include <algorithm>
#include <cstring>

#include "platform/d3d8/device.h"
#include "platform/d3d8/formats.h"

namespace {

UINT FullChainLevels(UINT width, UINT height)
{
    UINT levels = 1;
    while (width > 1 || height > 1) {
        width = std::max(1u, width / 2);
        height = std::max(1u, height / 2);
        ++levels;
    }
    return levels;
}

void FillDesc(D3DSURFACE_DESC* desc, D3DFORMAT format, UINT width, UINT height, DWORD usage, D3DPOOL pool)
{
    desc->Format = format;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = usage;
    desc->Pool = pool;
    desc->Size = width * height * GetFormatInfo(format).bytes_per_pixel;
    desc->MultiSampleType = D3DMULTISAMPLE_NONE;
    desc->Width = width;
    desc->Height = height;
}

// Allocates every level of a bound texture, so that it is complete for sampling.
void AllocateLevels(GLenum target, D3DFORMAT format, UINT width, UINT height, UINT levels)
{
    const FormatInfo& info = GetFormatInfo(format);
    for (UINT level = 0; level < levels; ++level) {
        glTexImage2D(target, level, info.internal_format, width, height, 0, info.format, info.type, nullptr);
        width = std::max(1u, width / 2);
        height = std::max(1u, height / 2);
    }
}

}  // namespace

GlBaseTexture* AsGlTexture(IDirect3DBaseTexture8* texture)
{
    if (!texture)
        return nullptr;
    if (texture->GetType() == D3DRTYPE_TEXTURE)
        return static_cast<GlTexture*>(static_cast<IDirect3DTexture8*>(texture));
    if (texture->GetType() == D3DRTYPE_CUBETEXTURE)
        return static_cast<GlCubeTexture*>(static_cast<IDirect3DCubeTexture8*>(texture));
    return nullptr;
}

// ---- surfaces

GlSurface::GlSurface(GlDevice* device, SurfaceKind kind, D3DFORMAT format, UINT width, UINT height, DWORD usage,
                     D3DPOOL pool)
    : device_(device), kind_(kind), format_(format), width_(width), height_(height), usage_(usage), pool_(pool)
{
    pitch_ = static_cast<int>(width_) * GetFormatInfo(format_).bytes_per_pixel;
    pitch_ = (pitch_ + 3) & ~3;
    // A texture's levels are counted with their texture.
    if (kind_ != SurfaceKind::TextureLevel)
        device_->ResourceCreated();
}

GlSurface::~GlSurface()
{
    if (renderbuffer_) {
        device_->ForgetSurface(this);
        glDeleteRenderbuffers(1, &renderbuffer_);
    }
    if (kind_ != SurfaceKind::TextureLevel)
        device_->ResourceDestroyed();
}

ULONG GlSurface::AddRef()
{
    if (container_)
        return container_->AddRefTexture();
    return ++references_;
}

ULONG GlSurface::Release()
{
    if (container_)
        return container_->ReleaseTexture();
    ULONG left = --references_;
    if (left == 0)
        delete this;
    return left;
}

HRESULT GlHandOutDevice(GlDevice* device, IDirect3DDevice8** out)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    device->AddRef();
    *out = device;
    return D3D_OK;
}

HRESULT GlSurface::GetDevice(IDirect3DDevice8** device)
{
    return GlHandOutDevice(device_, device);
}

HRESULT GlSurface::GetDesc(D3DSURFACE_DESC* desc)
{
    if (!desc)
        return D3DERR_INVALIDCALL;
    FillDesc(desc, format_, width_, height_, usage_, pool_);
    return D3D_OK;
}

BYTE* GlSurface::Memory()
{
    if (memory_.empty())
        memory_.assign(static_cast<size_t>(pitch_) * height_, 0);
    return memory_.data();
}

bool GlSurface::DrawnByGl() const
{
    return kind_ == SurfaceKind::Renderbuffer || (usage_ & D3DUSAGE_RENDERTARGET);
}

void GlSurface::ReadBack()
{
    if (!DrawnByGl() || GetFormatInfo(format_).depth)
        return;
    Memory();
    device_->ReadSurfacePixels(this, memory_.data(), pitch_);
}

void GlSurface::Upload(const RECT* rect)
{
    if (kind_ != SurfaceKind::TextureLevel || !container_)
        return;
    const FormatInfo& info = GetFormatInfo(format_);
    RECT whole = {0, 0, static_cast<LONG>(width_), static_cast<LONG>(height_)};
    const RECT& r = rect ? *rect : whole;
    if (r.right <= r.left || r.bottom <= r.top)
        return;
    Memory();
    glBindTexture(container_->target_ == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D,
                  container_->texture_);
    // Rows are padded to four bytes, so a 24-bit pitch need not be whole pixels.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(width_));
    const BYTE* start = memory_.data() + r.top * pitch_ + r.left * info.bytes_per_pixel;
    glTexSubImage2D(target_, level_, r.left, r.top, r.right - r.left, r.bottom - r.top, info.format, info.type,
                    start);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    device_->RestoreTextureBinding();
}

HRESULT GlSurface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags)
{
    const FormatInfo& info = GetFormatInfo(format_);
    if (!locked || locked_ || info.bytes_per_pixel == 0 || info.depth || !lockable_)
        return D3DERR_INVALIDCALL;
    RECT whole = {0, 0, static_cast<LONG>(width_), static_cast<LONG>(height_)};
    RECT r = rect ? *rect : whole;
    if (r.left < 0 || r.top < 0 || r.right > whole.right || r.bottom > whole.bottom || r.left >= r.right ||
        r.top >= r.bottom)
        return D3DERR_INVALIDCALL;
    if (DrawnByGl())
        ReadBack();
    locked_ = true;
    lock_writes_ = !(flags & D3DLOCK_READONLY);
    lock_rect_ = r;
    locked->Pitch = pitch_;
    locked->pBits = Memory() + r.top * pitch_ + r.left * info.bytes_per_pixel;
    return D3D_OK;
}

HRESULT GlSurface::UnlockRect()
{
    if (!locked_)
        return D3DERR_INVALIDCALL;
    locked_ = false;
    if (lock_writes_) {
        if (kind_ == SurfaceKind::TextureLevel)
            Upload(&lock_rect_);
        else if (kind_ == SurfaceKind::Renderbuffer)
            device_->WriteSurfacePixels(this, memory_.data(), pitch_);
    }
    return D3D_OK;
}

// ---- 2D textures

GlTexture::GlTexture(GlDevice* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                     D3DPOOL pool)
    : GlCounted(device)
{
    device_->ResourceCreated();
    UINT full = FullChainLevels(width, height);
    levels_ = (levels == 0 || levels > full) ? full : levels;
    format_ = format;
    usage_ = usage;
    target_ = GL_TEXTURE_2D;
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels_ - 1);
    if (GetFormatInfo(format).alpha_is_one)
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
    AllocateLevels(GL_TEXTURE_2D, format, width, height, levels_);
    UINT w = width, h = height;
    for (UINT level = 0; level < levels_; ++level) {
        GlSurface* surface = new GlSurface(device, SurfaceKind::TextureLevel, format, w, h, usage, pool);
        surface->container_ = this;
        surface->target_ = GL_TEXTURE_2D;
        surface->level_ = static_cast<GLint>(level);
        surfaces_.push_back(surface);
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
    device_->RestoreTextureBinding();
}

GlTexture::~GlTexture()
{
    for (GlSurface* surface : surfaces_) {
        device_->ForgetSurface(surface);
        surface->container_ = nullptr;
        delete surface;
    }
    if (texture_)
        glDeleteTextures(1, &texture_);
    device_->ResourceDestroyed();
}

HRESULT GlTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc)
{
    GlSurface* surface = Level(level);
    return surface ? surface->GetDesc(desc) : D3DERR_INVALIDCALL;
}

HRESULT GlTexture::GetSurfaceLevel(UINT level, IDirect3DSurface8** out)
{
    GlSurface* surface = Level(level);
    if (!surface || !out)
        return D3DERR_INVALIDCALL;
    AddRef();
    *out = surface;
    return D3D_OK;
}

HRESULT GlTexture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags)
{
    GlSurface* surface = Level(level);
    return surface ? surface->LockRect(locked, rect, flags) : D3DERR_INVALIDCALL;
}

HRESULT GlTexture::UnlockRect(UINT level)
{
    GlSurface* surface = Level(level);
    return surface ? surface->UnlockRect() : D3DERR_INVALIDCALL;
}

// ---- cube textures

GlCubeTexture::GlCubeTexture(GlDevice* device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format,
                             D3DPOOL pool)
    : GlCounted(device)
{
    device_->ResourceCreated();
    UINT full = FullChainLevels(edge, edge);
    levels_ = (levels == 0 || levels > full) ? full : levels;
    format_ = format;
    usage_ = usage;
    target_ = GL_TEXTURE_CUBE_MAP;
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_CUBE_MAP, texture_);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, levels_ - 1);
    if (GetFormatInfo(format).alpha_is_one)
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_SWIZZLE_A, GL_ONE);
    // Both interfaces number the faces +X, -X, +Y, -Y, +Z, -Z, rows from the top.
    for (int face = 0; face < 6; ++face)
        AllocateLevels(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, format, edge, edge, levels_);
    for (int face = 0; face < 6; ++face) {
        UINT e = edge;
        for (UINT level = 0; level < levels_; ++level) {
            GlSurface* surface = new GlSurface(device, SurfaceKind::TextureLevel, format, e, e, usage, pool);
            surface->container_ = this;
            surface->target_ = GL_TEXTURE_CUBE_MAP_POSITIVE_X + face;
            surface->level_ = static_cast<GLint>(level);
            surfaces_.push_back(surface);
            e = std::max(1u, e / 2);
        }
    }
    device_->RestoreTextureBinding();
}

GlCubeTexture::~GlCubeTexture()
{
    for (GlSurface* surface : surfaces_) {
        device_->ForgetSurface(surface);
        surface->container_ = nullptr;
        delete surface;
    }
    if (texture_)
        glDeleteTextures(1, &texture_);
    device_->ResourceDestroyed();
}

GlSurface* GlCubeTexture::Face(D3DCUBEMAP_FACES face, UINT level)
{
    if (static_cast<UINT>(face) > 5 || level >= levels_)
        return nullptr;
    return surfaces_[face * levels_ + level];
}

HRESULT GlCubeTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc)
{
    GlSurface* surface = Face(D3DCUBEMAP_FACE_POSITIVE_X, level);
    return surface ? surface->GetDesc(desc) : D3DERR_INVALIDCALL;
}

HRESULT GlCubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface8** out)
{
    GlSurface* surface = Face(face, level);
    if (!surface || !out)
        return D3DERR_INVALIDCALL;
    AddRef();
    *out = surface;
    return D3D_OK;
}

HRESULT GlCubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                                DWORD flags)
{
    GlSurface* surface = Face(face, level);
    return surface ? surface->LockRect(locked, rect, flags) : D3DERR_INVALIDCALL;
}

HRESULT GlCubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT level)
{
    GlSurface* surface = Face(face, level);
    return surface ? surface->UnlockRect() : D3DERR_INVALIDCALL;
}

// ---- buffers

GlBuffer::GlBuffer(UINT size, DWORD usage, D3DPOOL pool) : memory_(size, 0), usage_(usage), pool_(pool)
{
    glGenBuffers(1, &buffer_);
    glBindBuffer(GL_COPY_WRITE_BUFFER, buffer_);
    glBufferData(GL_COPY_WRITE_BUFFER, size, memory_.data(),
                 (usage & D3DUSAGE_DYNAMIC) ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
}

GlBuffer::~GlBuffer()
{
    Free();
}

void GlBuffer::Free()
{
    if (buffer_)
        glDeleteBuffers(1, &buffer_);
    buffer_ = 0;
}

HRESULT GlBuffer::LockRange(UINT offset, UINT size, BYTE** data, DWORD flags)
{
    if (!data || locked_)
        return D3DERR_INVALIDCALL;
    UINT total = static_cast<UINT>(memory_.size());
    if (size == 0 && offset == 0)
        size = total;
    if (offset > total || size > total - offset)
        return D3DERR_INVALIDCALL;
    locked_ = true;
    lock_offset_ = offset;
    lock_size_ = (flags & D3DLOCK_READONLY) ? 0 : size;
    *data = memory_.data() + offset;
    return D3D_OK;
}

HRESULT GlBuffer::UnlockRange()
{
    if (!locked_)
        return D3DERR_INVALIDCALL;
    locked_ = false;
    glBindBuffer(GL_COPY_WRITE_BUFFER, buffer_);
    // Only the locked range changed, after a discard too: a fresh store would
    // cost the driver a new allocation, cleared, every time.
    if (lock_size_) {
        glBufferSubData(GL_COPY_WRITE_BUFFER, lock_offset_, lock_size_, memory_.data() + lock_offset_);
        ++writes_;
    }
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    return D3D_OK;
}

GlVertexBuffer::GlVertexBuffer(GlDevice* device, UINT size, DWORD usage, DWORD fvf, D3DPOOL pool)
    : GlCounted(device), buffer_(size, usage, pool), fvf_(fvf)
{
    device_->ResourceCreated();
}

GlVertexBuffer::~GlVertexBuffer()
{
    buffer_.Free();
    device_->ResourceDestroyed();
}

HRESULT GlVertexBuffer::Lock(UINT offset, UINT size, BYTE** data, DWORD flags)
{
    return buffer_.LockRange(offset, size, data, flags);
}

HRESULT GlVertexBuffer::Unlock()
{
    return buffer_.UnlockRange();
}

HRESULT GlVertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc)
{
    if (!desc)
        return D3DERR_INVALIDCALL;
    desc->Format = D3DFMT_UNKNOWN;
    desc->Type = D3DRTYPE_VERTEXBUFFER;
    desc->Usage = buffer_.usage_;
    desc->Pool = buffer_.pool_;
    desc->Size = static_cast<UINT>(buffer_.memory_.size());
    desc->FVF = fvf_;
    return D3D_OK;
}

GlIndexBuffer::GlIndexBuffer(GlDevice* device, UINT size, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : GlCounted(device), buffer_(size, usage, pool), format_(format)
{
    device_->ResourceCreated();
}

GlIndexBuffer::~GlIndexBuffer()
{
    buffer_.Free();
    device_->ResourceDestroyed();
}

HRESULT GlIndexBuffer::Lock(UINT offset, UINT size, BYTE** data, DWORD flags)
{
    return buffer_.LockRange(offset, size, data, flags);
}

HRESULT GlIndexBuffer::Unlock()
{
    return buffer_.UnlockRange();
}

HRESULT GlIndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* desc)
{
    if (!desc)
        return D3DERR_INVALIDCALL;
    desc->Format = format_;
    desc->Type = D3DRTYPE_INDEXBUFFER;
    desc->Usage = buffer_.usage_;
    desc->Pool = buffer_.pool_;
    desc->Size = static_cast<UINT>(buffer_.memory_.size());
    return D3D_OK;
}
