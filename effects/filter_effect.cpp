/*
 * Draws full-screen effects by rendering the layers into an off-screen target and drawing that to
 * the screen in altered form. Command switches effects on with a start time and a duration, from
 * which the drawing methods work out the progress. In a frame, PreRender pushes the main target if
 * an effect needs it, BeginLayer and EndLayer handle crossfade and motion blur, and PostRender
 * runs the final pass and lays the fades on top. mainPushed_ and crossfadePushed_ record what is
 * on the render target stack, so that each push is matched by a pop.
 */
#include "effects/filter_effect.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "effects/effect_words.h"
#include "effects/vertex_deformers.h"
#include "engine/base/engine_time.h"
#include "engine/base/error_box.h"
#include "engine/display/display.h"
#include "engine/render/render_item.h"
#include "engine/render/resource_manager.h"
#include "engine/render/shader_manager.h"
#include "engine/render/zoom_blur.h"
#include "scene/scene.h"

namespace {

// Has to be a power of two: Load takes the number of blur levels from its trailing zero bits, 9 +
// 1 = 10 for 512, and halves the size down to 1.
constexpr int kTargetSize = 512;
// Four vertices a row make at most 4092, so the indices fit in a WORD.
constexpr int kMaxNoiseRows = 1023;
// GridPass also writes these sizes as literals (15, 11, 16, 14 and 10), which have to change along
// with them.
constexpr int kGridColumns = 16;
constexpr int kGridRows = 12;
// The zoom blur's fifth pass samples [5 step, 1 - 5 step]: the step stays below 0.1.
constexpr float kMaxRadialStep = 0.099f;
// Tells Direct3D the layout of ScreenVertex, whose fields must keep this order and size. With
// XYZRHW the positions are already in pixels and no transform is applied.
constexpr DWORD kScreenFormat = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

enum { kGridLens, kGridWobble, kGridUnderwater };

const HelpEntry kLoadHelp[] = {
    {"RENDERTARGET", "enables post fx"},
    {"NORENDERTARGET", "disables post fx"},
};

// Text for display only: Command compares its own keywords and does not read this table.
const HelpEntry kCommandHelp[] = {
    {"FADEIN time r g b", "Fade in to specified color. r,g,b go from 0.0 to 1.0. Time in seconds"},
    {"FADEOUT time r g b", "Fade out to specified color. r,g,b go from 0.0 to 1.0. Time in seconds"},
    {"FADEIN2 time r g b", "Secondary fade in to specified color. r,g,b go from 0.0 to 1.0. Time in seconds"},
    {"FADEOUT2 time r g b", "Secondary fade out to specified color. r,g,b go from 0.0 to 1.0. Time in seconds"},
    {"FADEIN time r g b limit", "Fade in to specified color. r,g,b go from 0.0 to 1.0. Time in seconds"},
    {"FADEOUT time r g b limit", "Fade out to specified color. r,g,b go from 0.0 to 1.0. Time in seconds"},
    {"FADEIN2 time r g b limit", "Secondary fade in to specified color. r,g,b go from 0.0 to 1.0. Time in seconds"},
    {"FADEOUT2 time r g b limit", "Secondary fade out to specified color. r,g,b go from 0.0 to 1.0. Time in seconds"},
    {"BACKGROUND r g b", "Background color. r,g,b go from 0.0 to 1.0"},
    {"NOISE time", "noise postfx for time duration (seconds). requires BYPASS ON"},
    {"LENS FADEIN time strengh frequency", "lens effect, fades in time seconds"},
    {"LENS OFF", "turns off lens effect strengh frequency"},
    {"BLUR FADEIN time strength", "fade in blur all frame with strength (0.0 to 1.0)."},
    {"BLUR FADEOUT time strength", "fade out blur all frame with strength (0.0 to 1.0)."},
    {"RADIALBLUR FADEIN time scale x y", ""},
    {"RADIALBLUR FADEOUT time scale x y", ""},
    {"COMPONENT time", "fade de componentes en tiempo time. 0.0 para que se kede al maximo"},
    {"COMPONENT OFF", "quita el desplazamiento"},
    {"COMPONENT RED amplitude frequency offset", ""},
    {"COMPONENT GREEN amplitude frequency offset", ""},
    {"COMPONENT BLUE amplitude frequency offset", ""},
    {"UNDERWATER FADEIN time frequency amplitude", "underwater effect. Requires BYPASS ON"},
    {"UNDERWATER FADEOUT time frequency amplitude", "underwater effect. Requires BYPASS ON"},
    {"MOTIONBLUR FADEIN time factor iStartLayer iEndLayer",
     "Does motion blur fade in on selected layers\r\nfactor: [0..1] \r\niStartLayer-iEndLayer: range of layers "
     "affected by blur.\r\nRequires FXFILTER COMMAND BYPYASS ON"},
    {"MOTIONBLUROFF", "turns off motion blur"},
    {"CROSSFADE time startgrade endgrade startlayer endlayer",
     "crossfade between previous render and the layer range selected in selected time\r\nRequires FXFILTER "
     "COMMAND BYPYASS ON"},
    {"CROSSFADEOFF", "turns off crossfade"},
    {"CLEARON", "turns on clearing"},
    {"CLEAROFF", "turns off clearing"},
    {"SHADER ENVIROMENT NOISE FADEIN FADETIME SCALEX SCALEY SCALEZ SPACEFREQUENCY TIMEFREQUENCY", "noise shader"},
};

struct ScreenVertex
{
    float x, y, z, rhw;
    DWORD colour;
    float u, v;
};

// Two triangles that share the diagonal from corner 0 to corner 2, with the corners numbered as
// Quad fills them.
const WORD kQuadIndices[6] = {0, 2, 1, 0, 3, 2};

// The blur chain: 512, 256, ..., 1 pixels square.
int s_blurCount = 0;
// Allocated by Load with s_blurCount entries; an entry of -1 is a level that could not be made.
int* s_blurIds = nullptr;

// Frees the id array when the program ends. The textures behind the ids are released by
// ReleaseTargets, not here.
struct BlurChainRelease
{
    ~BlurChainRelease()
    {
        std::free(s_blurIds);
        s_blurIds = nullptr;
        s_blurCount = 0;
    }
} s_blurChainRelease;

FilterEffect* s_instance = nullptr;

// Fixed per-frame storage: nothing is allocated while drawing.
ScreenVertex s_noiseVertices[4 * kMaxNoiseRows];
WORD s_noiseIndices[6 * kMaxNoiseRows];
Vertex s_grid[kGridColumns * kGridRows];
// 15 by 11 cells of two triangles: 990 indices.
WORD s_gridIndices[6 * (kGridColumns - 1) * (kGridRows - 1)];

// A NaN fails both comparisons and comes out as 0, so Byte only ever converts a value from 0 to
// 255.
float Clamp01(float v)
{
    return v > 1.0f ? 1.0f : (v > 0.0f ? v : 0.0f);
}

uint32_t Byte(float v)
{
    // The fraction is cut off, not rounded: 0.5 gives 127.
    return static_cast<uint32_t>(Clamp01(v) * 255.0f);
}

// 1 / (1 + e^(-3 (x - 0.15))): how the noise and underwater come and go.
float Logistic(float x)
{
    // The callers pass seconds since the start, not a fraction: the result is about 0.39 at 0, 0.5
    // at 0.15 and 0.93 at 1 second.
    return 1.0f / (1.0f + std::exp(-3.0f * (x - 0.15f)));
}

// How far a timed effect has come: 0 to 1, and whether it is done (a
// duration of zero or less is done at once).
float Progress(float t, float start, float duration, bool* done)
{
    *done = !(duration > 0.0f) || t >= start + duration;
    if (*done)
        return 1.0f;
    // Before the start the quotient is negative and the clamp holds it at 0. With start 10 and
    // duration 4, t = 11 gives 0.25.
    return Clamp01((t - start) / duration);
}

bool ModeHasStencil()
{
    DisplayMode* mode = Display::GetCurrentMode();
    return mode && (mode->flags & DISPLAYMODE_STENCIL);
}

DWORD WithStencil(DWORD flags)
{
    // Direct3D rejects a Clear that names the stencil when the depth buffer has none, so the flag
    // is added only for a mode that has one.
    return ModeHasStencil() ? flags | D3DCLEAR_STENCIL : flags;
}

// The corners run clockwise from the top left, with the texture stretched once across. In Direct3D
// 8 pixel centres lie on whole coordinates, so a caller that wants texels to meet pixels exactly
// passes corners shifted by -0.5.
void Quad(ScreenVertex q[4], float x0, float y0, float x1, float y1, DWORD colour)
{
    q[0] = {x0, y0, 0.0f, 1.0f, colour, 0.0f, 0.0f};
    q[1] = {x1, y0, 0.0f, 1.0f, colour, 1.0f, 0.0f};
    q[2] = {x1, y1, 0.0f, 1.0f, colour, 1.0f, 1.0f};
    q[3] = {x0, y1, 0.0f, 1.0f, colour, 0.0f, 1.0f};
}

void DrawQuad(IDirect3DDevice8* device, const ScreenVertex q[4])
{
    device->SetVertexShader(kScreenFormat);
    // The call reads the vertices before it returns, so q can live on the caller's stack. It also
    // leaves stream 0 and the index buffer unset, so code that draws from buffers has to bind them
    // again.
    device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, kQuadIndices, D3DFMT_INDEX16, q, sizeof(ScreenVertex));
}

