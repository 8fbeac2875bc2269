#include "effects/text_effect.h"

#include <cfloat>
#include <cstdio>
#include <cstring>

#include "effects/effect_words.h"
#include "effects/scene_effect.h"
#include "effects/texts_file.h"
#include "engine/base/error_box.h"
#include "engine/math/quaternion.h"
#include "engine/render/render_queue.h"
#include "engine/render/shader_manager.h"
#include "scene/mesh_node.h"
#include "scene/scene.h"

namespace {

SceneEffect* AsScene(Effect* effect)
{
    return effect && effect->GetKind() == EffectKind::Scene ? static_cast<SceneEffect*>(effect) : nullptr;
}

// The extent of a mesh's vertices along x, and its height: the larger of its
// extents along y and z (scenes may stand either axis up).
void Extent(const RenderMesh& mesh, float* width, float* height)
{
    float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (int b = 0; b < mesh.batchCount; ++b) {
        const RenderItem& batch = mesh.batches[b];
        for (int i = 0; batch.vertices && i < batch.vertexCount; ++i) {
            const Vertex& v = batch.vertices[i];
            lo[0] = v.x < lo[0] ? v.x : lo[0];
            hi[0] = v.x > hi[0] ? v.x : hi[0];
            lo[1] = v.y < lo[1] ? v.y : lo[1];
            hi[1] = v.y > hi[1] ? v.y : hi[1];
            lo[2] = v.z < lo[2] ? v.z : lo[2];
            hi[2] = v.z > hi[2] ? v.z : hi[2];
        }
    }
    *width = hi[0] >= lo[0] ? hi[0] - lo[0] : 0.0f;
    float y = hi[1] >= lo[1] ? hi[1] - lo[1] : 0.0f;
    float z = hi[2] >= lo[2] ? hi[2] - lo[2] : 0.0f;
    *height = y > z ? y : z;
}

} // namespace

void TextFont::Build(SceneEffect* source)
{
    ready = false;
    lineHeight = 0.0f;
    for (int c = 0; c < kCodes; ++c) {
        meshes[c] = nullptr;
        widths[c] = 0.0f;
    }
    if (!source || !source->IsLoaded())
        return;
    Scene& scene = source->GetScene();
    float tallest = 0.0f;
    for (int c = 0; c < kCodes; ++c) {
        char name[16];
        std::snprintf(name, sizeof name, "GLYPH_%03d", c);
        MeshNode* node = scene.FindMesh(name);
        if (!node || !node->renderMesh)
            continue;
        meshes[c] = node->renderMesh;
        float height;
        Extent(*node->renderMesh, &widths[c], &height);
        tallest = height > tallest ? height : tallest;
        ready = true;
    }
    // A line is the tallest glyph and half as much again.
    lineHeight = 1.5f * tallest;
}

TextEffect::TextEffect(const char* name) : Effect(name, EffectKind::Text) {}

TextEffect::~TextEffect() = default;

int TextEffect::Load(const char*)
{
    return 0;
}

int TextEffect::Unload()
{
    return 0;
}

int TextEffect::Start(float)
{
    return 0;
}

int TextEffect::Stop()
{
    return 0;
}

int TextEffect::Reset()
{
    return 0;
}

void TextEffect::KeepState()
{
    Effect::KeepState();
    kept_ = *this;
}

void TextEffect::RestoreState()
{
    Effect::RestoreState();
    // The shader manager may hold the address of view_: it is copied into.
    static_cast<TextEffectState&>(*this) = kept_;
}

Effect* TextEffect::GetTarget() const
{
    return scene_;
}

const TextEntry* TextEffect::GetText()
{
    // The library may have been read again since SETTEXT: find the text anew.
    if (!textId_.empty() && textGeneration_ != TextLibrary::Generation()) {
        text_ = TextLibrary::Find(textId_.c_str());
        textGeneration_ = TextLibrary::Generation();
    }
    return text_;
}

void TextEffect::GetFade(float t, float* first, float* step) const
{
    TextLayout::Fade(fadeIn_, fadeOut_, fadeStart_, fadeDuration_, t, first, step);
}

