/*
 * Carries out Direct3D 8 fixed-function device calls with OpenGL. Setters store their values in
 * the device; some render states go to OpenGL at once through ApplyRenderState, while textures,
 * stage states, transforms, lights and material wait for the next draw. The draw entry points
 * check their ranges and meet in Draw, where PrepareDraw chooses a shader program, binds textures
 * and uploads uniforms before the vertices are bound and drawn. Rendering goes to an offscreen
 * framebuffer with the top row first, and Present blits it to the window. Initialize has to
 * succeed first, because it creates the context the other calls rely on.
 */
#include "platform/d3d8/device.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/d3d8/formats.h"

namespace {

// Direct3D culls by the winding on its y-down screen; with the upper-left
// clip origin OpenGL sees the same window coordinates.
const GLenum kClockwiseOnScreen = GL_CW;

// Direct3D passes float-valued states such as fog start or point size as the raw bits in a DWORD.
// Copying the bytes keeps the bit pattern, so 0x3F800000 becomes 1.0f, and avoids the undefined
// behaviour of a pointer cast.
float FloatFromBits(DWORD bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

DWORD BitsFromFloat(float value)
{
    DWORD bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// Unpacks 0xAARRGGBB into red, green, blue, alpha order, the order OpenGL takes. For example
// 0x80FF0000 gives {1, 0, 0, 0.502}.
void ColorToFloats(D3DCOLOR color, float out[4])
{
    out[0] = ((color >> 16) & 0xff) / 255.0f;
    out[1] = ((color >> 8) & 0xff) / 255.0f;
    out[2] = (color & 0xff) / 255.0f;
    out[3] = ((color >> 24) & 0xff) / 255.0f;
}

// Values outside the list, including the 0 of a state not yet set, count as "always", so
// SetDefaultStates can apply half-filled stencil state without choosing a test that rejects
// pixels.
GLenum CompareFunction(DWORD value)
{
    switch (value) {
    case D3DCMP_NEVER: return GL_NEVER;
    case D3DCMP_LESS: return GL_LESS;
    case D3DCMP_EQUAL: return GL_EQUAL;
    case D3DCMP_LESSEQUAL: return GL_LEQUAL;
    case D3DCMP_GREATER: return GL_GREATER;
    case D3DCMP_NOTEQUAL: return GL_NOTEQUAL;
    case D3DCMP_GREATEREQUAL: return GL_GEQUAL;
    default: return GL_ALWAYS;
    }
}

// Unlisted values become GL_ONE. That includes D3DBLEND_BOTHSRCALPHA and D3DBLEND_BOTHINVSRCALPHA,
// which set both factors at once and are therefore handled by ApplyBlend after this lookup.
GLenum BlendFactor(DWORD value)
{
    switch (value) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    default: return GL_ONE;
    }
}

// The names cross over here: the saturating Direct3D operations match plain GL_INCR and GL_DECR,
// which stop at the ends of the range, while the plain Direct3D ones wrap around and need the
// _WRAP forms.
GLenum StencilOperation(DWORD value)
{
    switch (value) {
    case D3DSTENCILOP_ZERO: return GL_ZERO;
    case D3DSTENCILOP_REPLACE: return GL_REPLACE;
    case D3DSTENCILOP_INCRSAT: return GL_INCR;
    case D3DSTENCILOP_DECRSAT: return GL_DECR;
    case D3DSTENCILOP_INVERT: return GL_INVERT;
    case D3DSTENCILOP_INCR: return GL_INCR_WRAP;
    case D3DSTENCILOP_DECR: return GL_DECR_WRAP;
    default: return GL_KEEP;
    }
}

// Clamping maps to the edge texel and not to a blend with the border colour, which has its own
// mode. Zero and unlisted values repeat the texture.
GLint AddressMode(DWORD value)
{
    switch (value) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    default: return GL_REPEAT;
    }
}

// Row-vector product of two Direct3D matrices.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b)
{
    // The sixteen floats from _11 to _44 are walked as one row-major array. With row vectors the
    // left matrix acts first, so Multiply(world, view) takes a point through world and then
    // through view.
    const float* x = &a._11;
    const float* y = &b._11;
    D3DMATRIX out;
    float* o = &out._11;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += x[row * 4 + k] * y[k * 4 + column];
            o[row * 4 + column] = sum;
        }
    return out;
}