void TextureStates(D3DTEXTUREADDRESS address, D3DTEXTUREFILTERTYPE mip)
{
    Display::SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    Display::SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    Display::SetTextureStageState(0, D3DTSS_MIPFILTER, mip);
    Display::SetTextureStageState(0, D3DTSS_ADDRESSU, address);
    Display::SetTextureStageState(0, D3DTSS_ADDRESSV, address);
    Display::SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    Display::SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
}

void TextureTimesDiffuse()
{
    Display::SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    Display::SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    Display::SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    Display::SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    Display::SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    Display::SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    Display::SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

// Texture colour, alpha from the texture factor.
void TextureWithFactorAlpha(DWORD factor)
{
    // The top byte of the factor is the alpha, which becomes the weight of the whole quad once
    // Blending is on.
    Display::SetRenderState(D3DRS_TEXTUREFACTOR, factor);
    Display::SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    Display::SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    Display::SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    Display::SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    Display::SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    Display::SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

void Blending(bool on)
{
    Display::SetRenderState(D3DRS_ALPHABLENDENABLE, on ? TRUE : FALSE);
    if (on) {
        // The result is source * alpha + target * (1 - alpha). Switching blending off leaves these
        // two factors as they were.
        Display::SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        Display::SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    }
}

void ScreenStates()
{
    Display::SetRenderState(D3DRS_LIGHTING, FALSE);
    Display::SetRenderState(D3DRS_FOGENABLE, FALSE);
    Display::SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // Quads must cover whatever the layers left in the depth buffer, so the depth test passes
    // everywhere.
    Display::SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    // 15 is red, green, blue and alpha together, which undoes a mask left by a single-channel
    // pass.
    Display::SetRenderState(D3DRS_COLORWRITEENABLE, 15);
}

IDirect3DTexture8* Texture(int id)
{
    return id == -1 ? nullptr : ResourceManager::GetTexture(id);
}

} // namespace

FilterEffect::FilterEffect() : Effect("FILTER", EffectKind::Filter)
{
    s_instance = this;
}

FilterEffect::~FilterEffect()
{
    // The pointer follows the instance built last, so the end of an older one must not clear it.
    if (s_instance == this)
        s_instance = nullptr;
}

FilterEffect* FilterEffect::Instance()
{
    return s_instance;
}

void FilterEffect::ResetState()
{
    noise_ = Timed();
    lens_ = Timed();
    blur_ = Timed();
    radial_ = Timed();
    underwater_ = Timed();
    wobble_ = transition_ = qualityBlur_ = false;
    channelsOn_ = false;
    // These are cleared because COMPONENT with a time switches the shifts on without setting them.
    // The strengths of the other effects can stay, since the command that starts an effect sets
    // them again.
    for (int c = 0; c < 3; ++c)
        channelAmplitude_[c] = channelFrequency_[c] = channelOffset_[c] = 0.0f;
    fades_[0].in = fades_[0].out = false;
    fades_[1].in = fades_[1].out = false;
    motion_.on = false;
    crossfade_.on = false;
    renderThrough_ = false;
    clearOff_ = false;
    background_ = 0;
}

void FilterEffect::ReleaseTargets()
{
    for (int* id : {&mainTarget_, &depthSurface_, &zoomTargets_[0], &zoomTargets_[1], &motionTargets_[0],
                    &motionTargets_[1], &crossfadeTarget_}) {
        // -1 marks an absent target, so a second call releases nothing.
        if (*id != -1)
            ResourceManager::ReleaseTexture(*id);
        *id = -1;
    }
    for (int j = 0; j < s_blurCount; ++j)
        if (s_blurIds[j] != -1)
            ResourceManager::ReleaseTexture(s_blurIds[j]);
    std::free(s_blurIds);
    s_blurIds = nullptr;
    s_blurCount = 0;
}

int FilterEffect::Load(const char* text)
{
    Unload();
    ResetState();
    EffectWords words(text);
    const char* first = words.Next();
    // Any other text, an empty one included, loads without targets. mainTarget_ then stays -1, and
    // PreRender leaves the layers on the screen.
    if (!first || std::strcmp(first, "RENDERTARGET") != 0) {
        loaded_ = true;
        return 0;
    }
    auto texture = [] {
        return ResourceManager::CreateRenderTexture(kTargetSize, kTargetSize, D3DFMT_X8R8G8B8, 1);
    };
    mainTarget_ = texture();
    depthSurface_ = ResourceManager::CreateDepthSurface(kTargetSize, kTargetSize, D3DFMT_X8R8G8B8);
    motionTargets_[0] = texture();
    motionTargets_[1] = texture();
    zoomTargets_[0] = texture();
    zoomTargets_[1] = texture();
    crossfadeTarget_ = texture();
    int count = __builtin_ctz(kTargetSize) + 1;
    // The array holds one id for each size from 512 down to 1. A failed allocation leaves
    // s_blurCount at 0, so the loops over the chain do nothing.
    s_blurIds = static_cast<int*>(std::malloc(sizeof(int) * count));
    bool failed = !s_blurIds;
    if (s_blurIds) {
        s_blurCount = count;
        for (int j = 0; j < count; ++j) {
            s_blurIds[j] = ResourceManager::CreateRenderTexture(kTargetSize >> j, kTargetSize >> j, D3DFMT_X8R8G8B8, 1);
            failed |= s_blurIds[j] == -1;
        }
    }
    for (int id : {mainTarget_, depthSurface_, motionTargets_[0], motionTargets_[1], zoomTargets_[0],
                   zoomTargets_[1], crossfadeTarget_})
        failed |= id == -1;
    // All creations are tried before this test. After a failure the targets that were made stay
    // held until the next Unload, which Load itself calls first.
    if (failed) {
        ErrorBox("Failed to initialize render to texture infrastructure. If your card supports this consider "
                 "updating your drivers");
        return -1;
    }
    loaded_ = true;
    return 0;
}

int FilterEffect::Unload()
{
    // The targets come off the stack before they are released, so none goes away while it is being
    // drawn to.
    if (crossfadePushed_ || mainPushed_)
        ResourceManager::PopAllRenderTargets();
    crossfadePushed_ = mainPushed_ = false;
    ReleaseTargets();
    ResetState();
    loaded_ = false;
    return 0;
}

int FilterEffect::Start(float)
{
    return 0;
}

int FilterEffect::Stop()
{
    return 0;
}

int FilterEffect::Reset()
{
    ResetState();
    // Pops without asking the flags, which are then cleared to match the emptied stack. The
    // targets themselves stay loaded.
    ResourceManager::PopAllRenderTargets();
    crossfadePushed_ = mainPushed_ = false;
    return 0;
}

void FilterEffect::KeepState()
{
    Effect::KeepState();
    // Only the FilterEffectState part of this object is copied. A field that commands or frames
    // change has to live in that struct for RestoreState to bring it back.
    kept_ = *this;
}

void FilterEffect::RestoreState()
{
    Effect::RestoreState();
    static_cast<FilterEffectState&>(*this) = kept_;
}

int FilterEffect::Render(float)
{
    return 0;
}

void FilterEffect::FadeCommand(Fade& fade, bool in, float t, EffectWords& words)
{
    // The order of these reads is the command's syntax. Missing numbers read as 1, so "FADEOUT 2"
    // fades to full white over two seconds.
    fade.duration = words.NextFloat();
    fade.r = Clamp01(words.NextFloat());
    fade.g = Clamp01(words.NextFloat());
    fade.b = Clamp01(words.NextFloat());
    fade.limit = Clamp01(words.NextFloat());
    fade.start = t;
    (in ? fade.in : fade.out) = true;
}

void FilterEffect::ShaderCommand(float t, EffectWords& words)
{
    const char* name = words.Next();
    Shader* shader = ShaderManager::FindShader(name);
    if (!shader) {
        // A box once: the same text is not shown again.
        if (name)
            ErrorBox("%s : Referenced shader doesn't exist", name);
        return;
    }
    const char* kind = words.Next();
    // Without a kind word the deformer is null, and the assignment at the end then takes the
    // shader's deformer away.
    VertexDeformer* deformer = kind ? VertexDeformers::Find(kind) : nullptr;
    if (kind && std::strcmp(kind, "NOISE") == 0) {
        const char* direction = words.Next();
        VertexDeformers::NoiseParameters p;
        p.fadeIn = direction && std::strcmp(direction, "FADEIN") == 0;
        p.fadeTime = words.NextFloat();
        p.scaleX = words.NextFloat();
        p.scaleY = words.NextFloat();
        p.scaleZ = words.NextFloat();
        p.spaceFrequency = words.NextFloat();
        p.timeFrequency = words.NextFloat();
        p.start = t;
        VertexDeformers::SetNoise(p);
    }
    shader->deformer = deformer;
}

int FilterEffect::Command(float t, const char* text)
{
    EffectWords words(text);
    const char* first = words.Next();
    if (!first)
        return 0;
    auto is = [first](const char* keyword) { return std::strcmp(first, keyword) == 0; };
    auto wordIs = [](const char* word, const char* keyword) { return word && std::strcmp(word, keyword) == 0; };
    if (is("BACKGROUND")) {
        float r = words.NextFloat(), g = words.NextFloat(), b = words.NextFloat();
        // Packed as 0xRRGGBB: "BACKGROUND 1 0.5 0" gives 0xFF7F00.
        background_ = Byte(r) << 16 | Byte(g) << 8 | Byte(b);
    } else if (is("FADEIN") || is("FADEOUT") || is("FADEIN2") || is("FADEOUT2")) {
        FadeCommand(fades_[first[std::strlen(first) - 1] == '2' ? 1 : 0], first[4] == 'I', t, words);
    } else if (is("BYPASS")) {
        // The value lasts until the next PreRender, which sets the flag from the effects that are
        // on.
        renderThrough_ = wordIs(words.Next(), "ON");
    } else if (is("NOISE")) {
        noise_.on = true;
        noise_.start = t;
        noise_.duration = words.NextFloat();
        noiseStrength_ = words.NextFloat();
    } else if (is("LENS")) {
        const char* word = words.Next();
        if (wordIs(word, "OFF")) {
            lens_.on = false;
        } else {
            lens_.on = true;
            lens_.fadeIn = wordIs(word, "FADEIN");
            lens_.start = t;
            lens_.duration = words.NextFloat();
            lensStrength_ = words.NextFloat();
            lensFrequency_ = words.NextFloat();
        }
    } else if (is("QUALITYBLUR")) {
        qualityBlur_ = wordIs(words.Next(), "ON");
    } else if (is("COMPONENT")) {
        const char* word = words.Next();
        // The word after COMPONENT decides the form: a colour sets that channel's shift without
        // starting anything, OFF stops all three, and anything else is read as the time and starts
        // them.
        int channel = wordIs(word, "RED") ? 0 : wordIs(word, "GREEN") ? 1 : wordIs(word, "BLUE") ? 2 : -1;
        if (channel >= 0) {
            channelAmplitude_[channel] = words.NextFloat();
            channelFrequency_[channel] = words.NextFloat();
            channelOffset_[channel] = words.NextFloat();
        } else if (wordIs(word, "OFF")) {
            channelsOn_ = false;
        } else {
            channelsOn_ = true;
            channelStart_ = t;
            // The time is the word already taken, so it is converted here; NextFloat would read
            // the one after it.
            channelFadeTime_ = word ? static_cast<float>(std::atof(word)) : 1.0f;
        }
    } else if (is("BLUR") || is("RADIALBLUR") || is("UNDERWATER")) {
        // The three commands begin alike, so the common part is filled through a reference, whose
        // address then tells which numbers follow. Any word but FADEIN, or none, means a fade out.
        Timed& timed = is("BLUR") ? blur_ : is("RADIALBLUR") ? radial_ : underwater_;
        timed.on = true;
        timed.fadeIn = wordIs(words.Next(), "FADEIN");
        timed.start = t;
        timed.duration = words.NextFloat();
        if (&timed == &blur_) {
            blurStrength_ = words.NextFloat();
        } else if (&timed == &radial_) {
            radialScale_ = words.NextFloat();
        } else {
            underwaterFrequency_ = words.NextFloat();
            underwaterAmplitude_ = words.NextFloat();
        }
    } else if (is("WOBBLE")) {
        wobble_ = true;
    } else if (is("TRANSITION")) {
        transition_ = true;
    } else if (is("SHADER")) {
        ShaderCommand(t, words);
    } else if (is("MOTIONBLUR")) {
        motion_.fadeIn = wordIs(words.Next(), "FADEIN");
        motion_.start = t;
        motion_.duration = words.NextFloat();
        // A factor of 0 would end with no new picture entering the trail, so the test below treats
        // it as off.
        motionFactor_ = Clamp01(words.NextFloat());
        words.NextInt();  // the start layer: the blur takes what is drawn up to the end layer
        motionEndLayer_ = words.NextInt();
        // The layer hooks run for layers 0 to 7 only.
        motion_.on = motionFactor_ != 0.0f && motionEndLayer_ >= 0 && motionEndLayer_ <= 7;
    } else if (is("MOTIONBLUROFF")) {
        motion_.on = false;
    } else if (is("CROSSFADE")) {
        crossfade_.start = t;
        crossfade_.duration = words.NextFloat();
        // Each grade is the opacity of the layer range, from 0 for hidden to 1 for fully covering
        // what lies under it.
        crossStartGrade_ = Clamp01(words.NextFloat());
        crossEndGrade_ = Clamp01(words.NextFloat());
        crossStartLayer_ = words.NextInt();
        crossEndLayer_ = words.NextInt();
        // A range the layer hooks never close would leave its target pushed.
        crossfade_.on = crossStartLayer_ >= 0 && crossEndLayer_ <= 7 && crossStartLayer_ <= crossEndLayer_;
    } else if (is("CROSSFADEOFF")) {
        crossfade_.on = false;
    } else if (is("CLEAROFF")) {
        clearOff_ = true;
    } else if (is("CLEARON")) {
        clearOff_ = false;
    }
    return 0;
}

// Motion blur and crossfade count although they run in the layer hooks, because they need the main
// target underneath. The two fades do not: DrawFade works on whatever target is current.
bool FilterEffect::AnyPostEffect() const
{
    return motion_.on || crossfade_.on || noise_.on || lens_.on || wobble_ || blur_.on || underwater_.on ||
           transition_ || qualityBlur_ || channelsOn_ || radial_.on;
}

int FilterEffect::PreRender(float)
{
    // Without targets (NORENDERTARGET, or none made) the layers go to the screen.
    if (!AnyPostEffect() || mainTarget_ == -1) {
        renderThrough_ = false;
        Viewport::Refresh();
        return 0;
    }
    renderThrough_ = true;
    ResourceManager::PushRenderTarget(mainTarget_, depthSurface_);
    mainPushed_ = true;
    // With clearOff_ the depth is still cleared but the colour stays, so the last picture in the
    // main target shows wherever nothing is drawn over it.
    if (IDirect3DDevice8* device = Display::GetDevice())
        device->Clear(0, nullptr, WithStencil(D3DCLEAR_ZBUFFER | (clearOff_ ? 0 : D3DCLEAR_TARGET)), background_,
                      1.0f, 0);
    Viewport::Refresh();
    return 0;
}

int FilterEffect::BeginLayer(int layer, float)
{
    // renderThrough_ has to be set because CrossfadePass later draws the range into the target
    // beneath. The pushed flag keeps a second call for the same layer from pushing again.
    if (!crossfade_.on || layer != crossStartLayer_ || !renderThrough_ || crossfadePushed_)
        return 0;
    // The range is drawn on its own, over the background colour. It shares the depth surface with
    // the main target, so the clear below also drops the depth of the earlier layers.
    ResourceManager::PushRenderTarget(crossfadeTarget_, depthSurface_);
    crossfadePushed_ = true;
    if (IDirect3DDevice8* device = Display::GetDevice())
        device->Clear(0, nullptr, WithStencil(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER), background_, 1.0f, 0);
    Viewport::Refresh();
    return 0;
}

int FilterEffect::EndLayer(int layer, float)
{
    // Motion blur goes first because CrossfadePass pops the target. When both end on the same
    // layer, the trail is made from the crossfade's picture and is then mixed in with it.
    if (motion_.on && layer == motionEndLayer_ && renderThrough_) {
        MotionBlurPass();
        Viewport::Refresh();
    }
    if (crossfade_.on && layer == crossEndLayer_ && crossfadePushed_) {
        bool done;
        float e = Progress(GetEngineTime(), crossfade_.start, crossfade_.duration, &done);
        // From 0.2 to 0.8 the grade is 0.5 at half time. Once the time is over e stays 1, so the
        // range keeps its end grade until the crossfade is turned off.
        CrossfadePass(crossStartGrade_ + e * (crossEndGrade_ - crossStartGrade_));
    }
    return 0;
}

void FilterEffect::CrossfadePass(float grade)
{
    // Popped before the device is looked at, so the stack is balanced even on the early return. It
    // also makes the crossfade target readable as a texture, since the drawing now goes to the
    // target beneath.
    ResourceManager::PopRenderTarget();
    crossfadePushed_ = false;
    IDirect3DDevice8* device = Display::GetDevice();
    if (!device)
        return;
    ScreenStates();
    TextureStates(D3DTADDRESS_CLAMP, D3DTEXF_NONE);
    // A grade of 0.25 becomes an alpha of 63, so the range covers about a quarter of what is under
    // it.
    TextureWithFactorAlpha(Byte(grade) << 24);
    Blending(true);
    // With the alpha test on, the pixels of a low grade could be rejected.
    Display::SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    Display::SetTexture(0, Texture(crossfadeTarget_));
    ScreenVertex q[4];
    // The size is that of the target beneath, not of the viewport.
    Quad(q, 0.0f, 0.0f, kTargetSize, kTargetSize, 0xFFFFFFFF);
    DrawQuad(device, q);
    Display::SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    Blending(false);
}

void FilterEffect::MotionBlurPass()
{
    IDirect3DDevice8* device = Display::GetDevice();
    if (!device)
        return;
    // The id of the target being drawn to is taken before the pushes below, since its picture is
    // what gets added to the trail.
    int current = -1;
    ResourceManager::GetRenderTarget(nullptr, nullptr, nullptr, nullptr, &current);
    ++motionPasses_;
    // The two targets swap roles on each pass: on pass 1 the old trail is in target 1 and the new
    // one goes to target 0, on pass 2 the other way round.
    int previous = motionTargets_[motionPasses_ % 2];
    int next = motionTargets_[(motionPasses_ + 1) % 2];
    float w = kTargetSize, h = kTargetSize;
    ScreenStates();
    TextureStates(D3DTADDRESS_CLAMP, D3DTEXF_NONE);
    ScreenVertex q[4];

    // The trail starts from the background in both targets: the copy below
    // leaves an edge of the target as it was.
    if (firstMotionPass_) {
        firstMotionPass_ = false;
        for (int target : {previous, next}) {
            ResourceManager::PushRenderTarget(target, depthSurface_);
            device->Clear(0, nullptr, D3DCLEAR_TARGET, background_, 1.0f, 0);
            ResourceManager::PopRenderTarget();
        }
    }
    // A texture cannot be read while it is the render target, so the old trail is first copied
    // whole into the other target.
    ResourceManager::PushRenderTarget(next, depthSurface_);
    TextureWithFactorAlpha(0xFFFFFFFF);
    Blending(false);
    Display::SetTexture(0, Texture(previous));
    Quad(q, 0.0f, 0.0f, w, h, 0xFFFFFFFF);
    DrawQuad(device, q);
    ResourceManager::PopRenderTarget();

    // The current picture is blended over that copy, giving weight * current + (1 - weight) * old
    // trail. A smaller weight therefore leaves a longer trail.
    ResourceManager::PushRenderTarget(next, depthSurface_);
    bool done;
    float e = Progress(GetEngineTime(), motion_.start, motion_.duration, &done);
    float weight;
    if (done) {
        // A finished fade in holds the factor. A finished fade out takes the current picture
        // alone, so switching the blur off after this frame causes no jump.
        weight = motion_.fadeIn ? motionFactor_ : 1.0f;
        if (!motion_.fadeIn)
            motion_.on = false;
    } else {
        // With a factor of 0.3, half way through either fade gives a weight of 0.65.
        weight = motion_.fadeIn ? 1.0f + e * (motionFactor_ - 1.0f) : motionFactor_ + e * (1.0f - motionFactor_);
    }
    TextureWithFactorAlpha(Byte(weight) << 24);
    Blending(true);
    Display::SetTexture(0, Texture(current));
    Quad(q, -0.5f, -0.5f, w - 0.5f, h - 0.5f, 0xFFFFFFFF);
    DrawQuad(device, q);
    ResourceManager::PopRenderTarget();

    Blending(false);
    TextureWithFactorAlpha(0xFFFFFFFF);
    // The new trail replaces the picture in the target that was current on entry. q still holds
    // the shifted corners from the blend above.
    Display::SetTexture(0, Texture(next));
    DrawQuad(device, q);
}

void FilterEffect::NoisePass(float strength)
{
    IDirect3DDevice8* device = Display::GetDevice();
    if (!device)
        return;
    float w = Viewport::GetWidth(), h = Viewport::GetHeight();
    // Capped to what the fixed vertex and index arrays can hold.
    int rows = std::min(static_cast<int>(h), kMaxNoiseRows);
    if (rows <= 0)
        return;
    for (int i = 0; i < rows; ++i) {
        // Each screen row is a strip one pixel high that reads its texture row shifted sideways.
        // Neighbouring rows use a different phase, so the picture tears. The offset is in texture
        // widths: with strength 0.1, row 0 is shifted by 0.1 * sin(1.75), about 0.098.
        float q = (i % 2 == 0) ? 1.0f : -1.0f;
        float o = strength * std::sin(1.75f * q + static_cast<float>(i));
        float v0 = i / h, v1 = (i + 1) / h;
        float y0 = i - 0.5f, y1 = i + 0.5f;
        ScreenVertex* v = &s_noiseVertices[4 * i];
        v[0] = {-0.5f, y0, 0.0f, 1.0f, 0xFFFFFFFF, o, v0};
        v[1] = {w - 0.5f, y0, 0.0f, 1.0f, 0xFFFFFFFF, o + 1.0f, v0};
        v[2] = {w - 0.5f, y1, 0.0f, 1.0f, 0xFFFFFFFF, o + 1.0f, v1};
        v[3] = {-0.5f, y1, 0.0f, 1.0f, 0xFFFFFFFF, o, v1};
        WORD* index = &s_noiseIndices[6 * i];
        // Each strip owns four vertices, so row i starts at 4 * i and shares none with its
        // neighbours.
        WORD b = static_cast<WORD>(4 * i);
        index[0] = b;
        index[1] = static_cast<WORD>(b + 2);
        index[2] = static_cast<WORD>(b + 1);
        index[3] = b;
        index[4] = static_cast<WORD>(b + 3);
        index[5] = static_cast<WORD>(b + 2);
    }
    ScreenStates();
    // Clamping repeats the edge column where a shifted strip reads beyond the picture.
    TextureStates(D3DTADDRESS_CLAMP, D3DTEXF_NONE);
    TextureTimesDiffuse();
    Blending(false);
    Display::SetTexture(0, Texture(mainTarget_));
    device->SetVertexShader(kScreenFormat);
    device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4 * rows, 2 * rows, s_noiseIndices, D3DFMT_INDEX16,
                                   s_noiseVertices, sizeof(ScreenVertex));
}

