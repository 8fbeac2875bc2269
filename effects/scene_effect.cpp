/*
 * Loads a 3D scene through a binary cache, converting the scene's text when the cache is absent or
 * unusable, and steers it by script commands. Both ways of loading end in the same binary loader.
 * Command mostly stores values, and Render applies them on the next frame: it finishes a pending
 * forward step, blends the viewport, tests for a beat and then draws. The forward step and the
 * viewport morph are measured against the engine clock, the beat test against the time passed to
 * Render. KeepState and RestoreState save and put back the command state and the scene's switches,
 * not the loaded scene.
 */
#include "effects/scene_effect.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "effects/effect_words.h"
#include "engine/base/engine_time.h"
#include "engine/base/error_box.h"
#include "engine/files/memory_stream.h"
#include "engine/files/path.h"
#include "engine/files/stream.h"
#include "engine/files/virtual_file_system.h"

namespace {

// One test shared by all scene effects; Render checks it for null before each call.
SceneBeatTest s_beatTest = nullptr;

const HelpEntry kLoadHelp[] = {
    {"filename.txt",
        "loads scene with name filename. It will search for the filename.brx\r\n in data/scenesbin/.\r\nIf it doesnt "
        "find it there, it will search\r\nfor filename.txt in data/scenes/"},
};

const HelpEntry kCommandHelp[] = {
    {"SHOW", "shows the scene. by default the scene is showed"},
    {"HIDE", "hides the scene"},
    {"SETTIME time", "sets an offset in the animation time"},
    {"SETABSOLUTETIME time", "sets the animation time"},
    {"SETSPEED speed", "sets the animation speed"},
    {"CAMERA cameraname", "sets cameraname as the current camera"},
    {"FOG ON startfog endfog r g b", "sets linear fog from startfog to endfog (range is 0..1)"},
    {"FOG OFF", "turns fog off"},
    {"VERTEXCOLORS ON", "turns vertex colors on"},
    {"VERTEXCOLORS OFF", "turns vertex colors off"},
    {"VIEWPORT x y w h", "sets viewport, coords are assumed to be from 0 to 640 and 0 to 480"},
    {"VIEWPORT x y w h time", "morphs viewport. coords are assumed to be from 0 to 640 and 0 to 480"},
    {"NOISE x y z time", "camera will have noise and fade out in time"},
    {"FLIPX ON", "mirror x on"},
    {"FLIPX OFF", "mirror x off (default)"},
    {"FLIPY ON", "mirror y on"},
    {"FLIPY OFF", "mirror y off (default)"},
    {"SHADOWS ON", "shadows on"},
    {"SHADOWS OFF", "shadows off"},
    {"PARTICLEPARAMS nombreobjeto parametros", "manda parametros a sistema de particulas"},
    {"PARTICLEPARAMS nombreobjeto tamanyo tiempodevida particulasporsegundo vx vy vz ax ay az",
        "manda parametros a sistema de particulas"},
    {"PARTICLEPARAMS nombreobjeto tamanyo tiempodevida particulasporsegundo vx vy vz ax ay az radiodisco",
        "manda parametros a sistema de particulas"},
    {"BEATFORWARD OFF", "desactiva forward con beat"},
    {"BEATFORWARD tiempo", "forwardea la escena con cada beat el tiempo indicado"},
};

// Anything but the exact word ON counts as off, a missing word included, so a bare FLIPX switches
// the mirror off.
bool IsOn(const char* word)
{
    return word && std::strcmp(word, "ON") == 0;
}

// The first word of text into name (cut to fit); false when there is none.
bool FirstWord(const char* text, char* name, size_t size)
{
    EffectWords words(text);
    const char* word = words.Next();
    if (!word)
        return false;
    std::snprintf(name, size, "%s", word);
    return true;
}

// The show's largest cache is about 100 KB: one claiming more than 16 MiB is no
// cache of a scene and is refused before it is inflated.
constexpr int kMaxCacheSize = 16 * 1024 * 1024;

// Returns false with out empty when the file cannot be opened, is too large or is damaged. An
// undamaged empty file gives true and no bytes, which leaves the verdict to the binary loader.
bool ReadWhole(const char* path, std::vector<unsigned char>& out)
{
    out.clear();
    Stream* s = VirtualFileSystem::Open(path, "rb");
    if (!s)
        return false;
    int size = VirtualFileSystem::Size(s);
    bool refused = size > kMaxCacheSize;
    // The reported size is only a hint for the reservation, and it is checked first so that a
    // false one cannot claim a huge block. The loop below takes what the stream really delivers.
    if (size > 0 && !refused)
        out.reserve(static_cast<size_t>(size));
    unsigned char chunk[65536];
    while (!refused) {
        int n = VirtualFileSystem::Read(chunk, 1, sizeof chunk, s);
        if (n <= 0)
            break;
        out.insert(out.end(), chunk, chunk + n);
        // A stream that cannot tell its size stops at the same bound.
        refused = out.size() > static_cast<size_t>(kMaxCacheSize);
        if (n < static_cast<int>(sizeof chunk))
            break;
    }
    if (refused) {
        char normal[kMaxPath];
        const char* name = NormalizePath(normal, path) ? normal : path;
        VirtualFileSystem::NoteDamaged(name);
        ErrorBox("Error reading %s: %d bytes is too large for a scene (at most %d)", name,
            size > kMaxCacheSize ? size : static_cast<int>(out.size()), kMaxCacheSize);
    }
    // A damaged or refused cache is no cache: the scene is made again from its text.
    bool damaged = refused || VirtualFileSystem::Damaged(s);
    // The damage question above has to come before this call, while the stream is still open.
    VirtualFileSystem::Close(s);
    if (damaged)
        out.clear();
    return !damaged;
}

bool Exists(const char* path)
{
    Stream* s = VirtualFileSystem::Open(path, "rb");
    if (!s)
        return false;
    VirtualFileSystem::Close(s);
    return true;
}

// Writes the cache under a temporary name and renames it into place, so
// that an interrupted write never leaves a broken cache behind.
bool WriteCache(const char* cache, const std::vector<unsigned char>& bytes)
{
    char folder[kMaxPath];
    // The result is not checked: a folder that could not be made shows up as the failed open
    // below.
    if (GetDirectoryPart(folder, cache) && folder[0])
        VirtualFileSystem::MakeFolder(folder);
    // The longest cache path has 319 characters; with the four of .tmp and the terminator that
    // makes 324, within the 328 bytes here.
    char temporary[SceneEffect::kPathSize + 8];
    std::snprintf(temporary, sizeof temporary, "%s.tmp", cache);
    Stream* s = VirtualFileSystem::Open(temporary, "wb");
    if (!s)
        return false;
    bool ok = bytes.empty() || VirtualFileSystem::Write(bytes.data(), static_cast<int>(bytes.size()), 1, s) == 1;
    // Flush stands first so that it runs even after a failed write. It brings out errors of
    // buffered data before the rename can put a short file in place.
    ok = s->Flush() == 0 && ok;
    VirtualFileSystem::Close(s);
    // The rename comes after the close, since Windows does not normally let an open file be
    // renamed.
    if (ok && VirtualFileSystem::Rename(temporary, cache) == 0)
        return true;
    VirtualFileSystem::Remove(temporary);
    return false;
}

} // namespace