D3DMATRIX Identity()
{
    D3DMATRIX m = {};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

// Inverse of the upper 3 x 3 block, row major; the block itself when singular.
void Inverse3(const D3DMATRIX& m, float out[9])
{
    // Adjugate divided by determinant, with the result row major like the input. A zero or
    // non-finite determinant, as from a scale of 0 on one axis, would fill the result with
    // infinities or NaN, so the block is copied instead.
    float a = m._11, b = m._12, c = m._13, d = m._21, e = m._22, f = m._23, g = m._31, h = m._32, i = m._33;
    float det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    if (det == 0.0f || !std::isfinite(det)) {
        float copy[9] = {a, b, c, d, e, f, g, h, i};
        std::memcpy(out, copy, sizeof(copy));
        return;
    }
    float k = 1.0f / det;
    out[0] = (e * i - f * h) * k;
    out[1] = (c * h - b * i) * k;
    out[2] = (b * f - c * e) * k;
    out[3] = (f * g - d * i) * k;
    out[4] = (a * i - c * g) * k;
    out[5] = (c * d - a * f) * k;
    out[6] = (d * h - e * g) * k;
    out[7] = (b * g - a * h) * k;
    out[8] = (a * e - b * d) * k;
}

// Turns a primitive count into the number of vertices or indices consumed: 10 triangles need 30 as
// a list but 12 as a strip or fan. An unknown type gives 0 and is refused later by Draw.
UINT VertexCount(D3DPRIMITIVETYPE type, UINT primitives)
{
    switch (type) {
    case D3DPT_POINTLIST: return primitives;
    case D3DPT_LINELIST: return primitives * 2;
    case D3DPT_LINESTRIP: return primitives + 1;
    case D3DPT_TRIANGLELIST: return primitives * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return primitives + 2;
    default: return 0;
    }
}

GLenum PrimitiveMode(D3DPRIMITIVETYPE type)
{
    switch (type) {
    case D3DPT_POINTLIST: return GL_POINTS;
    case D3DPT_LINELIST: return GL_LINES;
    case D3DPT_LINESTRIP: return GL_LINE_STRIP;
    case D3DPT_TRIANGLELIST: return GL_TRIANGLES;
    case D3DPT_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    default: return GL_TRIANGLE_FAN;
    }
}

// Smallest stride that can hold a vertex of this format, using the same sizes and order as
// BindAttributes. Position, diffuse and one texture set come to 12 + 4 + 8 = 24 bytes; texture
// sets are taken as two floats apiece. Change this together with BindAttributes.
UINT VertexSize(DWORD fvf)
{
    UINT size = ((fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW) ? 16 : 12;
    if (fvf & D3DFVF_NORMAL)
        size += 12;
    if (fvf & D3DFVF_DIFFUSE)
        size += 4;
    if (fvf & D3DFVF_SPECULAR)
        size += 4;
    size += 8 * ((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
    return size;
}

struct StateDefault {
    D3DRENDERSTATETYPE state;
    DWORD value;
};

}  // namespace

// Holds a reference on the parent, given back in the destructor, so the parent outlives the
// device. No OpenGL call is made here, since the context appears only in Initialize.
GlDevice::GlDevice(IDirect3D8* parent, HWND window, const D3DCAPS8& caps)
    : parent_(parent), window_(window), caps_(caps)
{
    parent_->AddRef();
}

// Gives back the device's own references on textures, buffers and targets. The back buffer and
// depth buffer may be held twice, once as created surfaces and once as the current targets, and
// both references are released.
void GlDevice::ReleaseBindings()
{
    for (DWORD stage = 0; stage < D3D_STAGE_COUNT; ++stage)
        SetTexture(stage, nullptr);
    SetStreamSource(0, nullptr, 0);
    SetIndices(nullptr, 0);
    if (render_target_)
        render_target_->Release();
    if (depth_stencil_)
        depth_stencil_->Release();
    render_target_ = depth_stencil_ = nullptr;
    if (back_buffer_)
        back_buffer_->Release();
    if (auto_depth_)
        auto_depth_->Release();
    back_buffer_ = auto_depth_ = nullptr;
}

// Counts a resource that depends on this device. The count must be matched by ResourceDestroyed,
// because it decides when the device itself can be deleted.
void GlDevice::ResourceCreated()
{
    ++resources_;
}

// Deletes the device when the last dependent resource goes, but only once Release has seen the
// final program reference. The object may be gone on return, so a caller must not touch the device
// afterwards.
void GlDevice::ResourceDestroyed()
{
    --resources_;
    if (released_ && resources_ == 0)
        delete this;
}

// The context is made current first because OpenGL deletes names in whatever context is current.
// The context is null when Initialize failed before or during the version check, and then there is
// nothing of OpenGL to delete.
GlDevice::~GlDevice()
{
    if (context_) {
        SDL_GL_MakeCurrent(window_->sdl_window, context_);
        programs_.Clear();
        glDeleteFramebuffers(1, &framebuffer_);
        glDeleteFramebuffers(1, &read_framebuffer_);
        glDeleteVertexArrays(1, &vertex_array_);
        glDeleteBuffers(1, &stream_vertices_);
        glDeleteBuffers(1, &stream_indices_);
        SDL_GL_DeleteContext(context_);
    }
    parent_->Release();
}

// Creates the context, checks its version, makes the shared OpenGL objects, builds the back buffer
// and finally sets the default states. Any failure returns false. On success the caller's
// parameters are overwritten with the values actually used, such as a size filled in from the
// window.
bool GlDevice::Initialize(D3DPRESENT_PARAMETERS* parameters)
{
    if (!window_ || !window_->sdl_window || !parameters)
        return false;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    context_ = SDL_GL_CreateContext(window_->sdl_window);
    if (!context_)
        return false;
    // The version and extension queries below ask the current context, so this must come before
    // them.
    SDL_GL_MakeCurrent(window_->sdl_window, context_);
    // The upper-left origin and the 0..1 depth range are what make rows,
    // winding and depth agree with Direct3D: without them there is no device.
    if (epoxy_gl_version() < 33 || (epoxy_gl_version() < 45 && !epoxy_has_gl_extension("GL_ARB_clip_control"))) {
        // Clearing the pointer after deleting the context tells the destructor to skip its OpenGL
        // clean-up.
        SDL_GL_DeleteContext(context_);
        context_ = nullptr;
        return false;
    }
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    // Flat shading takes its colour from the first vertex of a primitive in Direct3D, while OpenGL
    // uses the last one by default.
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    glGenFramebuffers(1, &framebuffer_);
    glGenFramebuffers(1, &read_framebuffer_);
    glGenVertexArrays(1, &vertex_array_);
    // This one vertex array stays bound for the life of the device. BindAttributes and the index
    // buffer bindings in Draw record their state in it.
    glBindVertexArray(vertex_array_);
    glGenBuffers(1, &stream_vertices_);
    glGenBuffers(1, &stream_indices_);
    // The scissor test stays on during normal drawing, with its box following the viewport. OpenGL
    // clears ignore the viewport but obey the scissor, and Clear depends on that. Code that turns
    // it off for a blit has to turn it on again.
    glEnable(GL_SCISSOR_TEST);
    parameters_ = *parameters;
    if (!parameters_.Windowed)
        SDL_SetWindowFullscreen(window_->sdl_window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    // Comes after the switch to full screen, since a zero back buffer size is taken from the
    // window as it is now.
    if (!CreateBackBuffer())
        return false;
    *parameters = parameters_;
    SDL_GL_SetSwapInterval(parameters_.FullScreen_PresentationInterval == D3DPRESENT_INTERVAL_ONE ? 1 : 0);
    // Needs both the live context and the final parameters: the defaults are sent to OpenGL, and
    // depth testing starts on only if an automatic depth buffer was asked for.
    SetDefaultStates();
    return true;
}

// Drops the old targets, completes the stored parameters and makes new surfaces, then binds them.
// Used by Initialize and Reset. After a failure no render target is bound, so Draw and Clear
// refuse to work.
bool GlDevice::CreateBackBuffer()
{
    if (render_target_)
        render_target_->Release();
    if (depth_stencil_)
        depth_stencil_->Release();
    render_target_ = depth_stencil_ = nullptr;
    if (back_buffer_)
        back_buffer_->Release();
    if (auto_depth_)
        auto_depth_->Release();
    back_buffer_ = auto_depth_ = nullptr;

    // A zero width or height is filled in separately from the window, falling back to 640 or 480
    // if the window reports nothing usable. Width 0 and height 600 in an 800 x 500 window give 800
    // x 600.
    if (parameters_.BackBufferWidth == 0 || parameters_.BackBufferHeight == 0) {
        int width = 0, height = 0;
        SDL_GetWindowSize(window_->sdl_window, &width, &height);
        if (parameters_.BackBufferWidth == 0)
            parameters_.BackBufferWidth = width > 0 ? width : 640;
        if (parameters_.BackBufferHeight == 0)
            parameters_.BackBufferHeight = height > 0 ? height : 480;
    }
    if (parameters_.BackBufferFormat == D3DFMT_UNKNOWN)
        parameters_.BackBufferFormat = D3DFMT_X8R8G8B8;
    if (parameters_.BackBufferCount == 0)
        parameters_.BackBufferCount = 1;
    if (!IsColorFormat(parameters_.BackBufferFormat))
        return false;
    IDirect3DSurface8* surface = nullptr;
    if (FAILED(CreateRenderTarget(parameters_.BackBufferWidth, parameters_.BackBufferHeight,
                                  parameters_.BackBufferFormat, D3DMULTISAMPLE_NONE,
                                  (parameters_.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0, &surface)))
        return false;
    // Takes over the reference that came with creation. SetRenderTarget adds its own, so the back
    // buffer stays alive while the program draws to another target.
    back_buffer_ = static_cast<GlSurface*>(surface);
    if (parameters_.EnableAutoDepthStencil) {
        if (FAILED(CreateDepthStencilSurface(parameters_.BackBufferWidth, parameters_.BackBufferHeight,
                                             parameters_.AutoDepthStencilFormat, D3DMULTISAMPLE_NONE, &surface)))
            return false;
        auto_depth_ = static_cast<GlSurface*>(surface);
    }
    return SUCCEEDED(SetRenderTarget(back_buffer_, auto_depth_));
}

// Zeroes the state arrays, then sets the values that differ from zero or are worth naming.
// Bindings are left alone: Reset clears textures, buffers and lights itself before calling this.
void GlDevice::SetDefaultStates()
{
    std::memset(render_states_, 0, sizeof(render_states_));
    std::memset(stage_states_, 0, sizeof(stage_states_));
    const StateDefault defaults[] = {
        {D3DRS_ZENABLE, parameters_.EnableAutoDepthStencil ? 1u : 0u},
        {D3DRS_FILLMODE, D3DFILL_SOLID},
        {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
        {D3DRS_ZWRITEENABLE, TRUE},
        {D3DRS_ALPHATESTENABLE, FALSE},
        {D3DRS_LASTPIXEL, TRUE},
        {D3DRS_SRCBLEND, D3DBLEND_ONE},
        {D3DRS_DESTBLEND, D3DBLEND_ZERO},
        {D3DRS_CULLMODE, D3DCULL_CCW},
        {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
        {D3DRS_ALPHAREF, 0},
        {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
        {D3DRS_DITHERENABLE, FALSE},
        {D3DRS_ALPHABLENDENABLE, FALSE},
        {D3DRS_FOGENABLE, FALSE},
        {D3DRS_SPECULARENABLE, FALSE},
        {D3DRS_FOGCOLOR, 0},
        {D3DRS_FOGTABLEMODE, D3DFOG_NONE},
        {D3DRS_FOGSTART, BitsFromFloat(0.0f)},
        {D3DRS_FOGEND, BitsFromFloat(1.0f)},
        {D3DRS_FOGDENSITY, BitsFromFloat(1.0f)},
        {D3DRS_ZBIAS, 0},
        {D3DRS_STENCILENABLE, FALSE},
        {D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP},
        {D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP},
        {D3DRS_STENCILPASS, D3DSTENCILOP_KEEP},
        {D3DRS_STENCILFUNC, D3DCMP_ALWAYS},
        {D3DRS_STENCILREF, 0},
        {D3DRS_STENCILMASK, 0xFFFFFFFF},
        {D3DRS_STENCILWRITEMASK, 0xFFFFFFFF},
        {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF},
        {D3DRS_CLIPPING, TRUE},
        {D3DRS_LIGHTING, TRUE},
        {D3DRS_AMBIENT, 0},
        {D3DRS_FOGVERTEXMODE, D3DFOG_NONE},
        {D3DRS_COLORVERTEX, TRUE},
        {D3DRS_LOCALVIEWER, TRUE},
        {D3DRS_NORMALIZENORMALS, FALSE},
        {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
        {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
        {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
        {D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL},
        {D3DRS_POINTSIZE, BitsFromFloat(1.0f)},
        {D3DRS_POINTSIZE_MIN, BitsFromFloat(0.0f)},
        {D3DRS_POINTSIZE_MAX, BitsFromFloat(64.0f)},
        {D3DRS_MULTISAMPLEMASK, 0xFFFFFFFF},
        {D3DRS_COLORWRITEENABLE, 15},
        {D3DRS_BLENDOP, D3DBLENDOP_ADD},
    };
    // Goes through SetRenderState so that OpenGL is brought in line as well as the array. It also
    // counts in the render state statistics. States applied in groups, such as the blend factors,
    // are sent more than once and are right after the last of the group.
    for (const StateDefault& entry : defaults)
        SetRenderState(entry.state, entry.value);
    // Stage values are written straight to the array because nothing is sent to OpenGL for them
    // until a draw. Stage 0 multiplies texture by current colour and takes its alpha from the
    // texture; later stages start disabled, and stage n reads texture coordinate set n.
    for (DWORD stage = 0; stage < D3D_STAGE_COUNT; ++stage) {
        DWORD* s = stage_states_[stage];
        s[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        s[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        s[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        s[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        s[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        s[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        s[D3DTSS_TEXCOORDINDEX] = stage;
        s[D3DTSS_ADDRESSU] = s[D3DTSS_ADDRESSV] = s[D3DTSS_ADDRESSW] = D3DTADDRESS_WRAP;
        s[D3DTSS_MAGFILTER] = s[D3DTSS_MINFILTER] = D3DTEXF_POINT;
        s[D3DTSS_MIPFILTER] = D3DTEXF_NONE;
        s[D3DTSS_MAXANISOTROPY] = 1;
        s[D3DTSS_COLORARG0] = s[D3DTSS_ALPHAARG0] = s[D3DTSS_RESULTARG] = D3DTA_CURRENT;
        texture_transforms_[stage] = Identity();
    }
    world_ = view_ = projection_ = Identity();
    D3DMATERIAL8 material = {};
    material_ = material;
}

ULONG GlDevice::AddRef()
{
    return ++references_;
}

// The last program reference does not always delete the device: bindings are dropped at once, but
// the object and its context live on until the resource count reaches zero. Further calls at zero
// return 0 and change nothing.
ULONG GlDevice::Release()
{
    if (references_ == 0)
        return 0;
    ULONG left = --references_;
    if (left == 0) {
        // Resources the program still holds keep the context until they go.
        released_ = true;
        // A temporary count on the device itself. Dropping the bindings can destroy the last
        // resources, and without this the device would be deleted halfway through ReleaseBindings.
        // The ResourceDestroyed call below takes it away again.
        ++resources_;
        ReleaseBindings();
        ResourceDestroyed();
    }
    return left;
}

HRESULT GlDevice::TestCooperativeLevel()
{
    // OpenGL keeps its objects: this device is never lost.
    return D3D_OK;
}

HRESULT GlDevice::GetDeviceCaps(D3DCAPS8* caps)
{
    if (!caps)
        return D3DERR_INVALIDCALL;
    *caps = caps_;
    return D3D_OK;
}

HRESULT GlDevice::GetDisplayMode(D3DDISPLAYMODE* mode)
{
    return parent_->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, mode);
}

// Rebuilds the back buffer for new parameters within the same OpenGL context. Resources made by
// the program keep their contents and are merely unbound. If the back buffer cannot be made, the
// caller's parameters stay as they were and no target is bound.
HRESULT GlDevice::Reset(D3DPRESENT_PARAMETERS* parameters)
{
    if (!parameters)
        return D3DERR_INVALIDCALL;
    parameters_ = *parameters;
    SDL_SetWindowFullscreen(window_->sdl_window, parameters_.Windowed ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    // A reset device is a new one: nothing bound, every state at its default.
    for (DWORD stage = 0; stage < D3D_STAGE_COUNT; ++stage)
        SetTexture(stage, nullptr);
    SetStreamSource(0, nullptr, 0);
    SetIndices(nullptr, 0);
    lights_.clear();
    fvf_ = 0;
    if (!CreateBackBuffer())
        return D3DERR_INVALIDCALL;
    *parameters = parameters_;
    SetDefaultStates();
    return D3D_OK;
}

// Blits the back buffer to the window and swaps; the rectangles and window override are ignored.
// It changes the framebuffer binding, scissor test and colour mask on the way, and all three are
// put back before returning.
HRESULT GlDevice::Present(const RECT*, const RECT*, HWND, const void*)
{
    if (!back_buffer_)
        return D3DERR_INVALIDCALL;
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window_->sdl_window, &width, &height);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read_framebuffer_);
    glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, back_buffer_->renderbuffer_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    GLint w = static_cast<GLint>(back_buffer_->width_), h = static_cast<GLint>(back_buffer_->height_);
    // Scale to the window keeping the shape; the back buffer's first row is the top.
    GLint dw = width, dh = height;
    // Cross-multiplying compares the two shapes without division, in 64 bits so large sizes cannot
    // overflow. For a 640 x 480 buffer in a 1920 x 1080 window, 1920 * 480 exceeds 1080 * 640, so
    // the picture is 1440 wide and starts at x = 240.
    if (static_cast<int64_t>(width) * h > static_cast<int64_t>(height) * w)
        dw = static_cast<GLint>(static_cast<int64_t>(height) * w / h);
    else
        dh = static_cast<GLint>(static_cast<int64_t>(width) * h / w);
    GLint x0 = (width - dw) / 2, y0 = (height - dh) / 2;
    glClearColor(0, 0, 0, 1);
    // A colour mask left by the program would also limit the clear of the black bars, so all
    // channels are opened here.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (dw != width || dh != height)
        glClear(GL_COLOR_BUFFER_BIT);
    // The destination is given with its y values swapped, which turns the picture over: row 0 is
    // the top of the back buffer but the bottom of the window. Filtering is used only when the
    // size changes, so a 1:1 copy stays sharp.
    glBlitFramebuffer(0, 0, w, h, x0, y0 + dh, x0 + dw, y0, GL_COLOR_BUFFER_BIT,
                      (dw == w && dh == h) ? GL_NEAREST : GL_LINEAR);
    SDL_GL_SwapWindow(window_->sdl_window);
    // A new frame starts with a fresh count and a fresh allowance of early flushes in Draw.
    queued_primitives_ = 0;
    early_flushes_ = 0;
    // The attachments of the drawing framebuffer were not touched, so binding it again is enough
    // to continue rendering.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glEnable(GL_SCISSOR_TEST);
    ApplyRenderState(D3DRS_COLORWRITEENABLE);
    return D3D_OK;
}

// There is one back buffer whatever count was asked for, so only index 0 is accepted. The caller
// receives its own reference and must release it.
HRESULT GlDevice::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface8** surface)
{
    if (!surface || index != 0 || !back_buffer_)
        return D3DERR_INVALIDCALL;
    back_buffer_->AddRef();
    *surface = back_buffer_;
    return D3D_OK;
}

// Checks sizes against the device caps and refuses a render target outside the default pool. The
// output pointer is written only on success.
HRESULT GlDevice::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                IDirect3DTexture8** texture)
{
    if (!texture || width == 0 || height == 0 || width > caps_.MaxTextureWidth ||
        height > caps_.MaxTextureHeight || !IsColorFormat(format))
        return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_RENDERTARGET) && pool != D3DPOOL_DEFAULT)
        return D3DERR_INVALIDCALL;
    GlTexture* made = new GlTexture(this, width, height, levels, usage, format, pool);
    // A texture that could not be set up is released here, so the caller is left with nothing to
    // free.
    if (!made->Valid()) {
        made->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *texture = made;
    return D3D_OK;
}

HRESULT GlDevice::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                    IDirect3DCubeTexture8** texture)
{
    if (!texture || edge == 0 || edge > caps_.MaxTextureWidth || !IsColorFormat(format))
        return D3DERR_INVALIDCALL;
    GlCubeTexture* made = new GlCubeTexture(this, edge, levels, usage, format, pool);
    if (!made->Valid()) {
        made->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *texture = made;
    return D3D_OK;
}

HRESULT GlDevice::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                     IDirect3DVertexBuffer8** buffer)
{
    if (!buffer || length == 0)
        return D3DERR_INVALIDCALL;
    *buffer = new GlVertexBuffer(this, length, usage, fvf, pool);
    return D3D_OK;
}

HRESULT GlDevice::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                    IDirect3DIndexBuffer8** buffer)
{
    if (!buffer || length == 0 || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    *buffer = new GlIndexBuffer(this, length, usage, format, pool);
    return D3D_OK;
}

// Makes a colour renderbuffer; the multisample type is ignored. Its contents are undefined until
// something is cleared, drawn or copied into it. CreateBackBuffer uses this too, so the checks
// here also apply to the back buffer size.
HRESULT GlDevice::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE,
                                     BOOL lockable, IDirect3DSurface8** surface)
{
    if (!surface || width == 0 || height == 0 || !IsColorFormat(format) || width > caps_.MaxTextureWidth ||
        height > caps_.MaxTextureHeight)
        return D3DERR_INVALIDCALL;
    GlSurface* made = new GlSurface(this, SurfaceKind::Renderbuffer, format, width, height,
                                    D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
    made->lockable_ = lockable != 0;
    glGenRenderbuffers(1, &made->renderbuffer_);
    glBindRenderbuffer(GL_RENDERBUFFER, made->renderbuffer_);
    glRenderbufferStorage(GL_RENDERBUFFER, GetFormatInfo(format).internal_format, width, height);
    *surface = made;
    return D3D_OK;
}

// Like CreateRenderTarget but for depth formats, and the surface is not lockable. Whether it has
// stencil bits follows from the format, and AttachTargets, ApplyStencil and Clear look that up
// again.
HRESULT GlDevice::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE,
                                            IDirect3DSurface8** surface)
{
    if (!surface || width == 0 || height == 0 || !IsDepthFormat(format) || width > caps_.MaxTextureWidth ||
        height > caps_.MaxTextureHeight)
        return D3DERR_INVALIDCALL;
    GlSurface* made = new GlSurface(this, SurfaceKind::Renderbuffer, format, width, height,
                                    D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT);
    made->lockable_ = false;
    glGenRenderbuffers(1, &made->renderbuffer_);
    glBindRenderbuffer(GL_RENDERBUFFER, made->renderbuffer_);
    glRenderbufferStorage(GL_RENDERBUFFER, GetFormatInfo(format).internal_format, width, height);
    *surface = made;
    return D3D_OK;
}

// An image surface has no OpenGL storage made here, so the size limit is a fixed 16384 and not the
// texture limit of the device.
HRESULT GlDevice::CreateImageSurface(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface8** surface)
{
    if (!surface || width == 0 || height == 0 || !IsColorFormat(format) || width > 16384 || height > 16384)
        return D3DERR_INVALIDCALL;
    *surface = new GlSurface(this, SurfaceKind::Image, format, width, height, 0, D3DPOOL_SYSTEMMEM);
    return D3D_OK;
}

// Copies through the memory of both surfaces, with no scaling or format conversion: the formats
// must match and depth formats are refused. Every rectangle is checked first, so a bad one leaves
// the destination untouched.
HRESULT GlDevice::CopyRects(IDirect3DSurface8* source_interface, const RECT* rects, UINT count,
                            IDirect3DSurface8* destination_interface, const POINT* points)
{
    GlSurface* source = static_cast<GlSurface*>(source_interface);
    GlSurface* destination = static_cast<GlSurface*>(destination_interface);
    if (!source || !destination || source == destination || source->format_ != destination->format_ ||
        IsDepthFormat(source->format_))
        return D3DERR_INVALIDCALL;
    const int bytes = GetFormatInfo(source->format_).bytes_per_pixel;
    RECT whole = {0, 0, static_cast<LONG>(source->width_), static_cast<LONG>(source->height_)};
    // No rectangles: the whole source, at the first point when one is given.
    if (count == 0 || !rects) {
        rects = &whole;
        count = 1;
    }
    // Check every rectangle before anything is copied.
    for (UINT i = 0; i < count; ++i) {
        const RECT& r = rects[i];
        // Without points a rectangle lands at its own position. A rectangle from (10, 10) to (20,
        // 30) with the point (0, 5) covers (0, 5) to (10, 25) in the destination.
        LONG x = points ? points[i].x : r.left, y = points ? points[i].y : r.top;
        if (r.left < 0 || r.top < 0 || r.right > whole.right || r.bottom > whole.bottom || r.left >= r.right ||
            r.top >= r.bottom || x < 0 || y < 0 || x + (r.right - r.left) > static_cast<LONG>(destination->width_) ||
            y + (r.bottom - r.top) > static_cast<LONG>(destination->height_))
            return D3DERR_INVALIDCALL;
    }
    // The surface memory may be behind what OpenGL has drawn, so the source is fetched before it
    // is read.
    if (source->DrawnByGl())
        source->ReadBack();
    // A renderbuffer is written back whole at the end, so the pixels outside the copied rectangles
    // have to be current first. Otherwise old memory would replace them.
    if (destination->DrawnByGl() && destination->kind_ == SurfaceKind::Renderbuffer)
        destination->ReadBack();
    const BYTE* from = source->Memory();
    BYTE* to = destination->Memory();
    for (UINT i = 0; i < count; ++i) {
        const RECT& r = rects[i];
        LONG x = points ? points[i].x : r.left, y = points ? points[i].y : r.top;
        size_t row_bytes = static_cast<size_t>(r.right - r.left) * bytes;
        for (LONG row = 0; row < r.bottom - r.top; ++row)
            std::memcpy(to + (y + row) * destination->Pitch() + x * bytes,
                        from + (r.top + row) * source->Pitch() + r.left * bytes, row_bytes);
        // A texture level can be uploaded in part, so only the area just written is sent, one
        // upload per rectangle.
        RECT written = {x, y, x + (r.right - r.left), y + (r.bottom - r.top)};
        if (destination->kind_ == SurfaceKind::TextureLevel)
            destination->Upload(&written);
    }
    // Renderbuffers have no partial path here: one write of the full surface after the loop covers
    // all the rectangles.
    if (destination->kind_ == SurfaceKind::Renderbuffer)
        WriteSurfacePixels(destination, destination->Memory(), destination->Pitch());
    return D3D_OK;
}

// Attaches the current colour and depth surfaces to the drawing framebuffer and leaves it bound.
// The render target must not be null; SetRenderTarget makes sure of that before calling.
void GlDevice::AttachTargets()
{
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    Count();
    GlSurface* target = render_target_;
    if (target->kind_ == SurfaceKind::Renderbuffer) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, target->renderbuffer_);
    } else {
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target->target_, target->container_->texture_,
                               target->level_);
    }
    // Both depth attachment points are emptied before the new one is set. Going from a
    // depth-stencil surface to a depth-only one would otherwise leave the old stencil buffer
    // attached.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
    if (depth_stencil_) {
        GLenum attachment = GetFormatInfo(depth_stencil_->format_).stencil ? GL_DEPTH_STENCIL_ATTACHMENT
                                                                            : GL_DEPTH_ATTACHMENT;
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, depth_stencil_->renderbuffer_);
    }
    Count(4);
}

// A null target keeps the current one, while a null depth surface means drawing without depth. The
// depth surface may be larger than the target but not smaller. As in Direct3D, changing the target
// resets the viewport to all of it.
HRESULT GlDevice::SetRenderTarget(IDirect3DSurface8* target_interface, IDirect3DSurface8* depth_interface)
{
    GlSurface* target = target_interface ? static_cast<GlSurface*>(target_interface) : render_target_;
    GlSurface* depth = static_cast<GlSurface*>(depth_interface);
    if (!target || !(target->usage_ & D3DUSAGE_RENDERTARGET) || IsDepthFormat(target->format_))
        return D3DERR_INVALIDCALL;
    if (depth && (!IsDepthFormat(depth->format_) || depth->width_ < target->width_ ||
                  depth->height_ < target->height_))
        return D3DERR_INVALIDCALL;
    // New references are taken before old ones are dropped. If the same surface is set again, the
    // other order could destroy it in between.
    target->AddRef();
    if (depth)
        depth->AddRef();
    if (render_target_)
        render_target_->Release();
    if (depth_stencil_)
        depth_stencil_->Release();
    render_target_ = target;
    depth_stencil_ = depth;
    queued_primitives_ = 0;   // the driver starts on the old target's work itself
    early_flushes_ = 0;
    AttachTargets();
    D3DVIEWPORT8 whole = {0, 0, target->width_, target->height_, 0.0f, 1.0f};
    viewport_ = whole;
    ApplyViewport();
    // Whether the stencil test can be on depends on the depth surface's format, so it has to be
    // decided again for the new surface.
    ApplyStencil();
    return D3D_OK;
}

HRESULT GlDevice::GetRenderTarget(IDirect3DSurface8** target)
{
    if (!target || !render_target_)
        return D3DERR_INVALIDCALL;
    render_target_->AddRef();
    *target = render_target_;
    return D3D_OK;
}

// With no depth surface the output is set to null and D3DERR_NOTAVAILABLE is returned, so the
// caller's pointer is defined either way.
HRESULT GlDevice::GetDepthStencilSurface(IDirect3DSurface8** depth)
{
    if (!depth)
        return D3DERR_INVALIDCALL;
    *depth = depth_stencil_;
    if (!depth_stencil_)
        return D3DERR_NOTAVAILABLE;
    depth_stencil_->AddRef();
    return D3D_OK;
}

// Only keeps track of pairing: a second BeginScene without an EndScene is refused. Draw does not
// look at this flag.
HRESULT GlDevice::BeginScene()
{
    if (in_scene_)
        return D3DERR_INVALIDCALL;
    in_scene_ = true;
    return D3D_OK;
}

// Hands the scene's commands to the driver without waiting for them to finish.
HRESULT GlDevice::EndScene()
{
    if (!in_scene_)
        return D3DERR_INVALIDCALL;
    in_scene_ = false;
    glFlush();
    return D3D_OK;
}

// Opens the write masks for what is being cleared, clears through the scissor box, then puts the
// program's masks and viewport back. The masks must be opened because OpenGL clears obey them,
// whereas a Direct3D clear ignores the write states.
HRESULT GlDevice::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil)
{
    if (!render_target_ || (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)))
        return D3DERR_INVALIDCALL;
    // Asking for depth or stencil that the target does not have fails as a whole, before the
    // colour is cleared or any OpenGL state is changed.
    if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depth_stencil_)
        return D3DERR_INVALIDCALL;
    if ((flags & D3DCLEAR_STENCIL) && !GetFormatInfo(depth_stencil_->format_).stencil)
        return D3DERR_INVALIDCALL;
    GLbitfield mask = 0;
    if (flags & D3DCLEAR_TARGET) {
        float c[4];
        ColorToFloats(color, c);
        glClearColor(c[0], c[1], c[2], c[3]);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (flags & D3DCLEAR_ZBUFFER) {
        glClearDepth(std::clamp(z, 0.0f, 1.0f));
        glDepthMask(GL_TRUE);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (flags & D3DCLEAR_STENCIL) {
        glClearStencil(static_cast<GLint>(stencil & 0xff));
        glStencilMask(0xff);
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    // Only the viewport is cleared, and of it only the rectangles given.
    LONG vx0 = viewport_.X, vy0 = viewport_.Y;
    LONG vx1 = vx0 + viewport_.Width, vy1 = vy0 + viewport_.Height;
    D3DRECT whole = {vx0, vy0, vx1, vy1};
    if (count == 0 || !rects) {
        rects = &whole;
        count = 1;
    }
    for (DWORD i = 0; i < count; ++i) {
        // Cuts the rectangle down to the viewport; what lies wholly outside is skipped. With a
        // viewport 100 wide at x = 0, a rectangle from x = 80 to 150 clears 80 to 100.
        LONG x0 = std::max(rects[i].x1, vx0), y0 = std::max(rects[i].y1, vy0);
        LONG x1 = std::min(rects[i].x2, vx1), y1 = std::min(rects[i].y2, vy1);
        if (x1 <= x0 || y1 <= y0)
            continue;
        Scissor(x0, y0, x1 - x0, y1 - y0);
        glClear(mask);
    }
    // Restores the scissor box that the loop moved, and below it the three masks. They are
    // restored whichever flags were given.
    ApplyViewport();
    ApplyRenderState(D3DRS_COLORWRITEENABLE);
    ApplyRenderState(D3DRS_ZWRITEENABLE);
    ApplyStencil();
    return D3D_OK;
}

// Matrices are stored as given and combined at the next draw by UploadUniforms, so setting one
// several times between draws costs no OpenGL calls.
HRESULT GlDevice::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix)
{
    if (!matrix)
        return D3DERR_INVALIDCALL;
    if (state == D3DTS_WORLD)
        world_ = *matrix;
    else if (state == D3DTS_VIEW)
        view_ = *matrix;
    else if (state == D3DTS_PROJECTION)
        projection_ = *matrix;
    else if (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7)
        texture_transforms_[state - D3DTS_TEXTURE0] = *matrix;
    else
        return D3DERR_INVALIDCALL;
    return D3D_OK;
}

HRESULT GlDevice::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix)
{
    if (!matrix)
        return D3DERR_INVALIDCALL;
    if (state == D3DTS_WORLD)
        *matrix = world_;
    else if (state == D3DTS_VIEW)
        *matrix = view_;
    else if (state == D3DTS_PROJECTION)
        *matrix = projection_;
    else if (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7)
        *matrix = texture_transforms_[state - D3DTS_TEXTURE0];
    else
        return D3DERR_INVALIDCALL;
    return D3D_OK;
}

// Sets the scissor box for both ApplyViewport and Clear. In out-of-sight mode the box is cut to at
// most 4 x 4 pixels at its corner, so draws and clears still run in full but touch few pixels.
void GlDevice::Scissor(LONG x, LONG y, LONG width, LONG height)
{
    constexpr LONG kCorner = 4;
    if (out_of_sight_) {
        width = std::min(width, kCorner);
        height = std::min(height, kCorner);
    }
    glScissor(x, y, width, height);
}

// Applies the viewport again at once, because the scissor box in force was worked out with the old
// setting.
void GlDevice::DrawOutOfSight(bool on)
{
    out_of_sight_ = on;
    ApplyViewport();
}

// The viewport and scissor box are set together, so drawing such as wide points or lines that
// reaches past the viewport is cut at its edge. No flip of y is needed, since rows count from the
// top in this framebuffer.
void GlDevice::ApplyViewport()
{
    glViewport(viewport_.X, viewport_.Y, viewport_.Width, viewport_.Height);
    Scissor(viewport_.X, viewport_.Y, viewport_.Width, viewport_.Height);
    glDepthRange(viewport_.MinZ, viewport_.MaxZ);
    Count(3);
}

// The viewport has to lie within the render target. A zero width or height is refused, as
// ToClipSpace and UploadUniforms divide by both.
HRESULT GlDevice::SetViewport(const D3DVIEWPORT8* viewport)
{
    if (!viewport || !render_target_ || viewport->Width == 0 || viewport->Height == 0 ||
        viewport->X + viewport->Width > render_target_->width_ ||
        viewport->Y + viewport->Height > render_target_->height_ || viewport->X > render_target_->width_ ||
        viewport->Y > render_target_->height_)
        return D3DERR_INVALIDCALL;
    viewport_ = *viewport;
    ApplyViewport();
    return D3D_OK;
}

HRESULT GlDevice::GetViewport(D3DVIEWPORT8* viewport)
{
    if (!viewport)
        return D3DERR_INVALIDCALL;
    *viewport = viewport_;
    return D3D_OK;
}

HRESULT GlDevice::SetMaterial(const D3DMATERIAL8* material)
{
    if (!material)
        return D3DERR_INVALIDCALL;
    material_ = *material;
    return D3D_OK;
}

HRESULT GlDevice::GetMaterial(D3DMATERIAL8* material)
{
    if (!material)
        return D3DERR_INVALIDCALL;
    *material = material_;
    return D3D_OK;
}

namespace {

// Light indexes come from the program and the list grows to fit them, so this bounds how much
// memory a single call can claim.
const DWORD kMaxLightIndex = 4096;

// The light found in a slot that was never set: white, directional, shining along +z. Diffuse
// alpha stays 0.
D3DLIGHT8 DefaultLight()
{
    D3DLIGHT8 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1.0f, 1.0f, 1.0f, 0.0f};
    light.Direction = {0.0f, 0.0f, 1.0f};
    return light;
}

}  // namespace

// Stores a light without switching it on. A slot already enabled stays enabled with its new
// values.
HRESULT GlDevice::SetLight(DWORD index, const D3DLIGHT8* light)
{
    if (!light || index >= kMaxLightIndex ||
        (light->Type != D3DLIGHT_POINT && light->Type != D3DLIGHT_SPOT && light->Type != D3DLIGHT_DIRECTIONAL))
        return D3DERR_INVALIDCALL;
    // Fills the gap with disabled default lights: setting light 5 in an empty list creates slots 0
    // to 5. GetLight then succeeds for the gap as well.
    if (lights_.size() <= index)
        lights_.resize(index + 1, LightSlot{DefaultLight(), false});
    lights_[index].light = *light;
    return D3D_OK;
}

HRESULT GlDevice::GetLight(DWORD index, D3DLIGHT8* light)
{
    if (!light || index >= lights_.size())
        return D3DERR_INVALIDCALL;
    *light = lights_[index].light;
    return D3D_OK;
}

// Enabling an index that was never set creates it with the default light instead of failing.
HRESULT GlDevice::LightEnable(DWORD index, BOOL enable)
{
    if (index >= kMaxLightIndex)
        return D3DERR_INVALIDCALL;
    if (lights_.size() <= index)
        lights_.resize(index + 1, LightSlot{DefaultLight(), false});
    lights_[index].enabled = enable != 0;
    return D3D_OK;
}

HRESULT GlDevice::GetLightEnable(DWORD index, BOOL* enable)
{
    if (!enable || index >= lights_.size())
        return D3DERR_INVALIDCALL;
    *enable = lights_[index].enabled;
    return D3D_OK;
}

// Stores the value before applying it, because ApplyRenderState and its helpers read from the
// array and not from an argument. States without an immediate OpenGL counterpart are picked up at
// the next draw.
HRESULT GlDevice::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    if (static_cast<DWORD>(state) >= D3DRS_COUNT)
        return D3DERR_INVALIDCALL;
    ++statistics_.render_state_calls;
    render_states_[state] = value;
    ApplyRenderState(state);
    return D3D_OK;
}

HRESULT GlDevice::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value)
{
    if (!value || static_cast<DWORD>(state) >= D3DRS_COUNT)
        return D3DERR_INVALIDCALL;
    *value = render_states_[state];
    return D3D_OK;
}

// OpenGL sets both factors in one call, so a change to either state sends the pair.
void GlDevice::ApplyBlend()
{
    DWORD source = render_states_[D3DRS_SRCBLEND];
    DWORD destination = render_states_[D3DRS_DESTBLEND];
    GLenum s = BlendFactor(source), d = BlendFactor(destination);
    // These two source values decide the destination factor as well, and whatever D3DRS_DESTBLEND
    // holds is ignored.
    if (source == D3DBLEND_BOTHSRCALPHA) {
        s = GL_SRC_ALPHA;
        d = GL_ONE_MINUS_SRC_ALPHA;
    } else if (source == D3DBLEND_BOTHINVSRCALPHA) {
        s = GL_ONE_MINUS_SRC_ALPHA;
        d = GL_SRC_ALPHA;
    }
    glBlendFunc(s, d);
    Count();
}

// Sends all the stencil state together, since OpenGL groups it differently from the separate
// Direct3D states. Besides state changes, SetRenderTarget calls it because the surface may differ,
// and Clear because it overwrites the stencil mask.
void GlDevice::ApplyStencil()
{
    const DWORD* rs = render_states_;
    // Without stencil bits Direct3D draws as if the test passed.
    bool stencil = rs[D3DRS_STENCILENABLE] && depth_stencil_ && GetFormatInfo(depth_stencil_->format_).stencil;
    if (stencil)
        glEnable(GL_STENCIL_TEST);
    else
        glDisable(GL_STENCIL_TEST);
    // The reference is cut to 8 bits. The masks are passed whole, as OpenGL uses only the bits the
    // buffer has.
    glStencilFunc(CompareFunction(rs[D3DRS_STENCILFUNC]), static_cast<GLint>(rs[D3DRS_STENCILREF] & 0xff),
                  rs[D3DRS_STENCILMASK]);
    glStencilOp(StencilOperation(rs[D3DRS_STENCILFAIL]), StencilOperation(rs[D3DRS_STENCILZFAIL]),
                StencilOperation(rs[D3DRS_STENCILPASS]));
    glStencilMask(rs[D3DRS_STENCILWRITEMASK]);
    Count(4);
}

// Keeps GL_BACK as the culled side and moves the definition of front instead. For D3DCULL_CCW
// clockwise is declared the front, so counter-clockwise triangles are the back and disappear.
// Values other than the two windings turn culling off.
void GlDevice::ApplyCull()
{
    DWORD mode = render_states_[D3DRS_CULLMODE];
    if (mode == D3DCULL_CW || mode == D3DCULL_CCW) {
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        // The culled winding is the back face.
        GLenum clockwise = kClockwiseOnScreen;
        GLenum counter = clockwise == GL_CW ? GL_CCW : GL_CW;
        glFrontFace(mode == D3DCULL_CW ? counter : clockwise);
        Count(3);
    } else {
        glDisable(GL_CULL_FACE);
        Count();
    }
}

// Sends one stored state to OpenGL. Clear and Present also call it to bring back the program's
// value after overriding it, so a case must depend on stored state alone.
void GlDevice::ApplyRenderState(D3DRENDERSTATETYPE state)
{
    const DWORD value = render_states_[state];
    switch (state) {
    case D3DRS_ZENABLE:
        if (value)
            glEnable(GL_DEPTH_TEST);
        else
            glDisable(GL_DEPTH_TEST);
        Count();
        break;
    case D3DRS_ZWRITEENABLE:
        glDepthMask(value ? GL_TRUE : GL_FALSE);
        Count();
        break;
    case D3DRS_ZFUNC:
        glDepthFunc(CompareFunction(value));
        Count();
        break;
    case D3DRS_ALPHABLENDENABLE:
        if (value)
            glEnable(GL_BLEND);
        else
            glDisable(GL_BLEND);
        Count();
        break;
    case D3DRS_SRCBLEND:
    case D3DRS_DESTBLEND:
        ApplyBlend();
        break;
    case D3DRS_BLENDOP: {
        GLenum equation = GL_FUNC_ADD;
        switch (value) {
        case D3DBLENDOP_SUBTRACT: equation = GL_FUNC_SUBTRACT; break;
        case D3DBLENDOP_REVSUBTRACT: equation = GL_FUNC_REVERSE_SUBTRACT; break;
        case D3DBLENDOP_MIN: equation = GL_MIN; break;
        case D3DBLENDOP_MAX: equation = GL_MAX; break;
        }
        glBlendEquation(equation);
        Count();
        break;
    }
    case D3DRS_CULLMODE:
        ApplyCull();
        break;
    case D3DRS_FILLMODE:
        glPolygonMode(GL_FRONT_AND_BACK, value == D3DFILL_POINT ? GL_POINT
                                         : value == D3DFILL_WIREFRAME ? GL_LINE
                                                                      : GL_FILL);
        Count();
        break;
    case D3DRS_STENCILENABLE:
    case D3DRS_STENCILFAIL:
    case D3DRS_STENCILZFAIL:
    case D3DRS_STENCILPASS:
    case D3DRS_STENCILFUNC:
    case D3DRS_STENCILREF:
    case D3DRS_STENCILMASK:
    case D3DRS_STENCILWRITEMASK:
        ApplyStencil();
        break;
    case D3DRS_COLORWRITEENABLE:
        glColorMask((value & D3DCOLORWRITEENABLE_RED) != 0, (value & D3DCOLORWRITEENABLE_GREEN) != 0,
                    (value & D3DCOLORWRITEENABLE_BLUE) != 0, (value & D3DCOLORWRITEENABLE_ALPHA) != 0);
        Count();
        break;
    case D3DRS_ZBIAS:
        // A higher bias wins over coplanar geometry drawn with a lower one.
        if (value) {
            glEnable(GL_POLYGON_OFFSET_FILL);
            glEnable(GL_POLYGON_OFFSET_LINE);
            // The offset is negative to pull geometry towards the viewer, with no slope term, so
            // the shift is the same for the whole primitive. A bias of 3 gives -3 units; values
            // above 16 count as 16.
            glPolygonOffset(0.0f, -static_cast<float>(std::min<DWORD>(value, 16)));
            Count(3);
        } else {
            glDisable(GL_POLYGON_OFFSET_FILL);
            glDisable(GL_POLYGON_OFFSET_LINE);
            Count(2);
        }
        break;
    case D3DRS_POINTSIZE: {
        float size = FloatFromBits(value);
        // NaN and infinity give size 1, because std::clamp would let a NaN through. Finite sizes
        // are held between 1 and 64.
        glPointSize(std::isfinite(size) ? std::clamp(size, 1.0f, 64.0f) : 1.0f);
        Count();
        break;
    }
    case D3DRS_DITHERENABLE:
        if (value)
            glEnable(GL_DITHER);
        else
            glDisable(GL_DITHER);
        Count();
        break;
    default:
        // Everything else is read when the program of a draw is chosen.
        break;
    }
}

// Holds a reference while the texture is bound. Nothing is sent to OpenGL here; PrepareDraw binds
// the textures of the active stages.
HRESULT GlDevice::SetTexture(DWORD stage, IDirect3DBaseTexture8* texture)
{
    if (stage >= D3D_STAGE_COUNT)
        return D3DERR_INVALIDCALL;
    // Reference first, release second, so binding the texture already bound cannot destroy it.
    // SetStreamSource and SetIndices keep the same order.
    if (texture)
        texture->AddRef();
    if (textures_[stage])
        textures_[stage]->Release();
    textures_[stage] = texture;
    return D3D_OK;
}

// An empty stage is a success with a null result. A texture returned carries a reference for the
// caller to release.
HRESULT GlDevice::GetTexture(DWORD stage, IDirect3DBaseTexture8** texture)
{
    if (stage >= D3D_STAGE_COUNT || !texture)
        return D3DERR_INVALIDCALL;
    *texture = textures_[stage];
    if (*texture)
        (*texture)->AddRef();
    return D3D_OK;
}

// Only stores the value. Combiner settings enter the program key in PrepareDraw and sampler
// settings are compared in ApplySamplers, both at the next draw.
HRESULT GlDevice::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    if (stage >= D3D_STAGE_COUNT || static_cast<DWORD>(type) >= D3DTSS_COUNT)
        return D3DERR_INVALIDCALL;
    ++statistics_.render_state_calls;
    stage_states_[stage][type] = value;
    return D3D_OK;
}