// Draws the main target on a mesh of 16 by 12 points, bending it through depth, texture
// coordinates or both, as kind says. amount and phase are ignored by the wobble, which takes its
// movement from T.
void FilterEffect::GridPass(int kind, float amount, float phase, float T)
{
    IDirect3DDevice8* device = Display::GetDevice();
    if (!device)
        return;
    // For the wobble the main target is popped here; for the other kinds the caller has done it.
    // Without a device the return above skips this, and the end of PostRender pops instead.
    if (kind == kGridWobble) {
        ResourceManager::PopRenderTarget();
        mainPushed_ = false;
    }
    float w = Viewport::GetWidth(), h = Viewport::GetHeight();
    // Swells between 0 and 1 with the time and scales both the depth and the texture movement of
    // the wobble.
    float s = (std::sin(T) + 1.0f) / 2.0f;
    for (int r = 0; r < kGridRows; ++r) {
        for (int c = 0; c < kGridColumns; ++c) {
            Vertex& v = s_grid[r * kGridColumns + c];
            // A depth of 1 leaves a point at its flat screen position; see the projection below.
            float u = c / 15.0f, tv = r / 11.0f, z = 1.0f;
            if (kind == kGridLens) {
                // Both run from -1 to 1 across the screen, so d is 0 at the centre and the bulge
                // ends where d reaches 1. With amount 0.5 the centre lies at depth 1.5.
                float dx = 2.0f * c / 15.0f - 1.0f, dy = 2.0f * r / 11.0f - 1.0f;
                float d = dx * dx + dy * dy;
                if (d < 1.0f)
                    z = 1.0f + amount * (1.0f - d);
            } else if (kind == kGridWobble) {
                z = 1.0f - (std::cos(T + 0.2f * r) * std::sin(T + 0.2f * c) + 1.0f) * 0.5f * s;
                u += 2.5f * s * std::sin(T + static_cast<float>(r * c));
                tv += 2.5f * s * std::cos(T + static_cast<float>(r * c));
            } else {
                // The outermost points keep their coordinates, so the water moves inside the
                // picture while its borders stay put.
                if (c >= 1 && c <= 14)
                    u += amount * std::sin(0.125f * r * c + phase);
                if (r >= 1 && r <= 10)
                    tv += amount * std::cos(0.2f * r * c + phase);
            }
            v = {c * w / 15.0f - 0.5f, r * h / 11.0f - 0.5f, z, 0.0f, 0.0f, 0.0f, 0xFFFFFFFF, u, tv};
        }
    }
    int n = 0;
    for (int r = 0; r < kGridRows - 1; ++r)
        for (int c = 0; c < kGridColumns - 1; ++c) {
            // a is the cell's top left point; a + 1 lies to its right and a + 16 one row below.
            WORD a = static_cast<WORD>(16 * r + c);
            WORD quad[6] = {a, static_cast<WORD>(a + 16), static_cast<WORD>(a + 1),
                            static_cast<WORD>(a + 1), static_cast<WORD>(a + 16), static_cast<WORD>(a + 17)};
            for (WORD i : quad)
                s_gridIndices[n++] = i;
        }
    const Matrix4 identity = Matrix4::Identity();
    // Maps pixels to the screen with w = z + 1. At z = 1 a point at x = 0 gives -2 / 2 = -1 and
    // one at the full width gives 2 / 2 = 1, so a flat mesh fills the screen exactly. A greater z
    // pulls a point towards the centre.
    const float projection[16] = {4.0f / w, 0, 0, 0, 0, -4.0f / h, 0, 0, 0, 0, 1.0005f, 1, -2, 2, -0.0010005f, 1};
    device->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(&identity));
    device->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(&identity));
    device->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(projection));
    D3DMATERIAL8 white = {};
    white.Diffuse = {1, 1, 1, 1};
    white.Ambient = {1, 1, 1, 1};
    device->SetMaterial(&white);
    ScreenStates();
    Display::SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    // The wobble moves texture coordinates well outside 0 to 1, so the picture repeats instead of
    // smearing its edge.
    TextureStates(D3DTADDRESS_WRAP, kind == kGridWobble ? D3DTEXF_LINEAR : D3DTEXF_NONE);
    TextureTimesDiffuse();
    Blending(false);
    Display::SetTexture(0, Texture(mainTarget_));
    device->SetVertexShader(kVertexFormat);
    device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, kGridColumns * kGridRows, n / 3, s_gridIndices,
                                   D3DFMT_INDEX16, s_grid, sizeof(Vertex));
}