void SetSceneBeatTest(SceneBeatTest test)
{
    s_beatTest = test;
}

SceneEffect::SceneEffect(const char* name) : Effect(name, EffectKind::Scene)
{
    Reset();
}

SceneEffect::~SceneEffect() = default;

void SceneEffect::TextPath(char* out, const char* name)
{
    std::snprintf(out, kPathSize, "data/scenes/%s", name);
}

void SceneEffect::CachePath(char* out, const char* name)
{
    char text[kPathSize], base[kMaxPath];
    TextPath(text, name);
    if (!GetBaseName(base, text))
        base[0] = 0;
    // If no base name can be taken, the path becomes data/scenesbin/.BRX rather than holding unset
    // characters.
    std::snprintf(out, kPathSize, "data/scenesbin/%s.BRX", base);
}

int SceneEffect::Load(const char* text)
{
    char name[kMaxPath];
    if (!text || !FirstWord(text, name, sizeof name))
        return -1;
    char textPath[kPathSize], cachePath[kPathSize];
    TextPath(textPath, name);
    CachePath(cachePath, name);
    char normalCache[kMaxPath];
    // Both loads below pass this normalized name, so the scene is given the same name whether its
    // bytes come from the cache file or from memory.
    if (!NormalizePath(normalCache, cachePath))
        return -1;
    if (scene_.CreatePools() != 0)
        return -1;
    std::vector<unsigned char> bytes;
    if (ReadWhole(cachePath, bytes)) {
        int result = scene_.LoadBinaryMemory(bytes.data(), bytes.size(), normalCache);
        // A cache naming shaders that do not exist yet (colours made while
        // converting) or a broken one is rebuilt from the text, once.
        bool rebuild = (result != 0 || scene_.HasMissingShaders()) && Exists(textPath);
        // Without a text there is nothing to rebuild from. A cache that loaded but lacks shaders
        // is then used as it is, while one that failed to load is deleted and the load fails.
        if (!rebuild) {
            if (result != 0) {
                VirtualFileSystem::Remove(cachePath);
                if (scene_.GetLoadError()[0])
                    ErrorBox("%s", scene_.GetLoadError());
                return -1;
            }
            loaded_ = true;
            scene_.BindMaterials();
            return 0;
        }
    }
    MemoryStream converted;
    if (scene_.LoadText(textPath, &converted) != 0) {
        // Any cache still on disk goes too, so that the next load does not pick up one that was
        // already found unusable.
        VirtualFileSystem::Remove(cachePath);
        return -1;
    }
    // Without a writable cache folder (all data in the archive) the scene
    // loads from the converted bytes in memory.
    WriteCache(cachePath, converted.Bytes());
    // Missing shaders are not tested again after a conversion, which is what limits the rebuild to
    // one per load.
    if (scene_.LoadBinaryMemory(converted.Bytes().data(), converted.Bytes().size(), normalCache) != 0) {
        VirtualFileSystem::Remove(cachePath);
        if (scene_.GetLoadError()[0])
            ErrorBox("%s", scene_.GetLoadError());
        return -1;
    }
    loaded_ = true;
    scene_.BindMaterials();
    return 0;
}