HRESULT GlDevice::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value)
{
    if (stage >= D3D_STAGE_COUNT || static_cast<DWORD>(type) >= D3DTSS_COUNT || !value)
        return D3DERR_INVALIDCALL;
    *value = stage_states_[stage][type];
    return D3D_OK;
}

// The value is used as a vertex format only. The position has to be plain or pre-transformed, and
// at most 8 texture sets are allowed, which matches the attribute slots in BindAttributes.
HRESULT GlDevice::SetVertexShader(DWORD fvf)
{
    DWORD position = fvf & D3DFVF_POSITION_MASK;
    if (position != D3DFVF_XYZ && position != D3DFVF_XYZRHW)
        return D3DERR_INVALIDCALL;
    if (((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT) > 8)
        return D3DERR_INVALIDCALL;
    fvf_ = fvf;
    return D3D_OK;
}

HRESULT GlDevice::GetVertexShader(DWORD* fvf)
{
    if (!fvf)
        return D3DERR_INVALIDCALL;
    *fvf = fvf_;
    return D3D_OK;
}

// Stream 0 is the only one. A null buffer unbinds, after which DrawPrimitive and
// DrawIndexedPrimitive fail until a buffer is set again.
HRESULT GlDevice::SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride)
{
    if (stream != 0)
        return D3DERR_INVALIDCALL;
    if (buffer)
        buffer->AddRef();
    if (stream_source_)
        stream_source_->Release();
    stream_source_ = static_cast<GlVertexBuffer*>(buffer);
    stream_stride_ = stride;
    return D3D_OK;
}