void FilterEffect::ChannelOffsetPass(float T)
{
    IDirect3DDevice8* device = Display::GetDevice();
    if (!device)
        return;
    float fade = 1.0f;
    // A fade time of 0 keeps the shifts at full strength until COMPONENT OFF. Otherwise they
    // shrink to nothing, and the last frame is drawn unshifted before the effect goes off.
    if (channelFadeTime_ != 0.0f) {
        bool done;
        fade = 1.0f - Progress(T, channelStart_, channelFadeTime_, &done);
        if (done) {
            fade = 0.0f;
            channelsOn_ = false;
        }
    }
    float w = Viewport::GetWidth(), h = Viewport::GetHeight();
    ScreenStates();
    TextureStates(D3DTADDRESS_CLAMP, D3DTEXF_NONE);
    TextureTimesDiffuse();
    Display::SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    // Each of the three draws adds its one colour channel to what the target already holds;
    // together they rebuild the picture.
    Display::SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    Display::SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    Display::SetTexture(0, Texture(mainTarget_));
    const DWORD channels[3] = {D3DCOLORWRITEENABLE_RED, D3DCOLORWRITEENABLE_GREEN, D3DCOLORWRITEENABLE_BLUE};
    for (int c = 0; c < 3; ++c) {
        Display::SetRenderState(D3DRS_COLORWRITEENABLE, channels[c] | D3DCOLORWRITEENABLE_ALPHA);
        // The shift is in pixels. An amplitude of 8 with the sine at 1 and the fade at 0.5 moves
        // the channel 4 pixels to the right.
        float shift = std::sin(T * channelFrequency_[c] + channelOffset_[c]) * channelAmplitude_[c] * fade;
        ScreenVertex q[4];
        Quad(q, shift, 0.0f, w + shift, h, 0xFFFFFFFF);
        DrawQuad(device, q);
    }
    // The mask has to be opened again, or later drawing would reach only blue and alpha.
    Display::SetRenderState(D3DRS_COLORWRITEENABLE, 15);
    Blending(false);
}

