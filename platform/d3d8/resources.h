#pragma once

#include <epoxy/gl.h>

#include <vector>

#include "platform/d3d8/d3d8.h"

class GlDevice;
class GlBaseTexture;

// Where a surface's pixels live.
enum class SurfaceKind {
    Image,          // system memory only
    TextureLevel,   // a level (and face) of a texture
    Renderbuffer,   // back buffer, plain render target or depth-stencil surface
};

class GlSurface final : public IDirect3DSurface8 {
public:
    GlSurface(GlDevice* device, SurfaceKind kind, D3DFORMAT format, UINT width, UINT height, DWORD usage,
              D3DPOOL pool);
    ~GlSurface() override;

    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice8** device) override;
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect() override;

    // Memory copy of the pixels, made on first use.
    BYTE* Memory();
    int Pitch() const { return pitch_; }
    // Brings the memory copy up to date with what OpenGL drew.
    void ReadBack();
    // Sends the memory copy (or part of it) to OpenGL.
    void Upload(const RECT* rect);
    bool DrawnByGl() const;

    GlDevice* device_;
    SurfaceKind kind_;
    D3DFORMAT format_;
    UINT width_;
    UINT height_;
    DWORD usage_;
    D3DPOOL pool_;
    bool lockable_ = true;
    // A texture level belongs to its texture, which counts its references.
    GlBaseTexture* container_ = nullptr;
    GLenum target_ = 0;     // GL_TEXTURE_2D or a cube face
    GLint level_ = 0;
    GLuint renderbuffer_ = 0;

private:
    ULONG references_ = 1;
    std::vector<BYTE> memory_;
    int pitch_ = 0;
    bool locked_ = false;
    bool lock_writes_ = false;
    RECT lock_rect_ = {};
};

class GlBaseTexture {
public:
    virtual ~GlBaseTexture() = default;
    virtual ULONG AddRefTexture() = 0;
    virtual ULONG ReleaseTexture() = 0;

    GLuint texture_ = 0;
    GLenum target_ = GL_TEXTURE_2D;
    D3DFORMAT format_ = D3DFMT_UNKNOWN;
    UINT levels_ = 1;
    DWORD usage_ = 0;
    // Sampler settings last given to the GL texture (GL keeps them per texture).
    GLint applied_min_ = -1, applied_mag_ = -1, applied_wrap_s_ = -1, applied_wrap_t_ = -1;
    GLint applied_wrap_r_ = -1, applied_base_level_ = -1;
    float applied_bias_ = 0.0f;
    DWORD applied_border_ = 0;
};

// The device as the engine gets it back from a resource (one more reference).
HRESULT GlHandOutDevice(GlDevice* device, IDirect3DDevice8** out);

// Reference counting and the owning device, shared by the resources that
// are deleted with their last reference.
template <class Derived, class Interface>
class GlCounted : public Interface {
public:
    explicit GlCounted(GlDevice* device) : device_(device) {}
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override
    {
        ULONG left = --references_;
        if (left == 0)
            delete static_cast<Derived*>(this);
        return left;
    }
    HRESULT GetDevice(IDirect3DDevice8** device) override { return GlHandOutDevice(device_, device); }

    GlDevice* device_;

private:
    ULONG references_ = 1;
};

class GlTexture final : public GlCounted<GlTexture, IDirect3DTexture8>, public GlBaseTexture {
public:
    GlTexture(GlDevice* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
              D3DPOOL pool);
    ~GlTexture() override;
    bool Valid() const { return texture_ != 0; }

    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD GetLevelCount() override { return levels_; }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface8** surface) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect(UINT level) override;
    ULONG AddRefTexture() override { return AddRef(); }
    ULONG ReleaseTexture() override { return Release(); }

    GlSurface* Level(UINT level) { return level < surfaces_.size() ? surfaces_[level] : nullptr; }

private:
    std::vector<GlSurface*> surfaces_;
};

class GlCubeTexture final : public GlCounted<GlCubeTexture, IDirect3DCubeTexture8>, public GlBaseTexture {
public:
    GlCubeTexture(GlDevice* device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
    ~GlCubeTexture() override;
    bool Valid() const { return texture_ != 0; }

    D3DRESOURCETYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
    DWORD GetLevelCount() override { return levels_; }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface8** surface) override;
    HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                     DWORD flags) override;
    HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override;
    ULONG AddRefTexture() override { return AddRef(); }
    ULONG ReleaseTexture() override { return Release(); }

private:
    GlSurface* Face(D3DCUBEMAP_FACES face, UINT level);
    std::vector<GlSurface*> surfaces_;   // face-major: face * levels + level
};

// Vertex and index buffers keep a memory copy: locks write into it, unlocks
// send the written range, and pre-transformed vertices are read from it.
class GlBuffer {
public:
    GlBuffer(UINT size, DWORD usage, D3DPOOL pool);
    ~GlBuffer();
    HRESULT LockRange(UINT offset, UINT size, BYTE** data, DWORD flags);
    HRESULT UnlockRange();
    void Free();

    std::vector<BYTE> memory_;
    GLuint buffer_ = 0;
    DWORD usage_;
    D3DPOOL pool_;
    // Counts the unlocks that wrote, so that what was read from the memory
    // copy can be kept until it changes.
    uint64_t writes_ = 0;

private:
    bool locked_ = false;
    UINT lock_offset_ = 0;
    UINT lock_size_ = 0;
};

class GlVertexBuffer final : public GlCounted<GlVertexBuffer, IDirect3DVertexBuffer8> {
public:
    GlVertexBuffer(GlDevice* device, UINT size, DWORD usage, DWORD fvf, D3DPOOL pool);
    ~GlVertexBuffer();
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
    HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags) override;
    HRESULT Unlock() override;
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;

    GlBuffer buffer_;
    DWORD fvf_;
    // The lowest vertex alpha found in vertex ranges, while the buffer keeps them.
    struct AlphaScan {
        uint64_t writes;
        UINT first, count, stride, offset;
        BYTE lowest;
    };
    std::vector<AlphaScan> alpha_scans_;
};

class GlIndexBuffer final : public GlCounted<GlIndexBuffer, IDirect3DIndexBuffer8> {
public:
    GlIndexBuffer(GlDevice* device, UINT size, DWORD usage, D3DFORMAT format, D3DPOOL pool);
    ~GlIndexBuffer();
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
    HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags) override;
    HRESULT Unlock() override;
    HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override;

    GlBuffer buffer_;
    D3DFORMAT format_;

};

// The base texture behind an interface pointer the engine hands back.
GlBaseTexture* AsGlTexture(IDirect3DBaseTexture8* texture);