// The base vertex index is kept with the buffer and applied at draw time, so changing it does not
// touch the index data.
HRESULT GlDevice::SetIndices(IDirect3DIndexBuffer8* buffer, UINT base_vertex_index)
{
    if (buffer)
        buffer->AddRef();
    if (index_source_)
        index_source_->Release();
    index_source_ = static_cast<GlIndexBuffer*>(buffer);
    base_vertex_index_ = base_vertex_index;
    return D3D_OK;
}

// Finds the smallest alpha byte of one colour field over the span, reading the memory copy of the
// vertices. Results for vertex buffers are remembered, so static geometry drawn again is not
// scanned again. An empty span gives 255.
BYTE GlDevice::LowestVertexAlpha(const VertexSpan& span, UINT offset)
{
    GlVertexBuffer* buffer = span.buffer;
    if (buffer) {
        // A remembered result counts only if the buffer's write counter and the exact range,
        // stride and offset all match. Any write to the buffer therefore makes its earlier scans
        // useless.
        for (const GlVertexBuffer::AlphaScan& scan : buffer->alpha_scans_)
            if (scan.writes == buffer->buffer_.writes_ && scan.first == span.first && scan.count == span.count &&
                scan.stride == span.stride && scan.offset == offset)
                return scan.lowest;
    }
    BYTE lowest = 255;
    // The colour is 0xAARRGGBB little-endian: alpha is its fourth byte.
    const BYTE* alpha = span.memory + static_cast<size_t>(span.first) * span.stride + offset + 3;
    // Stops at the first 0, as no lower value is possible.
    for (UINT i = 0; i < span.count && lowest; ++i, alpha += span.stride)
        lowest = std::min(lowest, *alpha);
    if (buffer) {
        std::vector<GlVertexBuffer::AlphaScan>& scans = buffer->alpha_scans_;
        // Scans of a buffer that changed since are dropped first.
        scans.erase(std::remove_if(scans.begin(), scans.end(),
                                   [&](const GlVertexBuffer::AlphaScan& s) { return s.writes != buffer->buffer_.writes_; }),
                    scans.end());
        // Holds at most 16 results per buffer and drops the oldest first, which keeps the linear
        // search above short.
        if (scans.size() >= 16)
            scans.erase(scans.begin());
        scans.push_back({buffer->buffer_.writes_, span.first, span.count, span.stride, offset, lowest});
    }
    return lowest;
}