void FilterEffect::BuildBlurChain()
{
    IDirect3DDevice8* device = Display::GetDevice();
    if (!device || s_blurCount == 0)
        return;
    ScreenStates();
    TextureStates(D3DTADDRESS_CLAMP, D3DTEXF_POINT);
    TextureTimesDiffuse();
    Blending(false);
    // Level 0 is a copy of the main target at full size. Each later level is drawn from the one
    // before it at half the size, and the linear filter averages the texels.
    int source = mainTarget_;
    for (int j = 0; j < s_blurCount; ++j) {
        IDirect3DTexture8* target = Texture(s_blurIds[j]);
        IDirect3DSurface8* level = nullptr;
        if (!target || FAILED(target->GetSurfaceLevel(0, &level)))
            return;
        // Set on the device directly, past the ResourceManager stack. The main target is still on
        // that stack, and the pop that follows in PostRender brings the right target back, so this
        // method has to run before it.
        HRESULT hr = device->SetRenderTarget(level, nullptr);
        // GetSurfaceLevel added a reference; the device holds its own while the surface is its
        // target.
        level->Release();
        if (FAILED(hr))
            return;
        float size = static_cast<float>(kTargetSize >> j);
        Display::SetTexture(0, Texture(source));
        ScreenVertex q[4];
        Quad(q, -0.5f, -0.5f, size - 0.5f, size - 0.5f, 0xFFFFFFFF);
        DrawQuad(device, q);
        source = s_blurIds[j];
    }
}

