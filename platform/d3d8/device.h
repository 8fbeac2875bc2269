#pragma once

#include <epoxy/gl.h>

#include <vector>

#include "platform/d3d8/d3d8.h"
#include "platform/d3d8/fixed_function.h"
#include "platform/d3d8/resources.h"

typedef void* SDL_GLContext;

// The device: one OpenGL context on the window, every render target an
// OpenGL framebuffer whose first row is the top row, as Direct3D has it.
class GlDevice final : public IDirect3DDevice8 {
public:
    GlDevice(IDirect3D8* parent, HWND window, const D3DCAPS8& caps);
    ~GlDevice() override;
    // Makes the context and the back buffer; false when OpenGL is not there.
    bool Initialize(D3DPRESENT_PARAMETERS* parameters);

    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT TestCooperativeLevel() override;
    HRESULT GetDeviceCaps(D3DCAPS8* caps) override;
    HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) override;
    HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) override;
    HRESULT Present(const RECT* source, const RECT* dest, HWND override_window, const void* dirty) override;
    HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface8** surface) override;

    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture8** texture) override;
    HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DCubeTexture8** texture) override;
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer8** buffer) override;
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer8** buffer) override;
    HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE samples,
                               BOOL lockable, IDirect3DSurface8** surface) override;
    HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE samples,
                                      IDirect3DSurface8** surface) override;
    HRESULT CreateImageSurface(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface8** surface) override;
    HRESULT CopyRects(IDirect3DSurface8* source, const RECT* rects, UINT count, IDirect3DSurface8* destination,
                      const POINT* points) override;

    HRESULT SetRenderTarget(IDirect3DSurface8* target, IDirect3DSurface8* depth) override;
    HRESULT GetRenderTarget(IDirect3DSurface8** target) override;
    HRESULT GetDepthStencilSurface(IDirect3DSurface8** depth) override;

    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                  DWORD stencil) override;

    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
    HRESULT SetViewport(const D3DVIEWPORT8* viewport) override;
    HRESULT GetViewport(D3DVIEWPORT8* viewport) override;
    HRESULT SetMaterial(const D3DMATERIAL8* material) override;
    HRESULT GetMaterial(D3DMATERIAL8* material) override;
    HRESULT SetLight(DWORD index, const D3DLIGHT8* light) override;
    HRESULT GetLight(DWORD index, D3DLIGHT8* light) override;
    HRESULT LightEnable(DWORD index, BOOL enable) override;
    HRESULT GetLightEnable(DWORD index, BOOL* enable) override;

    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) override;
    HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture8** texture) override;
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;

    HRESULT SetVertexShader(DWORD fvf) override;
    HRESULT GetVertexShader(DWORD* fvf) override;
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) override;
    HRESULT SetIndices(IDirect3DIndexBuffer8* buffer, UINT base_vertex_index) override;

    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start_vertex, UINT primitive_count) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT min_index, UINT vertex_count, UINT start_index,
                                 UINT primitive_count) override;
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitive_count, const void* vertices,
                            UINT stride) override;
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT min_index, UINT vertex_count,
                                   UINT primitive_count, const void* indices, D3DFORMAT index_format,
                                   const void* vertices, UINT stride) override;

    // For the resources.
    void ReadSurfacePixels(GlSurface* surface, BYTE* memory, int pitch);
    void WriteSurfacePixels(GlSurface* surface, const BYTE* memory, int pitch);
    void ForgetSurface(GlSurface* surface);
    void RestoreTextureBinding();
    // Every resource counts itself here: the device (and its context) lives
    // until the last reference and the last resource are gone.
    void ResourceCreated();
    void ResourceDestroyed();

    D3D8Statistics statistics_ = {};
    uint64_t ProgramsBuilt() const { return programs_.Built(); }
    void DrawOutOfSight(bool on);