// Works out a lower bound for the alpha leaving the last texture stage, from 0 to 1, by running
// the alpha combiners on the lowest possible inputs. Where it cannot tell it must answer 0: too
// low merely keeps an alpha test, while too high would drop one that matters.
float GlDevice::LowestAlpha(const ProgramKey& key, DWORD fvf, const VertexSpan& span)
{
    const bool rhw = key.values[ProgramKey::RHW] != 0;
    // Byte offsets of the two vertex colours, following the field order of BindAttributes. With a
    // plain position, a normal and a diffuse colour, diffuse is at 24 and specular at 28.
    const UINT diffuse_offset = (rhw ? 16 : 12) + ((fvf & D3DFVF_NORMAL) ? 12 : 0);
    const UINT specular_offset = diffuse_offset + ((fvf & D3DFVF_DIFFUSE) ? 4 : 0);
    auto vertex = [&](UINT offset) { return span.memory ? LowestVertexAlpha(span, offset) / 255.0f : 0.0f; };
    float diffuse = 1.0f;
    if (key.values[ProgramKey::LIGHTING]) {
        switch (key.values[ProgramKey::DIFFUSE_SOURCE]) {
        case ProgramKey::SOURCE_DIFFUSE: diffuse = vertex(diffuse_offset); break;
        case ProgramKey::SOURCE_SPECULAR: diffuse = vertex(specular_offset); break;
        default: diffuse = std::clamp(material_.Diffuse.a, 0.0f, 1.0f); break;
        }
        // Written as a negated comparison so that it catches a NaN material alpha, which the clamp
        // passes through.
        if (!(diffuse >= 0.0f))
            diffuse = 0.0f;
    } else if (fvf & D3DFVF_DIFFUSE) {
        diffuse = vertex(diffuse_offset);
    }
    // What stage 0 reads as "current" is the diffuse colour. The temporary register starts at 0,
    // the lowest value it can have.
    float current = diffuse, temp = 0.0f;
    for (uint32_t stage = 0; stage < key.values[ProgramKey::STAGE_COUNT]; ++stage) {
        auto argument = [&](uint32_t field) -> float {
            DWORD a = key.Stage(stage, field);
            // The lowest value of a complement comes from the highest value of its source, which
            // is not tracked, so the bound is 0.
            if (a & D3DTA_COMPLEMENT)
                return 0.0f;
            switch (a & D3DTA_SELECTMASK) {
            case D3DTA_DIFFUSE: return diffuse;
            case D3DTA_CURRENT: return current;
            case D3DTA_TEMP: return temp;
            case D3DTA_TFACTOR: return (render_states_[D3DRS_TEXTUREFACTOR] >> 24) / 255.0f;
            case D3DTA_TEXTURE: {
                // A stage without a texture reads opaque black.
                GlBaseTexture* texture = AsGlTexture(textures_[stage]);
                // Texture alpha is not inspected: formats without alpha read as 1, and any other
                // might hold a 0 somewhere.
                return !texture || GetFormatInfo(texture->format_).alpha_is_one ? 1.0f : 0.0f;
            }
            default: return 0.0f;
            }
        };
        float a1 = argument(ProgramKey::ALPHAARG1), a2 = argument(ProgramKey::ALPHAARG2);
        float result;
        // The operations worked out here do not fall when an argument rises, so the lowest
        // arguments give the lowest result. For example, 0.5 and 0.8 modulated give 0.4. Other
        // operations, such as subtraction, lack that property or are not modelled and give 0.
        switch (key.Stage(stage, ProgramKey::ALPHAOP)) {
        case D3DTOP_DISABLE: result = current; break;
        case D3DTOP_SELECTARG1: result = a1; break;
        case D3DTOP_SELECTARG2: result = a2; break;
        case D3DTOP_MODULATE: result = a1 * a2; break;
        case D3DTOP_MODULATE2X: result = std::min(1.0f, 2.0f * a1 * a2); break;
        case D3DTOP_MODULATE4X: result = std::min(1.0f, 4.0f * a1 * a2); break;
        case D3DTOP_ADD: result = std::min(1.0f, a1 + a2); break;
        default: result = 0.0f; break;
        }
        // The dot product goes to alpha too.
        if (key.Stage(stage, ProgramKey::COLOROP) == D3DTOP_DOTPRODUCT3)
            result = 0.0f;
        if (key.Stage(stage, ProgramKey::RESULTARG) == D3DTA_TEMP)
            temp = result;
        else
            current = result;
    }
    return current;
}