void FilterEffect::Composite(float t)
{
    IDirect3DDevice8* device = Display::GetDevice();
    if (!device)
        return;
    float w = Viewport::GetWidth(), h = Viewport::GetHeight();
    ScreenStates();
    Blending(false);
    ScreenVertex q[4];
    Quad(q, 0.0f, 0.0f, w, h, 0xFFFFFFFF);
    // Also the way an unblurred frame reaches the screen, for instance when only motion blur or a
    // crossfade is on. Blending needs two levels, so a shorter chain is copied plainly too.
    if (!blur_.on || s_blurCount < 2) {
        TextureStates(D3DTADDRESS_CLAMP, D3DTEXF_POINT);
        TextureWithFactorAlpha(0xFFFFFFFF);
        Display::SetTexture(0, Texture(mainTarget_));
        DrawQuad(device, q);
        return;
    }
    float measure;
    // A fade in of zero length is a steady blur: it stays on until another command changes it. The
    // 9 is the number of steps between the 10 levels.
    if (blur_.fadeIn && blur_.duration == 0.0f) {
        measure = 9.0f * blurStrength_;
    } else {
        bool done;
        float f = Progress(t, blur_.start, blur_.duration, &done);
        if (done)
            blur_.on = false;
        float steps = static_cast<float>(s_blurCount - 1);
        // A fade in runs from blurred to sharp, a fade out from sharp to blurred.
        measure = blur_.fadeIn ? (1.0f - f) * blurStrength_ * steps : f * blurStrength_ * steps;
    }
    // A measure up to 1 shows level 0, the full-size copy. With strength 0.5 half way through a
    // fade out, the measure is 0.5 * 0.5 * 9 = 2.25 and the level 1.25: k is 1 and the fraction
    // 0.25.
    float level = std::max(measure - 1.0f, 0.0f);
    if (!(level < static_cast<float>(s_blurCount)))
        level = static_cast<float>(s_blurCount);  // NaN or huge
    int k = static_cast<int>(level);
    float fraction = level - static_cast<float>(k);
    // k + 1 must remain a valid index. With 10 levels, anything from 9 up becomes k = 8 with
    // fraction 0.
    if (k >= s_blurCount - 1) {
        k = s_blurCount - 2;
        fraction = 0.0f;
    }
    TextureStates(D3DTADDRESS_CLAMP, D3DTEXF_POINT);
    Display::SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    Display::SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    Display::SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    Display::SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    Display::SetTexture(0, Texture(s_blurIds[k + 1]));
    // Stage 1 mixes fraction * level k + 1 with (1 - fraction) * level k, so the blur grows
    // smoothly instead of jumping from size to size.
    Display::SetRenderState(D3DRS_TEXTUREFACTOR, Byte(fraction) << 24);
    Display::SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDFACTORALPHA);
    Display::SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    Display::SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TEXTURE);
    Display::SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    Display::SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    Display::SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
    Display::SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    Display::SetTextureStageState(1, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    Display::SetTextureStageState(1, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    Display::SetTextureStageState(1, D3DTSS_MIPFILTER, D3DTEXF_POINT);
    Display::SetTextureStageState(1, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
    Display::SetTextureStageState(1, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
    Display::SetTexture(1, Texture(s_blurIds[k]));
    DrawQuad(device, q);
    // Later drawing expects a single texture stage, so the second one is switched off and its
    // texture unbound.
    Display::SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    Display::SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    Display::SetTexture(1, nullptr);
}

void FilterEffect::DrawFade(Fade& fade, float t)
{
    if (!fade.in && !fade.out)
        return;
    bool done;
    float f = Progress(t, fade.start, fade.duration, &done);
    // A finished fade draws nothing and clears both directions, so the slot is free for the next
    // command.
    if (done) {
        fade.in = fade.out = false;
        return;
    }
    IDirect3DDevice8* device = Display::GetDevice();
    if (!device)
        return;
    float cover = fade.in ? 1.0f - f : f;
    // The cover's alpha sits in the top byte. With a limit of 0.5, half way through gives 0.25,
    // which is 63.
    DWORD colour = Byte(fade.limit * cover) << 24 | Byte(fade.r) << 16 | Byte(fade.g) << 8 | Byte(fade.b);
    Display::SetRenderState(D3DRS_TEXTUREFACTOR, colour);
    Display::SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    Display::SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    Display::SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    Display::SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    Display::SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    Display::SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    Display::SetTexture(0, nullptr);
    Blending(true);
    // The cover has to lie over everything, so it neither tests the depth nor writes it.
    Display::SetRenderState(D3DRS_ZENABLE, FALSE);
    Display::SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    Display::SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    Display::SetRenderState(D3DRS_LIGHTING, FALSE);
    Display::SetRenderState(D3DRS_FOGENABLE, FALSE);
    Display::SetRenderState(D3DRS_COLORWRITEENABLE, 15);
    ScreenVertex q[4];
    Quad(q, -0.5f, -0.5f, Viewport::GetWidth() - 0.5f, Viewport::GetHeight() - 0.5f, 0xFFFFFFFF);
    DrawQuad(device, q);
    // Puts back the depth function that ScreenStates set to always pass, and the depth test
    // switched off above.
    Display::SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    Display::SetRenderState(D3DRS_ZENABLE, TRUE);
    Blending(false);
}

int FilterEffect::PostRender(float t)
{
    // A layer may have left wireframe on, which would draw the screen quads as outlines.
    Display::SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
    // A crossfade range is always closed by its end layer; this is the backstop.
    if (crossfadePushed_) {
        ResourceManager::PopRenderTarget();
        crossfadePushed_ = false;
    }
    if (renderThrough_ && mainPushed_) {
        // The radial blur works on the main target itself, before the choice below, so it combines
        // with whichever pass follows.
        if (radial_.on) {
            bool done;
            float f = Progress(t, radial_.start, radial_.duration, &done);
            if (done) {
                // A finished fade in stays at full strength and on; a finished fade out switches
                // the effect off.
                f = radial_.fadeIn ? 1.0f : 0.0f;
                if (!radial_.fadeIn)
                    radial_.on = false;
            } else if (!radial_.fadeIn) {
                f = 1.0f - f;
            }
            // With a scale of 0.5, half way gives 0.25, which is cut to 0.099. A NaN passes
            // through clamp and is caught by the comparison with itself.
            float step = std::clamp(f * radialScale_, -kMaxRadialStep, kMaxRadialStep);
            if (!(step == step))
                step = 0.0f;
            ZoomBlur(mainTarget_, zoomTargets_, step, true, 5, 0xFF808080);
        }
        // The main target must leave the stack before a pass reads it as a texture, and the pop
        // also makes the pass draw to the target beneath. The flag keeps the end of the method
        // from popping twice.
        auto pop = [this] {
            ResourceManager::PopRenderTarget();
            mainPushed_ = false;
        };
        // One branch runs per frame, and the order is the priority: while noise is on, the wobble,
        // channel shifts, underwater, lens and blur are not drawn. An effect passed over stays on
        // and gets its turn once those before it are off.
        if (noise_.on) {
            pop();
            // The strength falls with the seconds passed: about 0.61 of the given value at the
            // start and 0.07 after one second. When the time is over, one frame without shift is
            // drawn and the noise goes off.
            float s = 0.0f;
            if (noise_.duration != 0.0f && t < noise_.start + noise_.duration)
                s = (1.0f - Logistic(t - noise_.start)) * noiseStrength_;
            else
                noise_.on = false;
            NoisePass(s);
        } else if (wobble_) {
            // GridPass pops the main target itself for this kind.
            GridPass(kGridWobble, 0.0f, 0.0f, GetEngineTime());
        } else if (transition_) {
            // the rest of the frame goes into the main target; popped below
        } else if (channelsOn_) {
            pop();
            ChannelOffsetPass(GetEngineTime());
        } else if (underwater_.on) {
            pop();
            float f;
            if (underwater_.duration != 0.0f && t < underwater_.start + underwater_.duration) {
                float l = Logistic(t - underwater_.start);
                f = underwater_.fadeIn ? l : 1.0f - l;
            } else {
                // A duration of 0 holds the end state, full strength for a fade in, until another
                // command changes it. A timed fade is drawn once more at its end state and then
                // goes off.
                f = underwater_.fadeIn ? 1.0f : 0.0f;
                if (underwater_.duration != 0.0f)
                    underwater_.on = false;
            }
            GridPass(kGridUnderwater, underwaterAmplitude_ * f, t * underwaterFrequency_, GetEngineTime());
        } else if (lens_.on) {
            pop();
            bool done;
            float f = Progress(t, lens_.start, lens_.duration, &done);
            if (done)
                lens_.on = false;
            // A fade in swings from nothing and dies out as f reaches 1; otherwise the swing grows
            // with f. The frequency is in radians over the whole duration, not per second.
            float amount = lens_.fadeIn ? lensStrength_ * (1.0f - f) * std::sin(f * lensFrequency_)
                                        : lensStrength_ * f * std::cos(f * lensFrequency_);
            GridPass(kGridLens, amount, 0.0f, GetEngineTime());
        } else {
            // Has to come before the pop, which restores the target that the chain replaces on the
            // device.
            if (blur_.on)
                BuildBlurChain();
            pop();
            Composite(t);
        }
    }
    // Drawn after the pass, so the fades are not distorted by it, and the second one covers the
    // first.
    DrawFade(fades_[0], t);
    DrawFade(fades_[1], t);
    // TRANSITION leaves the main target current for the fades; the frame
    // still ends with the stack at its bottom.
    if (mainPushed_) {
        ResourceManager::PopRenderTarget();
        mainPushed_ = false;
    }
    return 0;
}

int FilterEffect::GetLoadHelp(const HelpEntry** table)
{
    *table = kLoadHelp;
    return static_cast<int>(sizeof kLoadHelp / sizeof kLoadHelp[0]);
}

int FilterEffect::GetCommandHelp(const HelpEntry** table)
{
    *table = kCommandHelp;
    return static_cast<int>(sizeof kCommandHelp / sizeof kCommandHelp[0]);
}
