/*
 * Points the beat detector at a music effect's channel, sets its thresholds and can draw its
 * spectrum with the thresholds marked on it. Only the draw flag belongs to this effect; the input
 * and thresholds live in BeatDetector, so KeepState fetches them from there and RestoreState hands
 * them back. Command writes to the detector, and Render only queries it and draws.
 */
#include "effects/sound_syncer_effect.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "effects/beat_detector.h"
#include "effects/effect_words.h"
#include "effects/music_effect.h"
#include "engine/display/display.h"
#include "engine/render/shader_manager.h"

namespace {

const HelpEntry kLoadHelp[] = {
    {"", "Load the sound syncer"},
};

const HelpEntry kCommandHelp[] = {
    {"SETINPUT namemusicfx", "Pone como stream actual el efecto de musica que pases como parametro"},
    {"BEATTHRESHOLD Peak Amplitude",
     "Peak (0 - 1) frecuencia maxima que se mira para el beat\nAmplitude (0 - 1) amplitud minima para beat"},
    {"DRAW ON", "DRAW GRAPH"},
    {"DRAW OFF", "DONT DRAW GRAPH"},
};

struct GraphVertex
{
    float x, y, z, rhw;
    DWORD colour;
    float u, v;
};
// Direct3D reads the raw bytes by the format flags below: 16 for the position, 4 for the colour
// and 8 for the texture coordinates. Padding or a different field order would make it misread the
// vertices.
static_assert(sizeof(GraphVertex) == 28);

constexpr DWORD kGraphFormat = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

} // namespace

SoundSyncerEffect::SoundSyncerEffect() : Effect("SOUNDSYNCER", EffectKind::SoundSyncer) {}

SoundSyncerEffect::~SoundSyncerEffect() = default;

int SoundSyncerEffect::Load(const char*)
{
    return 0;
}

int SoundSyncerEffect::Unload()
{
    return 0;
}

int SoundSyncerEffect::Start(float)
{
    return 0;
}

int SoundSyncerEffect::Stop()
{
    return 0;
}

int SoundSyncerEffect::Reset()
{
    // The detector's input and thresholds stay as they are.
    draw_ = 0;
    return 0;
}

void SoundSyncerEffect::KeepState()
{
    Effect::KeepState();
    keptDraw_ = draw_;
    keptInput_ = BeatDetector::GetInput();
    BeatDetector::GetThresholds(&keptPeak_, &keptAmplitude_);
}

void SoundSyncerEffect::RestoreState()
{
    Effect::RestoreState();
    draw_ = keptDraw_;
    BeatDetector::SetInput(keptInput_);
    BeatDetector::SetThresholds(keptPeak_, keptAmplitude_);
}

int SoundSyncerEffect::Command(float t, const char* text)
{
    Effect::Command(t, text);
    EffectWords words(text);
    const char* first = words.Next();
    if (!first)
        return 0;
    if (std::strcmp(first, "SETINPUT") == 0) {
        const char* name = words.Next();
        if (!name)
            return 0;
        // The name is put in upper case before the lookup, so a script may write it in any case.
        // The cast to unsigned char is needed because toupper is undefined for negative values.
        // The channel handle is read once, here, so the music has to be loaded before SETINPUT;
        // with nothing loaded the input becomes 0.
        std::string upper = name;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Only a music effect has channels to analyse.
        if (MusicEffect* music = MusicEffect::From(FindEffect(upper.c_str())))
            BeatDetector::SetInput(music->GetStream() ? music->GetStream() : music->GetModule());
    } else if (std::strcmp(first, "BEATTHRESHOLD") == 0) {
        // Both numbers are needed: with one missing, the thresholds stay unchanged.
        const char* peak = words.Next();
        const char* amplitude = words.Next();
        if (peak && amplitude)
            BeatDetector::SetThresholds(static_cast<float>(std::atof(peak)), static_cast<float>(std::atof(amplitude)));
    } else if (std::strcmp(first, "DRAW") == 0) {
        const char* state = words.Next();
        // Any word except OFF switches the graph on, while a bare DRAW switches it off.
        draw_ = state && std::strcmp(state, "OFF") != 0;
    }
    return 0;
}

int SoundSyncerEffect::Render(float t)
{
    if (!draw_)
        return 1;
    IDirect3DDevice8* device = Display::GetDevice();
    if (!device)
        return 1;
    if (Shader* shader = ShaderManager::FindShader("NULL"))
        ShaderManager::SetupPass(shader, 0);
    // XYZRHW vertices are already in screen space, so the positions below are pixels and no matrix
    // applies.
    device->SetVertexShader(kGraphFormat);
    float w = Viewport::GetWidth();
    float h = Viewport::GetHeight();
    const float* spectrum = nullptr;
    if (BeatDetector::GetSpectrum(&spectrum, t)) {
        static GraphVertex strip[BeatDetector::kBins];
        // On a 640 by 480 viewport bin 256 lands at x = 320, and a value of 1 reaches y = 240,
        // half the height. The line strip joins the points, so it has one line fewer than there
        // are bins.
        for (int i = 0; i < BeatDetector::kBins; ++i)
            strip[i] = {i * w / 512.0f, h - h * spectrum[i] / 2.0f, 0.0f, 1.0f, 0xFFFFFFFF, 0.0f, 0.0f};
        device->DrawPrimitiveUP(D3DPT_LINESTRIP, BeatDetector::kBins - 1, strip, sizeof(GraphVertex));
    }
    float peak = 0.0f;
    float amplitude = 0.0f;
    BeatDetector::GetThresholds(&peak, &amplitude);
    DWORD colour = BeatDetector::IsBeat(t) ? 0xFF00FF00 : 0xFFFF0000;
    // Uses the same vertical scale as the spectrum, so the two can be compared by eye. On 640 by
    // 480, an amplitude of 0.5 lies at y = 360 and a peak of 0.25 at x = 160. The two lines run
    // from the bottom and from the left edge to that corner.
    float ya = h - h * amplitude / 2.0f;
    float xp = peak * w;
    GraphVertex marks[4] = {
        {xp, h, 0.0f, 1.0f, colour, 0.0f, 0.0f},
        {xp, ya, 0.0f, 1.0f, colour, 0.0f, 0.0f},
        {0.0f, ya, 0.0f, 1.0f, colour, 0.0f, 0.0f},
        {xp, ya, 0.0f, 1.0f, colour, 0.0f, 0.0f},
    };
    device->DrawPrimitiveUP(D3DPT_LINELIST, 2, marks, sizeof(GraphVertex));
    return 1;
}

int SoundSyncerEffect::GetLoadHelp(const HelpEntry** table)
{
    *table = kLoadHelp;
    return static_cast<int>(sizeof kLoadHelp / sizeof kLoadHelp[0]);
}

int SoundSyncerEffect::GetCommandHelp(const HelpEntry** table)
{
    *table = kCommandHelp;
    return static_cast<int>(sizeof kCommandHelp / sizeof kCommandHelp[0]);
}