// Reduces the current state to a program key, gets the matching program, binds the textures of its
// stages and uploads samplers and uniforms. Returns false when no program could be made, and Draw
// then fails. The flag for pre-transformed vertices is passed back through rhw.
bool GlDevice::PrepareDraw(DWORD fvf, bool& rhw, const VertexSpan& span)
{
    const DWORD* rs = render_states_;
    ProgramKey key;
    uint32_t* v = key.values;
    rhw = (fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW;
    v[ProgramKey::RHW] = rhw;
    v[ProgramKey::NORMAL] = (fvf & D3DFVF_NORMAL) != 0;
    v[ProgramKey::DIFFUSE] = (fvf & D3DFVF_DIFFUSE) != 0;
    v[ProgramKey::SPECULAR] = (fvf & D3DFVF_SPECULAR) != 0;
    v[ProgramKey::TEXCOUNT] = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    // Pre-transformed vertices are already lit, so lighting is left out for them whatever the
    // state says.
    if (rs[D3DRS_LIGHTING] && !rhw) {
        v[ProgramKey::LIGHTING] = 1;
        // The first eight enabled lights by index are counted. UploadUniforms must choose the same
        // ones, or the count in the program and the light arrays would disagree.
        uint32_t count = 0;
        for (const LightSlot& slot : lights_)
            if (slot.enabled && count < 8)
                ++count;
        v[ProgramKey::LIGHT_COUNT] = count;
        v[ProgramKey::NORMALIZE] = rs[D3DRS_NORMALIZENORMALS] != 0;
        // Picks where a material colour comes from. A vertex colour is used only if
        // colour-per-vertex is on and the vertex format has that field; otherwise the material
        // supplies it.
        auto source = [&](D3DRENDERSTATETYPE state) -> uint32_t {
            if (!rs[D3DRS_COLORVERTEX])
                return ProgramKey::SOURCE_MATERIAL;
            if (rs[state] == D3DMCS_COLOR1 && (fvf & D3DFVF_DIFFUSE))
                return ProgramKey::SOURCE_DIFFUSE;
            if (rs[state] == D3DMCS_COLOR2 && (fvf & D3DFVF_SPECULAR))
                return ProgramKey::SOURCE_SPECULAR;
            return ProgramKey::SOURCE_MATERIAL;
        };
        v[ProgramKey::DIFFUSE_SOURCE] = source(D3DRS_DIFFUSEMATERIALSOURCE);
        v[ProgramKey::AMBIENT_SOURCE] = source(D3DRS_AMBIENTMATERIALSOURCE);
        v[ProgramKey::SPECULAR_SOURCE] = source(D3DRS_SPECULARMATERIALSOURCE);
        v[ProgramKey::EMISSIVE_SOURCE] = source(D3DRS_EMISSIVEMATERIALSOURCE);
    }
    // Table fog works per pixel on the device depth, so pre-transformed
    // vertices get it too; vertex fog needs the transform they skip.
    if (rs[D3DRS_FOGENABLE] && (!rhw || rs[D3DRS_FOGTABLEMODE] != D3DFOG_NONE)) {
        // Table fog wins over vertex fog when both are set. With neither, the fog factor is read
        // from the specular alpha, if the vertices have a specular colour.
        DWORD table = rs[D3DRS_FOGTABLEMODE], vertex = rhw ? D3DFOG_NONE : rs[D3DRS_FOGVERTEXMODE];
        if (table == D3DFOG_LINEAR)
            v[ProgramKey::FOG] = ProgramKey::FOG_TABLE_LINEAR;
        else if (table == D3DFOG_EXP)
            v[ProgramKey::FOG] = ProgramKey::FOG_TABLE_EXP;
        else if (table == D3DFOG_EXP2)
            v[ProgramKey::FOG] = ProgramKey::FOG_TABLE_EXP2;
        else if (vertex == D3DFOG_LINEAR)
            v[ProgramKey::FOG] = ProgramKey::FOG_VERTEX_LINEAR;
        else if (vertex == D3DFOG_EXP)
            v[ProgramKey::FOG] = ProgramKey::FOG_VERTEX_EXP;
        else if (vertex == D3DFOG_EXP2)
            v[ProgramKey::FOG] = ProgramKey::FOG_VERTEX_EXP2;
        else if (fvf & D3DFVF_SPECULAR)
            v[ProgramKey::FOG] = ProgramKey::FOG_SPECULAR_ALPHA;
        v[ProgramKey::RANGE_FOG] = rs[D3DRS_RANGEFOGENABLE] != 0;
    }
    // 0 stands for no alpha test in the key. Neither the reference value nor the fog colour and
    // distances are part of it: they are uniforms, so changing them builds no new program.
    v[ProgramKey::ALPHA_FUNC] = rs[D3DRS_ALPHATESTENABLE] ? rs[D3DRS_ALPHAFUNC] : 0;
    v[ProgramKey::FLAT] = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
    v[ProgramKey::SPECULAR_ADD] = rs[D3DRS_SPECULARENABLE] != 0;
    uint32_t stages = 0;
    // Copies the active stages into the key and ends at the first disabled one; later stages are
    // ignored even if they are set up. Their number goes into the key as STAGE_COUNT.
    for (; stages < D3D_STAGE_COUNT; ++stages) {
        const DWORD* s = stage_states_[stages];
        if (s[D3DTSS_COLOROP] == D3DTOP_DISABLE)
            break;
        // A stage that would read a missing texture first acts as disabled.
        if ((s[D3DTSS_COLORARG1] & D3DTA_SELECTMASK) == D3DTA_TEXTURE && !textures_[stages])
            break;
        key.Stage(stages, ProgramKey::COLOROP) = s[D3DTSS_COLOROP];
        key.Stage(stages, ProgramKey::COLORARG0) = s[D3DTSS_COLORARG0];
        key.Stage(stages, ProgramKey::COLORARG1) = s[D3DTSS_COLORARG1];
        key.Stage(stages, ProgramKey::COLORARG2) = s[D3DTSS_COLORARG2];
        key.Stage(stages, ProgramKey::ALPHAOP) = s[D3DTSS_ALPHAOP];
        key.Stage(stages, ProgramKey::ALPHAARG0) = s[D3DTSS_ALPHAARG0];
        key.Stage(stages, ProgramKey::ALPHAARG1) = s[D3DTSS_ALPHAARG1];
        key.Stage(stages, ProgramKey::ALPHAARG2) = s[D3DTSS_ALPHAARG2];
        // Anything other than the temporary register is stored as "current", so settings that mean
        // the same share one program.
        key.Stage(stages, ProgramKey::RESULTARG) = s[D3DTSS_RESULTARG] == D3DTA_TEMP ? D3DTA_TEMP : D3DTA_CURRENT;
        IDirect3DBaseTexture8* texture = textures_[stages];
        key.Stage(stages, ProgramKey::TEXTURE_KIND) =
            !texture ? ProgramKey::TEXTURE_NONE
            : texture->GetType() == D3DRTYPE_CUBETEXTURE ? ProgramKey::TEXTURE_CUBE
                                                         : ProgramKey::TEXTURE_2D;
        // The low 16 bits of this state choose the coordinate set and the bits above choose
        // generated coordinates. Set numbers above 8 are stored as 8, so out-of-range values do
        // not multiply programs.
        key.Stage(stages, ProgramKey::COORD_SET) = std::min<DWORD>(s[D3DTSS_TEXCOORDINDEX] & 0xffff, 8);
        // Generated coordinates and texture transforms are switched off for pre-transformed
        // vertices, which bypass the vertex processing they belong to.
        key.Stage(stages, ProgramKey::COORD_GEN) = rhw ? 0 : (s[D3DTSS_TEXCOORDINDEX] >> 16) & 0xf;
        DWORD flags = s[D3DTSS_TEXTURETRANSFORMFLAGS];
        key.Stage(stages, ProgramKey::TRANSFORM_FLAGS) = rhw ? 0 : (flags & 0x107);
    }
    v[ProgramKey::STAGE_COUNT] = stages;
    // A test that every fragment passes is left out: discarding makes the
    // rasterizer test depth only after shading.
    DWORD func = v[ProgramKey::ALPHA_FUNC];
    if (func == D3DCMP_GREATER || func == D3DCMP_GREATEREQUAL) {
        // The test compares alpha rounded to 8 bits; the quarter step keeps
        // the shader's rounding errors on the safe side.
        int lowest = static_cast<int>(std::floor(LowestAlpha(key, fvf, span) * 255.0f + 0.25f));
        int reference = static_cast<int>(rs[D3DRS_ALPHAREF] & 0xff);
        if (func == D3DCMP_GREATER ? lowest > reference : lowest >= reference)
            v[ProgramKey::ALPHA_FUNC] = 0;
    }

    const FixedFunctionProgram* program = last_program_;
    // Consecutive draws often use the same state, so the last key is compared before the program
    // cache is asked. A failed lookup leaves the remembered pair unchanged.
    if (!program || !(key == last_key_)) {
        program = programs_.Get(key);
        if (!program)
            return false;
        last_key_ = key;
        last_program_ = program;
    }
    glUseProgram(program->program);
    // Binds the textures of active stages at every draw. Texture uploads and WriteSurfacePixels
    // can therefore change the bindings without restoring them.
    for (uint32_t stage = 0; stage < stages; ++stage) {
        GlBaseTexture* texture = AsGlTexture(textures_[stage]);
        if (!texture)
            continue;
        glActiveTexture(GL_TEXTURE0 + stage);
        glBindTexture(texture->target_, texture->texture_);
    }
    glActiveTexture(GL_TEXTURE0);
    // Reads the stage count from last_key_ and changes the textures just bound, so it has to
    // follow both steps above. UploadUniforms needs the program in use and last_key_ as well.
    ApplySamplers();
    UploadUniforms(program);
    return true;
}

// Turns the stage's sampler states into texture parameters. In OpenGL these belong to the texture
// object, so the values last applied are remembered on the texture and sent again only when one of
// them differs.
void GlDevice::ApplySamplers()
{
    uint32_t stages = last_key_.values[ProgramKey::STAGE_COUNT];
    for (uint32_t stage = 0; stage < stages; ++stage) {
        GlBaseTexture* texture = AsGlTexture(textures_[stage]);
        if (!texture)
            continue;
        const DWORD* s = stage_states_[stage];
        GLint mag = s[D3DTSS_MAGFILTER] == D3DTEXF_POINT ? GL_NEAREST : GL_LINEAR;
        // OpenGL packs the minifying filter and the mipmap filter into one value, so the two
        // Direct3D states are combined. Linear minification with point mipmaps becomes
        // GL_LINEAR_MIPMAP_NEAREST; without a mipmap filter only the base level is used.
        bool min_linear = s[D3DTSS_MINFILTER] != D3DTEXF_POINT && s[D3DTSS_MINFILTER] != D3DTEXF_NONE;
        GLint min;
        switch (s[D3DTSS_MIPFILTER]) {
        case D3DTEXF_POINT: min = min_linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST; break;
        case D3DTEXF_LINEAR:
        case D3DTEXF_ANISOTROPIC: min = min_linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR; break;
        default: min = min_linear ? GL_LINEAR : GL_NEAREST; break;
        }
        GLint wrap_s = AddressMode(s[D3DTSS_ADDRESSU]), wrap_t = AddressMode(s[D3DTSS_ADDRESSV]);
        GLint wrap_r = AddressMode(s[D3DTSS_ADDRESSW]);
        // The most detailed level is limited to the last one the texture has: asking for 5 in a
        // texture of 4 levels gives 3. A base level past the end would make the texture
        // incomplete.
        GLint base = static_cast<GLint>(std::min<DWORD>(s[D3DTSS_MAXMIPLEVEL], texture->levels_ - 1));
        float bias = FloatFromBits(s[D3DTSS_MIPMAPLODBIAS]);
        // A NaN would also compare unequal to the remembered value at every draw and send the
        // parameters each time.
        if (!std::isfinite(bias))
            bias = 0.0f;
        DWORD border = s[D3DTSS_BORDERCOLOR];
        bool changed = mag != texture->applied_mag_ || min != texture->applied_min_ ||
                       wrap_s != texture->applied_wrap_s_ || wrap_t != texture->applied_wrap_t_ ||
                       wrap_r != texture->applied_wrap_r_ || base != texture->applied_base_level_ ||
                       bias != texture->applied_bias_ || border != texture->applied_border_;
        if (!changed)
            continue;
        glActiveTexture(GL_TEXTURE0 + stage);
        GLenum target = texture->target_;
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, mag);
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, min);
        glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap_s);
        glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap_t);
        glTexParameteri(target, GL_TEXTURE_WRAP_R, wrap_r);
        glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, base);
        glTexParameterf(target, GL_TEXTURE_LOD_BIAS, bias);
        float border_color[4];
        ColorToFloats(border, border_color);
        glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, border_color);
        Count(8);
        texture->applied_mag_ = mag;
        texture->applied_min_ = min;
        texture->applied_wrap_s_ = wrap_s;
        texture->applied_wrap_t_ = wrap_t;
        texture->applied_wrap_r_ = wrap_r;
        texture->applied_base_level_ = base;
        texture->applied_bias_ = bias;
        texture->applied_border_ = border;
    }
    glActiveTexture(GL_TEXTURE0);
}