int SceneEffect::Unload()
{
    scene_.Clear();
    return 0;
}

int SceneEffect::Reload(const char* text)
{
    char name[kMaxPath];
    if (!text || !FirstWord(text, name, sizeof name))
        return -1;
    char cachePath[kPathSize];
    CachePath(cachePath, name);
    // Removed before the base class reloads, so that an older binary copy does not hide changes
    // made to the text.
    VirtualFileSystem::Remove(cachePath);
    return Effect::Reload(text);
}

int SceneEffect::Start(float t)
{
    scene_.SetStartTime(t);
    return 0;
}

int SceneEffect::Stop()
{
    return 0;
}

int SceneEffect::Reset()
{
    visible_ = true;
    forward_ = forwardCounter_ = forwardStart_ = 0.0f;
    // Index 2 is the width and 3 the height: both rectangles become 0, 0, 640, 480, the full area
    // in command coordinates.
    for (int i = 0; i < 4; i++)
        from_[i] = to_[i] = i == 2 ? 640.0f : i == 3 ? 480.0f : 0.0f;
    morphing_ = false;
    beatForward_ = false;
    beatAmount_ = 0.0f;
    inBeat_ = false;
    // A value before zero lets a beat at time 0 pass the 0.05 s gap in Render, as 0 - (-1) is 1.
    lastBeat_ = -1.0f;
    scene_.ResetState();
    return 0;
}

int SceneEffect::Render(float time)
{
    if (!loaded_ || !visible_)
        return 1;
    const float now = GetEngineTime();
    // The logistic curve passes 0.99 once 75 * (elapsed - 0.05) exceeds ln 99, about 4.6, so
    // roughly 0.11 s after the command. The counter then rises by one and the request is cleared.
    // A second FORWARD within that delay restarts the wait and does not add a second step.
    if (forward_ != 0.0f && 1.0f / (1.0f + std::exp(-75.0f * (now - 0.05f - forwardStart_))) > 0.99f) {
        forwardCounter_ += 1.0f;
        forward_ = 0.0f;
    }
    float e = 1.0f;
    if (morphing_) {
        // The curve is not scaled by the duration: it gives about 0.39 at the start, 0.5 after
        // 0.15 s and 0.93 after 1 s. The duration decides only when the morph ends and the target
        // is used exactly. A zero duration goes to the target at once.
        if (morphStart_ + morphDuration_ > now && morphDuration_ != 0.0f)
            e = 1.0f / (1.0f + std::exp(-3.0f * (now - morphStart_ - 0.15f)));
        else
            morphing_ = false;
    }
    float r[4];
    for (int i = 0; i < 4; i++)
        r[i] = morphing_ ? from_[i] + e * (to_[i] - from_[i]) : to_[i];
    scene_.viewportX = r[0];
    scene_.viewportY = r[1];
    scene_.viewportW = r[2];
    scene_.viewportH = r[3];
    // A beat moves the scene on its first frame only, and not within 0.05 s
    // of the last move: a beat held back then stays still to its end.
    if (!beatForward_ || !s_beatTest || !s_beatTest(time)) {
        inBeat_ = false;
    } else if (!inBeat_) {
        if (time - lastBeat_ > 0.05f) {
            // An earlier start time means a later point in the animation: with a start of 20 and
            // an amount of 0.5 the start becomes 19.5, and the scene jumps half a second ahead.
            scene_.SetStartTime(scene_.startTime - beatAmount_);
            lastBeat_ = time;
        }
        inBeat_ = true;
    }
    scene_.Render(0, -1, false);
    return 1;
}