int TextEffect::Command(float t, const char* text)
{
    Effect::Command(t, text);
    EffectWords words(text);
    const char* first = words.Next();
    if (!first)
        return 0;
    auto is = [first](const char* keyword) { return std::strcmp(first, keyword) == 0; };
    if (is("SETFONT")) {
        Effect* font = FindEffect(words.Next());
        // Only a scene effect can supply glyph meshes.
        font_ = AsScene(font);
        fontSource_ = nullptr;
        if (font && !font_) {
            ErrorBox("%s no es una escena", font->GetName());
            return -1;
        }
    } else if (is("SETTARGET")) {
        const char* name = words.Next();
        Effect* target = FindEffect(name);
        SceneEffect* scene = AsScene(target);
        if (!scene) {
            ErrorBox("Escena %s no existe!", name ? name : "");
            return -1;
        }
        scene_ = scene;
        const char* object = words.Next();
        objectName_ = object ? std::string(object).substr(0, 255) : std::string();
    } else if (is("SETTEXT")) {
        const char* id = words.Rest();
        const TextEntry* entry = TextLibrary::Find(id);
        if (!entry) {
            ErrorBox("Texto con id %s no existe!", id);
            return -1;
        }
        text_ = entry;
        textId_ = id;
        textGeneration_ = TextLibrary::Generation();
    } else if (is("FADEIN") || is("FADEOUT")) {
        fadeIn_ = is("FADEIN");
        fadeOut_ = !fadeIn_;
        fadeDuration_ = words.NextFloat();
        fadeStart_ = t;
    } else if (is("SETSCALE")) {
        scale_ = words.NextFloat();
    }
    return 0;
}

int TextEffect::Report(Problem problem)
{
    // Once per cause: the effect keeps running and would say it every frame.
    if (problem == reported_)
        return -1;
    reported_ = problem;
    switch (problem) {
    case kNoFont: ErrorBox("%s esta usando una font que no existe", GetName()); break;
    case kNoScene: ErrorBox("%s no tiene asignada una escena", GetName()); break;
    case kNoText: ErrorBox("%s no tiene asignado ningun texto", GetName()); break;
    case kNoObject:
        ErrorBox("la escena asignada no tiene un objeto que se llame %s", objectName_.c_str());
        break;
    case kNone: break;
    }
    return -1;
}

int TextEffect::Render(float t)
{
    SceneEffect* fontScene = AsScene(font_);
    // A reload frees the glyph meshes, though the new ones may sit where the old ones did.
    unsigned contents = fontScene ? fontScene->GetScene().GetContentsCount() : 0;
    if (fontScene != fontSource_ || contents != fontContents_ || !fontGlyphs_.ready) {
        fontGlyphs_.Build(fontScene);
        fontSource_ = fontScene;
        fontContents_ = contents;
    }
    if (!fontGlyphs_.ready)
        return Report(kNoFont);
    if (!scene_)
        return Report(kNoScene);
    const TextEntry* text = GetText();
    if (!text)
        return Report(kNoText);
    Scene& scene = scene_->GetScene();
    RenderQueue::Flush();
    scene.SetupCamera(view_, t);
    ShaderManager::SetCamera(&view_);
    MeshNode* node = scene.FindMesh(objectName_.c_str());
    if (!node)
        return Report(kNoObject);
    reported_ = kNone;

    Vector3 position;
    Quaternion rotation;
    node->GetTransform(t, &position, &rotation);
    Matrix4::FromQuaternion(orientation_, position, rotation);
    TextLayout layout;
    layout.origin = position;
    layout.advance = {orientation_._11, orientation_._21, orientation_._31};
    layout.line = {orientation_._13, orientation_._23, orientation_._33};
    layout.scale = scale_;
    layout.lineHeight = fontGlyphs_.lineHeight;
    layout.widths = fontGlyphs_.widths;
    float first, step;
    GetFade(t, &first, &step);
    layout.Run(*text, first, step, [this](const TextLayout::Glyph& glyph) {
        RenderMesh* mesh = glyph.drawn ? fontGlyphs_.meshes[glyph.code] : nullptr;
        if (!mesh)
            return;
        for (int b = 0; b < mesh->batchCount; ++b) {
            RenderItem& batch = mesh->batches[b];
            batch.depth = 0.0f;
            Matrix4::FromQuaternionScaled(batch.world, glyph.position, kIdentityQuaternion, scale_);
            ShaderManager::SetFadeFactor(batch.shader, glyph.colour);
            RenderQueue::Add(&batch);
        }
        // Each character is drawn with its own fade factor.
        RenderQueue::Flush();
    });
    return 1;
}