// Fills the uniforms of the program in use. They are sent at every draw without comparing.
// Locations a program lacks are -1, which OpenGL ignores, so programs need not have every uniform.
void GlDevice::UploadUniforms(const FixedFunctionProgram* p)
{
    const DWORD* rs = render_states_;
    D3DMATRIX world_view = Multiply(world_, view_);
    // Sent without transposing: OpenGL reads the rows as columns, which turns a matrix for row
    // vectors into the equivalent one for column vectors.
    glUniformMatrix4fv(p->world_view, 1, GL_FALSE, &world_view._11);
    glUniformMatrix4fv(p->projection, 1, GL_FALSE, &projection_._11);
    float normal[9];
    // Normals need the inverse transpose to stay perpendicular under uneven scaling. The inverse
    // goes up with the transpose flag set, so the shader gets it as written here, and multiplying
    // a column normal by it equals the inverse transpose for row vectors.
    Inverse3(world_view, normal);
    glUniformMatrix3fv(p->normal_matrix, 1, GL_TRUE, normal);
    // Half a pixel in clip units, since the range of 2 spans the viewport: 1/640 for a width of
    // 640. Direct3D 8 has pixel centres on integers and OpenGL half-way between. The y part is
    // negative because clip space points up and the screen down.
    glUniform2f(p->pixel_offset, 1.0f / viewport_.Width, -1.0f / viewport_.Height);
    for (int stage = 0; stage < D3D_STAGE_COUNT; ++stage)
        if (p->texture_matrix[stage] >= 0)
            glUniformMatrix4fv(p->texture_matrix[stage], 1, GL_FALSE, &texture_transforms_[stage]._11);
    float color[4];
    ColorToFloats(rs[D3DRS_TEXTUREFACTOR], color);
    glUniform4fv(p->texture_factor, 1, color);
    ColorToFloats(rs[D3DRS_FOGCOLOR], color);
    glUniform3fv(p->fog_color, 1, color);
    // The three distances are stored as float bits in DWORD states. The fourth component is
    // unused.
    glUniform4f(p->fog_params, FloatFromBits(rs[D3DRS_FOGSTART]), FloatFromBits(rs[D3DRS_FOGEND]),
                FloatFromBits(rs[D3DRS_FOGDENSITY]), 0.0f);
    // Sent on the 0 to 255 scale, the same one used for the bound in PrepareDraw.
    glUniform1f(p->alpha_reference, static_cast<float>(rs[D3DRS_ALPHAREF] & 0xff));
    glUniform1i(p->local_viewer, rs[D3DRS_LOCALVIEWER] ? 1 : 0);
    // Everything below concerns lighting, and a program built without it has no use for these
    // values.
    if (!last_key_.values[ProgramKey::LIGHTING])
        return;
    glUniform4fv(p->material_diffuse, 1, &material_.Diffuse.r);
    glUniform4fv(p->material_ambient, 1, &material_.Ambient.r);
    glUniform4fv(p->material_specular, 1, &material_.Specular.r);
    glUniform4fv(p->material_emissive, 1, &material_.Emissive.r);
    glUniform1f(p->material_power, material_.Power);
    ColorToFloats(rs[D3DRS_AMBIENT], color);
    glUniform4fv(p->global_ambient, 1, color);
    // Packed arrays for eight lights, with four floats per colour and three per vector. They start
    // at zero, so unused slots hold defined values when all eight are sent.
    GLint types[8] = {};
    float diffuse[32] = {}, specular[32] = {}, ambient[32] = {}, position[24] = {}, direction[24] = {};
    float range[8] = {}, attenuation[24] = {}, spot[24] = {};
    int count = 0;
    for (const LightSlot& slot : lights_) {
        // Same choice and order as the light count in the key: the first eight enabled slots,
        // packed together. With lights 2 and 7 enabled, they become entries 0 and 1.
        if (!slot.enabled || count >= 8)
            continue;
        const D3DLIGHT8& l = slot.light;
        types[count] = static_cast<GLint>(l.Type);
        std::memcpy(diffuse + 4 * count, &l.Diffuse, 16);
        std::memcpy(specular + 4 * count, &l.Specular, 16);
        std::memcpy(ambient + 4 * count, &l.Ambient, 16);
        // Lights are given in world space and lit in camera space.
        const D3DMATRIX& m = view_;
        const D3DVECTOR& pw = l.Position;
        position[3 * count + 0] = pw.x * m._11 + pw.y * m._21 + pw.z * m._31 + m._41;
        position[3 * count + 1] = pw.x * m._12 + pw.y * m._22 + pw.z * m._32 + m._42;
        position[3 * count + 2] = pw.x * m._13 + pw.y * m._23 + pw.z * m._33 + m._43;
        const D3DVECTOR& dw = l.Direction;
        // A direction is only rotated by the view matrix. The translation in its fourth row
        // applies to positions and is left out here. The vector is not normalized.
        direction[3 * count + 0] = dw.x * m._11 + dw.y * m._21 + dw.z * m._31;
        direction[3 * count + 1] = dw.x * m._12 + dw.y * m._22 + dw.z * m._32;
        direction[3 * count + 2] = dw.x * m._13 + dw.y * m._23 + dw.z * m._33;
        range[count] = l.Range;
        attenuation[3 * count + 0] = l.Attenuation0;
        attenuation[3 * count + 1] = l.Attenuation1;
        attenuation[3 * count + 2] = l.Attenuation2;
        spot[3 * count + 0] = l.Falloff;
        // Direct3D gives the full angles of the inner and outer cone, while the cosine is measured
        // from the axis, so both are halved. An outer angle of 90 degrees gives cos 45, about
        // 0.707.
        spot[3 * count + 1] = std::cos(l.Theta * 0.5f);
        spot[3 * count + 2] = std::cos(l.Phi * 0.5f);
        ++count;
    }
    glUniform1iv(p->light_type, 8, types);
    glUniform4fv(p->light_diffuse, 8, diffuse);
    glUniform4fv(p->light_specular, 8, specular);
    glUniform4fv(p->light_ambient, 8, ambient);
    glUniform3fv(p->light_position, 8, position);
    glUniform3fv(p->light_direction, 8, direction);
    glUniform1fv(p->light_range, 8, range);
    glUniform3fv(p->light_attenuation, 8, attenuation);
    glUniform3fv(p->light_spot, 8, spot);
}

// Describes the vertex layout to OpenGL: slot 0 is position, 1 normal, 2 diffuse, 3 specular and 4
// to 11 the texture sets. The buffer must already be bound to GL_ARRAY_BUFFER, as the base is a
// byte offset into it and not a memory address. Field order is fixed by the Direct3D vertex
// format.
void GlDevice::BindAttributes(DWORD fvf, UINT stride, const BYTE* base)
{
    size_t offset = 0;
    bool rhw = (fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW;
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, rhw ? 4 : 3, GL_FLOAT, GL_FALSE, stride, base + offset);
    offset += rhw ? 16 : 12;
    if (fvf & D3DFVF_NORMAL) {
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, base + offset);
        offset += 12;
    } else {
        // Slots stay enabled from one draw to the next, so a field missing from this format has to
        // be disabled. Otherwise OpenGL would go on reading with the pointer of an earlier draw.
        glDisableVertexAttribArray(1);
    }
    if (fvf & D3DFVF_DIFFUSE) {
        glEnableVertexAttribArray(2);
        // The colour is 0xAARRGGBB, which lies in memory as blue, green, red, alpha. GL_BGRA puts
        // the channels in order, and normalizing maps 255 to 1.0.
        glVertexAttribPointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, base + offset);
        offset += 4;
    } else {
        glDisableVertexAttribArray(2);
    }
    if (fvf & D3DFVF_SPECULAR) {
        glEnableVertexAttribArray(3);
        glVertexAttribPointer(3, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, base + offset);
        offset += 4;
    } else {
        glDisableVertexAttribArray(3);
    }
    UINT sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    for (UINT set = 0; set < 8; ++set) {
        if (set < sets) {
            glEnableVertexAttribArray(4 + set);
            glVertexAttribPointer(4 + set, 2, GL_FLOAT, GL_FALSE, stride, base + offset);
            offset += 8;
        } else {
            glDisableVertexAttribArray(4 + set);
        }
    }
}

// Turns pre-transformed screen vertices back into clip coordinates, so OpenGL's own divide and
// viewport step return them to the same place. It works on a copy; the rest of each vertex is
// unchanged. The result points into a buffer the next call reuses. Stride must be at least 16,
// which Draw checks.
const BYTE* GlDevice::ToClipSpace(const BYTE* vertices, UINT first, UINT count, UINT stride)
{
    clip_vertices_.resize(static_cast<size_t>(count) * stride);
    std::memcpy(clip_vertices_.data(), vertices + static_cast<size_t>(first) * stride, clip_vertices_.size());
    const float vx = static_cast<float>(viewport_.X), vy = static_cast<float>(viewport_.Y);
    const float vw = static_cast<float>(viewport_.Width), vh = static_cast<float>(viewport_.Height);
    const float depth = viewport_.MaxZ - viewport_.MinZ;
    for (UINT i = 0; i < count; ++i) {
        float* p = reinterpret_cast<float*>(clip_vertices_.data() + static_cast<size_t>(i) * stride);
        float in[4];
        std::memcpy(in, p, sizeof(in));
        // The fourth component is the reciprocal of w. Zero or a non-finite value would spoil the
        // division, so w is then 1.
        float w = (in[3] != 0.0f && std::isfinite(in[3])) ? 1.0f / in[3] : 1.0f;
        // Pixel centres lie on integers here and half-way in OpenGL.
        float nx = 2.0f * (in[0] + 0.5f - vx) / vw - 1.0f;
        float ny = 1.0f - 2.0f * (in[1] + 0.5f - vy) / vh;
        // Takes the viewport's depth range out, because glDepthRange puts it in again. With a
        // range of 0 to 0.5, a depth of 0.25 becomes 0.5 here and 0.25 in the depth buffer. An
        // empty range gives 0, which lands on MinZ.
        float nz = depth > 0.0f ? (in[2] - viewport_.MinZ) / depth : 0.0f;
        // Multiplying by w cancels the divide that follows but leaves w in place, so texture
        // coordinates are still interpolated with perspective.
        float out[4] = {nx * w, ny * w, nz * w, w};
        std::memcpy(p, out, sizeof(out));
    }
    return clip_vertices_.data();
}

namespace {

// Geometry from memory into the bound stream buffer. The store only grows:
// a new one costs the driver an allocation, cleared, every draw.
void Stream(GLenum target, size_t& capacity, size_t bytes, const void* data)
{
    if (bytes > capacity) {
        // At least doubles, so slowly growing draws do not reallocate each time: a store of 1000
        // bytes asked for 1200 becomes 2000. The capacity passed in must belong to the buffer
        // bound to the target.
        capacity = std::max(bytes, 2 * capacity);
        glBufferData(target, static_cast<GLsizeiptr>(capacity), nullptr, GL_STREAM_DRAW);
    }
    glBufferSubData(target, 0, static_cast<GLsizeiptr>(bytes), data);
}

}  // namespace

