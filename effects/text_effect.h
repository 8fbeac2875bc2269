#pragma once

#include <string>

#include "effects/effect.h"
#include "effects/text_layout.h"
#include "engine/math/matrix4.h"
#include "scene/camera.h"

class RenderMesh;
class SceneEffect;
struct TextEntry;

// The glyphs a scene effect offers as a font: meshes named by character
// code ("GLYPH_065" for A), the advance being a mesh's extent along x.
struct TextFont
{
    static constexpr int kCodes = 256;
    bool ready = false;
    float lineHeight = 0.0f;
    RenderMesh* meshes[kCodes] = {};
    float widths[kCodes] = {};

    // Reads the glyphs of a loaded scene effect; ready when it has any.
    void Build(SceneEffect* source);
};

// Everything a text effect has: its load does nothing, its commands set it
// all, and its frames find the glyphs and say once what is missing.
struct TextEffectState
{
    enum Problem { kNone, kNoFont, kNoScene, kNoText, kNoObject };

    Effect* font_ = nullptr;
    SceneEffect* scene_ = nullptr;
    std::string objectName_;
    std::string textId_;
    const TextEntry* text_ = nullptr;
    unsigned textGeneration_ = 0;
    bool fadeIn_ = false, fadeOut_ = false;
    float fadeStart_ = 0.0f, fadeDuration_ = 0.0f;
    float scale_ = 1.0f;
    Matrix4 orientation_ = Matrix4::Identity();
    View view_;
    TextFont fontGlyphs_;
    // The scene and its contents count the glyph meshes were taken from.
    const SceneEffect* fontSource_ = nullptr;
    unsigned fontContents_ = 0;
    Problem reported_ = kNone;
};

// Shows a text of the texts file in a 3D scene: along the axes of a named
// object of a scene effect, through that scene's camera, one glyph mesh of
// the font per character, each faded in or out a little after the one before.
class TextEffect : public Effect, private TextEffectState
{
public:
    explicit TextEffect(const char* name);
    ~TextEffect() override;

    int Load(const char* text) override;
    int Unload() override;
    int Start(float t) override;
    int Stop() override;
    int Reset() override;
    int Render(float t) override;
    int Command(float t, const char* text) override;
    void KeepState() override;
    void RestoreState() override;

    const TextEntry* GetText();
    Effect* GetFont() const { return font_; }
    Effect* GetTarget() const;
    const char* GetObjectName() const { return objectName_.c_str(); }
    float GetScale() const { return scale_; }
    // The first glyph's fade value and the step per character at t.
    void GetFade(float t, float* first, float* step) const;

private:
    int Report(Problem problem);

    TextEffectState kept_;
};