private:
    bool CreateBackBuffer();
    void ReleaseBindings();
    void SetDefaultStates();
    void ApplyRenderState(D3DRENDERSTATETYPE state);
    void ApplyBlend();
    void ApplyStencil();
    void ApplyCull();
    void ApplyViewport();
    void Scissor(LONG x, LONG y, LONG width, LONG height);
    void AttachTargets();
    // Where a draw's vertices lie in memory: vertex i at memory + i * stride,
    // the draw reading first to first + count - 1; buffer when they are a
    // vertex buffer's memory copy.
    struct VertexSpan {
        const BYTE* memory;
        UINT first, count, stride;
        GlVertexBuffer* buffer;
    };
    bool PrepareDraw(DWORD fvf, bool& rhw, const VertexSpan& span);
    // The lowest alpha the draw's fragments can reach the alpha test with.
    float LowestAlpha(const ProgramKey& key, DWORD fvf, const VertexSpan& span);
    BYTE LowestVertexAlpha(const VertexSpan& span, UINT offset);
    void BindAttributes(DWORD fvf, UINT stride, const BYTE* base);
    void ApplySamplers();
    void UploadUniforms(const FixedFunctionProgram* program);
    // Copies pre-transformed vertices with their positions turned into clip space.
    const BYTE* ToClipSpace(const BYTE* vertices, UINT first, UINT count, UINT stride);
    HRESULT Draw(D3DPRIMITIVETYPE type, UINT primitive_count, const BYTE* vertices, GLuint vertex_buffer,
                 UINT vertex_offset, UINT stride, UINT vertex_first, UINT vertex_count, const void* indices,
                 GLuint index_buffer, UINT index_offset, D3DFORMAT index_format, int base_vertex);
    void Count(uint64_t calls = 1) { statistics_.gl_state_changes += calls; }

    IDirect3D8* parent_;
    HWND window_;
    D3DCAPS8 caps_;
    ULONG references_ = 1;
    int resources_ = 0;
    bool released_ = false;
    SDL_GLContext context_ = nullptr;
    D3DPRESENT_PARAMETERS parameters_ = {};

    GlSurface* back_buffer_ = nullptr;
    GlSurface* auto_depth_ = nullptr;
    GlSurface* render_target_ = nullptr;   // held with a reference
    GlSurface* depth_stencil_ = nullptr;   // held with a reference, or null
    GLuint framebuffer_ = 0;
    GLuint read_framebuffer_ = 0;
    GLuint vertex_array_ = 0;
    // A software rasterizer starts on queued work only at a flush, and every
    // flush costs it a pass over the target's tiles: the first pieces of a
    // long run of drawing are flushed early, so they are rasterized while the
    // rest is prepared, at most twice per target and frame.
    static constexpr UINT kFlushPrimitives = 4096;
    static constexpr int kEarlyFlushes = 2;
    UINT queued_primitives_ = 0;   // since the last flush
    int early_flushes_ = 0;        // since the last target change or present
    GLuint stream_vertices_ = 0;
    GLuint stream_indices_ = 0;
    size_t stream_vertex_bytes_ = 0;
    size_t stream_index_bytes_ = 0;
    std::vector<BYTE> clip_vertices_;

    DWORD render_states_[D3DRS_COUNT] = {};
    DWORD stage_states_[D3D_STAGE_COUNT][D3DTSS_COUNT] = {};
    IDirect3DBaseTexture8* textures_[D3D_STAGE_COUNT] = {};
    D3DMATRIX world_ = {}, view_ = {}, projection_ = {};
    D3DMATRIX texture_transforms_[D3D_STAGE_COUNT] = {};
    D3DVIEWPORT8 viewport_ = {};
    D3DMATERIAL8 material_ = {};
    struct LightSlot {
        D3DLIGHT8 light;
        bool enabled;
    };
    std::vector<LightSlot> lights_;
    DWORD fvf_ = 0;
    GlVertexBuffer* stream_source_ = nullptr;
    UINT stream_stride_ = 0;
    GlIndexBuffer* index_source_ = nullptr;
    UINT base_vertex_index_ = 0;
    bool in_scene_ = false;
    bool out_of_sight_ = false;  // scissors cut to a corner

    ProgramCache programs_;
    ProgramKey last_key_;
    const FixedFunctionProgram* last_program_ = nullptr;
};