int SceneEffect::Command(float time, const char* text)
{
    Effect::Command(time, text);
    if (!text)
        return 0;
    EffectWords words(text);
    const char* word = words.Next();
    if (!word)
        return 0;
    if (std::strcmp(word, "SHOW") == 0) {
        visible_ = true;
    } else if (std::strcmp(word, "HIDE") == 0) {
        visible_ = false;
    } else if (std::strcmp(word, "SETTIME") == 0) {
        // Relative to the current start, so repeats add up: SETTIME 2 given twice moves the
        // animation by 4.
        scene_.SetStartTime(scene_.startTime - words.NextFloat(0.0f));
    } else if (std::strcmp(word, "SETABSOLUTETIME") == 0) {
        float t = words.NextFloat(0.0f);
        // Restarting at the command's time drops the shifts that SETTIME and beats have built up,
        // so the offset counts from a known point.
        scene_.SetStartTime(time);
        scene_.SetTimeOffset(t);
    } else if (std::strcmp(word, "SETSPEED") == 0) {
        scene_.SetSpeed(words.NextFloat(0.0f));
    } else if (std::strcmp(word, "CAMERA") == 0) {
        if (const char* name = words.Next())
            scene_.SelectCamera(name);
    } else if (std::strcmp(word, "VERTEXCOLORS") == 0) {
        scene_.vertexColours = IsOn(words.Next());
    } else if (std::strcmp(word, "FOG") == 0) {
        if (IsOn(words.Next())) {
            scene_.fog = 1;
            scene_.fogStart = words.NextFloat(0.0f);
            scene_.fogEnd = words.NextFloat(0.0f);
            uint32_t c = 0;
            for (int i = 0; i < 3; i++) {
                float v = words.NextFloat(0.0f) * 255.0f;
                // Clamps before the cast, because converting a negative or too large float to an
                // integer is undefined. Red ends up in the highest of the three bytes: 1 0.5 0
                // gives 255, 127, 0 and so 0xFF7F00.
                uint32_t b = v > 0.0f ? (v >= 255.0f ? 255u : static_cast<uint32_t>(v)) : 0u;
                c = c << 8 | b;
            }
            scene_.fogColour = c;
        } else {
            scene_.fog = 0;
        }
    } else if (std::strcmp(word, "VIEWPORT") == 0) {
        // Changes only the target. A morph still under way keeps its old starting rectangle and
        // clock and heads for the new target.
        for (float& v : to_)
            v = words.NextFloat(0.0f);
    } else if (std::strcmp(word, "VIEWPORTMORPH") == 0) {
        // The old target has to be saved before it is overwritten below. A morph therefore starts
        // from the last target, even if an earlier morph had not reached it yet.
        for (int i = 0; i < 4; i++)
            from_[i] = to_[i];
        for (float& v : to_)
            v = words.NextFloat(0.0f);
        morphDuration_ = words.NextFloat(0.0f);
        morphStart_ = time;
        morphDirection_ = true;
        morphing_ = true;
    } else if (std::strcmp(word, "NOISE") == 0) {
        for (float& v : scene_.shake)
            v = words.NextFloat(0.0f);
        scene_.shakeDuration = words.NextFloat(0.0f);
        scene_.shakeStart = time;
    } else if (std::strcmp(word, "FORWARD") == 0) {
        // Only arms the step; Render carries it out after its delay. A scene that is hidden or not
        // loaded leaves it pending, since Render returns before looking at it.
        forward_ = 1.0f;
        forwardStart_ = GetEngineTime();
    } else if (std::strcmp(word, "FLIPX") == 0) {
        scene_.mirrorX = IsOn(words.Next());
    } else if (std::strcmp(word, "FLIPY") == 0) {
        scene_.mirrorY = IsOn(words.Next());
    } else if (std::strcmp(word, "SHADOWS") == 0) {
        scene_.shadows = IsOn(words.Next());
    } else if (std::strcmp(word, "PARTICLEPARAMS") == 0) {
        if (const char* name = words.Next()) {
            // The parameters go to the scene as unparsed text, without their leading blanks,
            // because the command has forms of different lengths.
            const char* rest = words.Rest();
            while (*rest == ' ' || *rest == '\t')
                ++rest;
            scene_.SetParticleParams(name, rest);
        }
    } else if (std::strcmp(word, "BEATFORWARD") == 0) {
        const char* next = words.Next();
        if (next && std::strcmp(next, "OFF") == 0) {
            beatForward_ = false;
        } else {
            beatForward_ = true;
            // A bare BEATFORWARD jumps by 1. A word that is not a number parses as 0, which leaves
            // the beats without visible effect.
            beatAmount_ = next ? std::strtof(next, nullptr) : 1.0f;
        }
        // Forgetting the last beat lets one that is already sounding move the scene on the next
        // frame.
        inBeat_ = false;
        lastBeat_ = -1.0f;
    }
    return 0;
}