// Common end of the four draw calls. Vertices come either from memory (vertices not null) or from
// an OpenGL buffer, and indices likewise. Pre-transformed vertices must come from memory, because
// ToClipSpace has to read them. Callers have checked the ranges against their buffers; here type,
// stride and target are checked.
HRESULT GlDevice::Draw(D3DPRIMITIVETYPE type, UINT primitive_count, const BYTE* vertices, GLuint vertex_buffer,
                       UINT vertex_offset, UINT stride, UINT vertex_first, UINT vertex_count, const void* indices,
                       GLuint index_buffer, UINT index_offset, D3DFORMAT index_format, int base_vertex)
{
    if (type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN || stride == 0 || !render_target_)
        return D3DERR_INVALIDCALL;
    // Drawing nothing succeeds, and returns before a program is built or anything is counted.
    if (primitive_count == 0)
        return D3D_OK;
    UINT count = VertexCount(type, primitive_count);
    if (stride < VertexSize(fvf_))
        return D3DERR_INVALIDCALL;
    // The vertices this draw may use, for the alpha scan. Draws from an OpenGL buffer read the
    // buffer's memory copy instead.
    VertexSpan span = {vertices, vertex_first, vertex_count, stride, nullptr};
    if (stream_source_ && !vertices)
        span.memory = stream_source_->buffer_.memory_.data();
    // Naming the buffer allows scans to be remembered. The address is compared because
    // pre-transformed draws pass the buffer's own memory as vertices, while memory supplied by the
    // program has no write counter to check against.
    if (stream_source_ && span.memory == stream_source_->buffer_.memory_.data())
        span.buffer = stream_source_;
    bool rhw = false;
    if (!PrepareDraw(fvf_, rhw, span))
        return D3DERR_INVALIDCALL;
    ++statistics_.draw_calls;
    if (last_key_.values[ProgramKey::ALPHA_FUNC] && last_key_.values[ProgramKey::ALPHA_FUNC] != D3DCMP_ALWAYS)
        ++statistics_.alpha_tested_draws;
    bool indexed = indices || index_buffer;
    GLint first = 0;
    if (rhw || vertices) {
        // Geometry from memory (or pre-transformed) goes through the stream buffer.
        const BYTE* source = vertices;
        UINT from = vertex_first;
        if (rhw) {
            source = ToClipSpace(vertices, vertex_first, vertex_count, stride);
            // ToClipSpace copied just the needed range, so the copy starts at vertex 0.
            from = 0;
        }
        glBindBuffer(GL_ARRAY_BUFFER, stream_vertices_);
        size_t bytes = static_cast<size_t>(vertex_count) * stride;
        Stream(GL_ARRAY_BUFFER, stream_vertex_bytes_, bytes, source + static_cast<size_t>(from) * stride);
        BindAttributes(fvf_, stride, nullptr);
        // Only the range from vertex_first was uploaded, now at position 0, so indexes have to be
        // moved down. With base 100 and lowest index 10, vertex_first is 110 and the base becomes
        // -10: index 10 then fetches streamed vertex 0.
        base_vertex -= static_cast<int>(vertex_first);
        first = 0;
    } else {
        glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer);
        BindAttributes(fvf_, stride, reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(vertex_offset)));
        // Drawing from the buffer itself, the first vertex is passed to glDrawArrays. Indexed
        // draws do not use it, as their indexes and base vertex already count from the start of
        // the buffer.
        first = static_cast<GLint>(vertex_first);
    }
    GLenum mode = PrimitiveMode(type);
    if (!indexed) {
        glDrawArrays(mode, first, count);
    } else {
        UINT index_size = index_format == D3DFMT_INDEX32 ? 4 : 2;
        GLenum index_type = index_size == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
        const void* offset = reinterpret_cast<const void*>(static_cast<uintptr_t>(index_offset));
        if (indices) {
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, stream_indices_);
            Stream(GL_ELEMENT_ARRAY_BUFFER, stream_index_bytes_, static_cast<size_t>(count) * index_size, indices);
            // Streamed indexes start at the beginning of their buffer. For a program's index
            // buffer, the offset is in bytes and not in indexes.
            offset = nullptr;
        } else {
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer);
        }
        glDrawElementsBaseVertex(mode, count, index_type, offset, base_vertex);
    }
    queued_primitives_ += primitive_count;
    // Once enough primitives have gathered, the driver is told to start on them instead of waiting
    // for the end of the frame. The number of such flushes is limited until Present or
    // SetRenderTarget resets both counters.
    if (queued_primitives_ >= kFlushPrimitives && early_flushes_ < kEarlyFlushes) {
        glFlush();
        queued_primitives_ = 0;
        ++early_flushes_;
        ++statistics_.early_flushes;
    }
    return D3D_OK;
}

// Draws from the bound vertex buffer after checking that it holds the whole range. The vertex
// format and stride are those set earlier, and Draw checks that they fit together.
HRESULT GlDevice::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start_vertex, UINT primitive_count)
{
    if (!stream_source_)
        return D3DERR_INVALIDCALL;
    UINT count = VertexCount(type, primitive_count);
    // Added and multiplied as size_t, so on a 64-bit build a large start vertex cannot wrap around
    // and slip past the check.
    size_t needed = (static_cast<size_t>(start_vertex) + count) * stream_stride_;
    if (needed > stream_source_->buffer_.memory_.size())
        return D3DERR_INVALIDCALL;
    bool rhw = (fvf_ & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW;
    // Pre-transformed vertices are handed over as memory, to be converted and streamed. Others are
    // drawn straight from the OpenGL buffer without copying.
    if (rhw)
        return Draw(type, primitive_count, stream_source_->buffer_.memory_.data(), 0, 0, stream_stride_,
                    start_vertex, count, nullptr, 0, 0, D3DFMT_INDEX16, 0);
    return Draw(type, primitive_count, nullptr, stream_source_->buffer_.buffer_, 0, stream_stride_, start_vertex,
                count, nullptr, 0, 0, D3DFMT_INDEX16, 0);
}

// min_index and vertex_count state which vertices the indexes may reach. That range and the index
// range are checked against their buffers, but the index values themselves are not read.
HRESULT GlDevice::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT min_index, UINT vertex_count, UINT start_index,
                                       UINT primitive_count)
{
    if (!stream_source_ || !index_source_)
        return D3DERR_INVALIDCALL;
    UINT count = VertexCount(type, primitive_count);
    UINT index_size = index_source_->format_ == D3DFMT_INDEX32 ? 4 : 2;
    if ((static_cast<size_t>(start_index) + count) * index_size > index_source_->buffer_.memory_.size())
        return D3DERR_INVALIDCALL;
    // The range is counted from the base vertex: base 100 with lowest index 10 starts at vertex
    // 110.
    UINT first = base_vertex_index_ + min_index;
    if ((static_cast<size_t>(first) + vertex_count) * stream_stride_ > stream_source_->buffer_.memory_.size())
        return D3DERR_INVALIDCALL;
    bool rhw = (fvf_ & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW;
    if (rhw)
        return Draw(type, primitive_count, stream_source_->buffer_.memory_.data(), 0, 0, stream_stride_, first,
                    vertex_count, nullptr, index_source_->buffer_.buffer_, start_index * index_size,
                    index_source_->format_, static_cast<int>(base_vertex_index_));
    return Draw(type, primitive_count, nullptr, stream_source_->buffer_.buffer_, 0, stream_stride_, first,
                vertex_count, nullptr, index_source_->buffer_.buffer_, start_index * index_size,
                index_source_->format_, static_cast<int>(base_vertex_index_));
}

// Draws from the caller's memory, which is copied into the stream buffer before returning, so the
// caller may reuse it at once. The bound vertex buffer is neither used nor changed.
HRESULT GlDevice::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitive_count, const void* vertices, UINT stride)
{
    if (!vertices)
        return D3DERR_INVALIDCALL;
    UINT count = VertexCount(type, primitive_count);
    return Draw(type, primitive_count, static_cast<const BYTE*>(vertices), 0, 0, stride, 0, count, nullptr, 0, 0,
                D3DFMT_INDEX16, 0);
}

// Both vertices and indexes come from the caller's memory. The vertex pointer refers to vertex 0,
// and only the range starting at min_index is uploaded. The base vertex index from SetIndices does
// not apply.
HRESULT GlDevice::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT min_index, UINT vertex_count,
                                         UINT primitive_count, const void* indices, D3DFORMAT index_format,
                                         const void* vertices, UINT stride)
{
    if (!vertices || !indices || (index_format != D3DFMT_INDEX16 && index_format != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    return Draw(type, primitive_count, static_cast<const BYTE*>(vertices), 0, 0, stride, min_index, vertex_count,
                indices, 0, 0, index_format, 0);
}

// Reads a whole surface into memory through the separate read framebuffer, so the drawing
// framebuffer keeps its attachments. Rows arrive top first, matching Direct3D memory, with no
// flip. The call waits for pending drawing to finish.
void GlDevice::ReadSurfacePixels(GlSurface* surface, BYTE* memory, int pitch)
{
    const FormatInfo& info = GetFormatInfo(surface->format_);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read_framebuffer_);
    if (surface->kind_ == SurfaceKind::Renderbuffer) {
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                  surface->renderbuffer_);
    } else {
        glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, surface->target_,
                               surface->container_->texture_, surface->level_);
    }
    // Rows are padded to four bytes, so the pitch need not be whole pixels (24 bits).
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // For 24-bit pixels, 5 across take 15 bytes and a pitch of 16, which is no whole number of
    // pixels. The width is then given and the 4-byte alignment supplies the padding. Otherwise the
    // pitch divides evenly and is passed as a pixel count.
    glPixelStorei(GL_PACK_ROW_LENGTH, pitch % info.bytes_per_pixel ? surface->width_ : pitch / info.bytes_per_pixel);
    glReadPixels(0, 0, surface->width_, surface->height_, info.format, info.type, memory);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // The fourth byte of a format without alpha could hold anything OpenGL returns, so it is set
    // to 255 and reads as opaque.
    if (info.alpha_is_one && info.bytes_per_pixel == 4) {
        for (UINT y = 0; y < surface->height_; ++y)
            for (UINT x = 0; x < surface->width_; ++x)
                memory[y * pitch + x * 4 + 3] = 0xff;
    }
    // Binds both the read and draw points back to the drawing framebuffer, which the other methods
    // expect to find bound.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
}

// Replaces the full contents of a renderbuffer from memory; other kinds of surface are left alone.
// CopyRects uses it after changing the memory copy, with the same pitch rules as
// ReadSurfacePixels.
void GlDevice::WriteSurfacePixels(GlSurface* surface, const BYTE* memory, int pitch)
{
    if (surface->kind_ != SurfaceKind::Renderbuffer)
        return;
    // Through a texture: blitting is the only way into a renderbuffer.
    const FormatInfo& info = GetFormatInfo(surface->format_);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, pitch % info.bytes_per_pixel ? surface->width_ : pitch / info.bytes_per_pixel);
    glTexImage2D(GL_TEXTURE_2D, 0, info.internal_format, surface->width_, surface->height_, 0, info.format,
                 info.type, memory);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    GLuint draw = 0;
    glGenFramebuffers(1, &draw);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read_framebuffer_);
    // The read framebuffer may still hold an attachment from Present or an earlier read, so its
    // colour point is set again for this use.
    glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw);
    glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, surface->renderbuffer_);
    // Blits obey the scissor box, which usually follows the viewport and would cut the copy short.
    // The box itself is unchanged, so enabling the test again is enough.
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(0, 0, surface->width_, surface->height_, 0, 0, surface->width_, surface->height_,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glEnable(GL_SCISSOR_TEST);
    // Rebinding comes before the deletions, so the temporary framebuffer is no longer bound when
    // it goes. Texture unit bindings are not restored, as the next draw sets them.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glDeleteFramebuffers(1, &draw);
    glDeleteTextures(1, &texture);
}

// Clears the target pointers that match without calling Release on them. With no render target
// left, Draw and Clear return an error until a new one is set.
void GlDevice::ForgetSurface(GlSurface* surface)
{
    if (render_target_ == surface)
        render_target_ = nullptr;
    if (depth_stencil_ == surface)
        depth_stencil_ = nullptr;
}

void GlDevice::RestoreTextureBinding()
{
    // Textures are bound again at every draw.
}

// Returns a copy, so later calls do not change it. A null device gives an empty result; any other
// pointer is taken to be a device of this implementation.
D3D8Statistics D3D8GetStatistics(IDirect3DDevice8* device)
{
    if (!device)
        return D3D8Statistics{};
    GlDevice* gl = static_cast<GlDevice*>(device);
    D3D8Statistics statistics = gl->statistics_;
    // The number of programs is asked for at this moment, while the other counters are kept up to
    // date as calls come in.
    statistics.programs_built = gl->ProgramsBuilt();
    return statistics;
}

// Switches the small scissor box on or off for the draws and clears that follow. Programs are
// still chosen and textures still bound as for visible drawing. It stays in force until it is
// switched off.
void D3D8DrawOutOfSight(IDirect3DDevice8* device, bool on)
{
    if (!device)
        return;
    static_cast<GlDevice*>(device)->DrawOutOfSight(on);
}