void SceneEffect::KeepState()
{
    Effect::KeepState();
    // Assigning the whole object copies only its SceneEffectState part, so loaded_ and the scene
    // itself stay out of the copy. A new field that commands change belongs in that struct, or it
    // will not be kept.
    kept_ = *this;
    keptSwitches_ = scene_;
}

void SceneEffect::RestoreState()
{
    Effect::RestoreState();
    // The cast limits the assignment to the state part and leaves the name, the scene and loaded_
    // alone.
    static_cast<SceneEffectState&>(*this) = kept_;
    scene_.RestoreSwitches(keptSwitches_);
}

int SceneEffect::GetLoadHelp(const HelpEntry** table)
{
    *table = kLoadHelp;
    return static_cast<int>(sizeof kLoadHelp / sizeof kLoadHelp[0]);
}

int SceneEffect::GetCommandHelp(const HelpEntry** table)
{
    *table = kCommandHelp;
    return static_cast<int>(sizeof kCommandHelp / sizeof kCommandHelp[0]);
}

namespace {

// These are built during static initialisation, so the constructor and the Reset it calls must not
// rely on static objects of other source files being ready.
SceneEffect s_scenes[32] = {
    SceneEffect("ESCENA_00"), SceneEffect("ESCENA_01"), SceneEffect("ESCENA_02"), SceneEffect("ESCENA_03"),
    SceneEffect("ESCENA_04"), SceneEffect("ESCENA_05"), SceneEffect("ESCENA_06"), SceneEffect("ESCENA_07"),
    SceneEffect("ESCENA_08"), SceneEffect("ESCENA_09"), SceneEffect("ESCENA_10"), SceneEffect("ESCENA_11"),
    SceneEffect("ESCENA_12"), SceneEffect("ESCENA_13"), SceneEffect("ESCENA_14"), SceneEffect("ESCENA_15"),
    SceneEffect("ESCENA_16"), SceneEffect("ESCENA_17"), SceneEffect("ESCENA_18"), SceneEffect("ESCENA_19"),
    SceneEffect("ESCENA_20"), SceneEffect("ESCENA_21"), SceneEffect("ESCENA_22"), SceneEffect("ESCENA_23"),
    SceneEffect("ESCENA_24"), SceneEffect("ESCENA_25"), SceneEffect("ESCENA_26"), SceneEffect("ESCENA_27"),
    SceneEffect("ESCENA_28"), SceneEffect("ESCENA_29"), SceneEffect("ESCENA_30"), SceneEffect("ESCENA_31"),
};

} // namespace

SceneEffect* GetSceneEffect(int index)
{
    return index >= 0 && index < 32 ? &s_scenes[index] : nullptr;
}
