/*
 * Runs the show from opening the display to the last frame. Init opens display, music and
 * keyboard, Load builds the managers and reads the script, PreloadEffects loads what its commands
 * name, and RunFrame then advances the script and draws one picture per call. Rehearsal and show
 * share DrawLayers, so both go through the same drawing path. The script's command list and the
 * registry of effects are the common state: Reset rewinds both, and FreeInfrastructure must run
 * before the device is released.
 */
#include "skelvane/demo_control.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "effects/effect.h"
#include "effects/filter_effect.h"
#include "effects/object_links.h"
#include "effects/scene_effect.h"
#include "effects/texts_file.h"
#include "engine/base/engine_time.h"
#include "engine/base/error_box.h"
#include "engine/display/display.h"
#include "engine/files/path.h"
#include "engine/files/text_file.h"
#include "engine/files/virtual_file_system.h"
#include "engine/image/image.h"
#include "engine/render/debug_text.h"
#include "engine/render/image_manager.h"
#include "engine/render/render_queue.h"
#include "engine/render/resource_manager.h"
#include "engine/render/shader_manager.h"
#include "scene/metaballs.h"
#include "scene/scene.h"
#include "scene/voxelizer.h"
#include "skelvane/app_shell.h"
#include "skelvane/demo_script.h"
#include "skelvane/keyboard.h"
#include "skelvane/music_player.h"
#include "skelvane/video_stream.h"

namespace {

// The scene effects register themselves when constructed; naming one keeps
// their instances in every program that runs the engine.
[[maybe_unused]] SceneEffect* const s_firstScene = GetSceneEffect(0);

unsigned char s_overlay = 0;
int s_framesCounted = 0;
DWORD s_lastRateUpdate = 0;
// Replaceable, so that the rate can be measured on a clock other than real time.
DWORD (*s_rateClock)() = timeGetTime;
float s_framesPerSecond = 0.0f;
// The running polygon total at the previous frame; the overlay shows the difference.
uint32_t s_polygonsBefore = 0;
Keyboard s_keyboard;
// Shader handles, with -1 for not acquired; FreeInfrastructure releases only the others.
int s_beamFlare = -1;
int s_beamOpaque = -1;

// The field order must match the vertex format set in DrawLoadingBar: transformed position,
// diffuse colour, one pair of texture coordinates. Direct3D reads the memory by that format, not
// by these names.
struct BarVertex
{
    float x, y, z, rhw;
    DWORD colour;
    float u, v;
};

bool ModeHasStencil()
{
    DisplayMode* mode = Display::GetCurrentMode();
    return mode && (mode->flags & DISPLAYMODE_STENCIL);
}

DWORD ClearFlags(DWORD flags)
{
    // Direct3D fails the whole Clear when asked to clear a stencil the depth buffer lacks, so the
    // flag is added only for modes that have one.
    return ModeHasStencil() ? flags | D3DCLEAR_STENCIL : flags;
}

// Takes corners in screen pixels and draws two triangles, 0-2-1 and 0-3-2, that share the
// diagonal. The caller must have set the vertex format and begun the scene.
void DrawQuad(IDirect3DDevice8* device, float x0, float x1, float y0, float y1, DWORD colour)
{
    static const WORD kIndices[6] = {0, 2, 1, 0, 3, 2};
    BarVertex v[4] = {
        {x0, y0, 0.0f, 1.0f, colour, 0.0f, 0.0f},
        {x1, y0, 0.0f, 1.0f, colour, 0.0f, 0.0f},
        {x1, y1, 0.0f, 1.0f, colour, 0.0f, 0.0f},
        {x0, y1, 0.0f, 1.0f, colour, 0.0f, 0.0f},
    };
    device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, kIndices, D3DFMT_INDEX16, v, sizeof(BarVertex));
}

// Begins a scene cleared to colour, or returns false when the device is lost.
bool BeginClearedScene(DWORD colour)
{
    // The check comes before BeginScene, so false means that no scene is open; after true the
    // caller owes the EndScene.
    if (Display::CheckDevice() != 0)
        return false;
    IDirect3DDevice8* device = Display::GetDevice();
    RenderQueue::Flush();
    Viewport::Refresh();
    device->BeginScene();
    device->Clear(0, nullptr, ClearFlags(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER), colour, 1.0f, 0);
    return true;
}

bool IsFilterLoad(const ScriptCommand* c)
{
    // The type is tested first, so the effect is asked for its name only on load commands.
    return c->GetType() == SCRIPT_FXLOAD && std::strcmp(c->GetEffect()->GetName(), "FILTER") == 0;
}

// The frame's picture up to the layers over the post-processing: clear,
// the 16 layers around the FILTER's hooks. The scene is left begun.
void DrawLayers(IDirect3DDevice8* device)
{
    Viewport::Refresh();
    Display::SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    // With the reference at 0, pixels whose alpha is exactly 0 are discarded and write neither
    // colour nor depth.
    Display::SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    Display::SetRenderState(D3DRS_ALPHAREF, 0);
    Display::SetRenderState(D3DRS_DITHERENABLE, TRUE);

    FilterEffect* filter = FilterEffect::Instance();
    if (filter) {
        // With clearing switched off only depth, and stencil if there is one, is reset; the
        // colours already in the target stay and the new layers are drawn over them.
        DWORD flags = D3DCLEAR_ZBUFFER | (filter->IsClearOff() ? 0 : D3DCLEAR_TARGET);
        device->Clear(0, nullptr, ClearFlags(flags), filter->GetBackground(), 1.0f, 0);
    } else {
        device->Clear(0, nullptr, ClearFlags(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER), 0xFFFFFFFF, 1.0f, 0);
    }
    device->BeginScene();
    RenderQueue::Flush();

    float engineTime = GetEngineTime();
    if (filter) {
        filter->PreRender(engineTime);
        // Each of layers 0 to 7 is bracketed by the filter's hooks. Layers 8 to 15 are drawn after
        // PostRender and so lie over the filtered picture.
        for (int layer = 0; layer < 8; ++layer) {
            filter->BeginLayer(layer, engineTime);
            ScriptUpdateLayers(layer, layer + 1);
            filter->EndLayer(layer, engineTime);
        }
        filter->Render(engineTime);
        filter->PostRender(engineTime);
    } else {
        for (int layer = 0; layer < 8; ++layer)
            ScriptUpdateLayers(layer, layer + 1);
    }
    ScriptUpdateLayers(8, 16);
}

// Show times a rehearsal draws: every half second up to the last command,
// and the first frames after each time the script lets go of a hold, where
// sections change their look. The script is walked as it runs (a WAIT
// counts from the time the hold before it let go) up to where nothing new
// can come: its last command, a WAIT 0, or a SYNC on the music, which a
// rehearsal does not play. At most kMaxRehearsalFrames, so that no script
// keeps the show from starting.
constexpr size_t kMaxRehearsalFrames = 600;

std::vector<float> RehearsalTimes()
{
    constexpr double kStep = 0.5;
    constexpr double kFrame = 1.0 / 30.0;
    std::vector<double> starts;
    double now = 0.0;
    // Asking for GetNext in the condition ends the walk before the last command, so a hold there
    // adds no time.
    for (ScriptCommand* c = GetScriptCommands(); c && c->GetNext(); c = c->GetNext()) {
        double until = now;
        if (c->GetType() == SCRIPT_SYNCTIME) {
            // A SYNCTIME names a show time and a WAIT a duration: SYNCTIME 10 followed by WAIT 2
            // lets go at 10 and then at 12. A SYNCTIME already past leaves the time where it is.
            until = std::max(now, static_cast<double>(c->value));
        } else if (c->GetType() == SCRIPT_WAIT) {
            if (c->value == 0.0f)
                break;
            until = now + std::max(0.0, static_cast<double>(c->value));
        } else if (c->GetType() == SCRIPT_SYNC && (c->order > -1 || (c->order == -1 && c->row > -1))) {
            break;
        } else {
            continue;
        }
        // A time the engine's clock never reaches holds for good.
        if (!(until <= FLT_MAX))
            break;
        // Holds that let go at once add no section start, which also keeps repeated times out of
        // the list.
        if (until > now)
            starts.push_back(until);
        now = until;
    }
    // Half of the frames at most for the sections' starts, the rest spread
    // over the whole stretch.
    size_t sections = std::min(starts.size(), kMaxRehearsalFrames / 4);
    double steps = std::floor(now / kStep) + 1.0;
    double budget = static_cast<double>(kMaxRehearsalFrames - 2 * sections);
    // The step grows in whole multiples of half a second until the frames fit. With a script of
    // 1000 seconds and 10 sections there are 2001 steps for a budget of 580, so the factor is 4,
    // the spacing 2 seconds, and 501 evenly spread frames remain.
    double spacing = kStep * (steps > budget ? std::ceil(steps / budget) : 1.0);
    std::vector<float> times;
    for (int k = 0; k * spacing <= now; ++k)
        times.push_back(static_cast<float>(k * spacing));
    for (size_t i = 0; i < sections; ++i) {
        // One and four frames after the start at 30 frames a second: a section starting at 12 is
        // drawn at about 12.033 and 12.133.
        times.push_back(static_cast<float>(starts[i] + kFrame));
        times.push_back(static_cast<float>(starts[i] + 4 * kFrame));
    }
    // RehearseAt plays the times in order without rewinding between them, so they must ascend;
    // std::unique also needs equal times to be neighbours.
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

// Each effect makes its device resources once, out of sight: started, drawn
// and stopped at 0 in a scene then cleared to white.
void PreWarm()
{
    IDirect3DDevice8* device = Display::GetDevice();
    RenderQueue::Flush();
    Viewport::Refresh();
    device->BeginScene();
    for (ScriptCommand* c = GetScriptCommands(); c; c = c->GetNext()) {
        // The filter is left out, and so are effects that draw nothing.
        if (c->GetType() != SCRIPT_FXLOAD || IsFilterLoad(c) || !c->GetEffect()->IsVisual())
            continue;
        c->GetEffect()->Start(0.0f);
        c->GetEffect()->Render(0.0f);
        c->GetEffect()->Stop();
    }
    // Wipes what the effects drew at time 0, and nothing is presented here, so none of it shows.
    device->Clear(0, nullptr, ClearFlags(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER), 0xFFFFFFFF, 1.0f, 0);
    device->EndScene();
}

} // namespace

namespace DemoControl {

// The rehearsal at the given times; with showFirst, the first of them is
// drawn whole and shown.
int RehearseAt(const std::vector<float>& times, bool showFirst);

int Init(HWND window, int width, int height, int bitsPerPixel, bool stencil, bool fullScreen, bool antialias,
         bool waitForRetrace, bool reshapeWindow, bool lockableBackBuffer, bool discardSwap)
{
    // Releasing what an earlier call opened lets Init be called again, for instance for another
    // mode.
    Shutdown();
    if (Display::SelectMode(window, width, height, bitsPerPixel, stencil, fullScreen, CheckMode,
                            "A8R8G8B8 or A4R4G4B4 Textures, Render to Texture", antialias, waitForRetrace,
                            reshapeWindow, lockableBackBuffer, discardSwap) != 0) {
        ErrorBox("Error initializing display");
        return -1;
    }
    if (MusicPlayer::Init(window) != 0) {
        MessageBoxA(nullptr, "Couldn't start music sys. Quitting", "Error", MB_OK);
        return -1;
    }
    s_keyboard.Clear();
    SetKeyboardListener(&s_keyboard);
    return 0;
}

// Handed to Display::SelectMode as its mode test; it turns no mode down.
bool CheckMode(int)
{
    return true;
}

int Shutdown()
{
    // The managers and effects go while the device still exists, and the device itself goes last.
    FreeInfrastructure();
    MusicPlayer::Free();
    Display::ReleaseDevice();
    return 0;
}

int Load(const char* scriptName)
{
    char folder[kMaxPath];
    char file[kMaxPath];
    if (!GetDirectoryPart(folder, scriptName) || !GetFilePart(file, scriptName)) {
        ErrorBox("File not found %s", scriptName);
        return -1;
    }
    if (folder[0]) {
        // Cutting the last character makes the next call step up one folder: a directory part of
        // "show/Data/" becomes "show/Data" and then "show/". A script directly in "Data/" leaves
        // nothing, and the current folder is used.
        folder[std::strlen(folder) - 1] = 0;
        GetDirectoryPart(folder, folder);
    }
    if (!folder[0])
        std::strcpy(folder, ".");
    // The data paths used from here on are relative, so this must come before InitInfrastructure.
    if (_chdir(folder) != 0) {
        ErrorBox("Failed to change dir");
        return -1;
    }
    // Longer than a path may be: the file system refuses what does not fit.
    char path[kMaxPath + 8];
    std::snprintf(path, sizeof path, "Data/%s", file);
    if (InitInfrastructure() != 0) {
        MessageBoxA(nullptr, "Error initiating demo infrastructure", "Error", MB_OK);
        return -1;
    }
    // The script is read after the infrastructure is built, because InitInfrastructure begins by
    // freeing everything, including any script.
    if (ReadScript(path) != 0) {
        MessageBoxA(nullptr, "Error loading script", "Error", MB_OK);
        return -1;
    }
    return 0;
}

int InitInfrastructure()
{
    FreeInfrastructure();
    if (ResourceManager::Init() != 0) {
        MessageBoxA(nullptr, "Error initiating ResourceManager. Quitting", "Error", MB_OK);
        return -1;
    }
    if (ShaderManager::Init() != 0) {
        ErrorBox("Error initializing Shader Manager");
        return -1;
    }
    LinkSceneObjects();
    if (ShaderManager::ParseFolder("data/shaders/") != 0) {
        ErrorBox("Error parsing shaders");
        return -1;
    }
    if (DebugText::Init() != 0) {
        // Tells a file that is present but unusable from one that is absent, so the message names
        // the right cause.
        if (VirtualFileSystem::Holds("data/textures/debug_00.tga"))
            ErrorBox("Error initializing debug text: textures/DEBUG_00.TGA is damaged");
        else
            ErrorBox("Error initializing debug text. Have you textures/DEBUG_00.TGA?");
        return -1;
    }
    if (ImageManager::Init() != 0) {
        ErrorBox("Error initializing image manager");
        return -1;
    }
    if (TextLibrary::Load("data/texts/text.txt") != 0) {
        if (VirtualFileSystem::Refused("data/texts/text.txt"))
            ErrorBox("Error loading data/texts/text.txt (refused)");
        else if (VirtualFileSystem::Holds("data/texts/text.txt"))
            ErrorBox("Error loading data/texts/text.txt (damaged)");
        else
            ErrorBox("Error loading data/texts/text.txt");
        return -1;
    }
    if (Voxelizer::Init() != 0) {
        ErrorBox("Error initializing voxelizer");
        return -1;
    }
    if (Metaballs::Init() != 0) {
        ErrorBox("Error initializing metaballs");
        return -1;
    }
    s_beamFlare = ShaderManager::AcquireShader("BEAMFLARE");
    s_beamOpaque = ShaderManager::AcquireShader("BEAMOPAQUE");
    // Missing beam shaders, like a failing video system below, are reported but do not stop the
    // start: the function still returns 0.
    if (s_beamFlare == -1 || s_beamOpaque == -1)
        ErrorBox("Shaders BEAMFLARE and BEAMOPAQUE must be defined");
    if (VideoStreamInit() != 0)
        ErrorBox("Error initializing video stream system");
    return 0;
}

// Also runs before anything was initialised, through Init and InitInfrastructure, so the calls
// here must cope with that. The shader handles are given back before the shader manager shuts
// down, and resetting them to -1 prevents a second release.
int FreeInfrastructure()
{
    VideoStreamExit();
    if (s_beamFlare != -1)
        ShaderManager::ReleaseShader(s_beamFlare);
    s_beamFlare = -1;
    if (s_beamOpaque != -1)
        ShaderManager::ReleaseShader(s_beamOpaque);
    s_beamOpaque = -1;
    Metaballs::Shutdown();
    TextLibrary::Free();
    ImageManager::Shutdown();
    DebugText::Free();
    ScriptFree();
    ShaderManager::Shutdown();
    ResourceManager::Shutdown();
    return 0;
}

int ReadScript(const char* path)
{
    char* text;
    int size;
    TextFile::Result read = TextFile::Load(path, &text, &size);
    if (read == TextFile::kNotFound) {
        ErrorBox("File not found %s", path);
        return -1;
    }
    if (read != TextFile::kRead) {
        ErrorBox("Error reading script from %s", path);
        return -1;
    }
    int result = ScriptStart(text, false, true) == -1 ? -1 : 0;
    // The buffer from TextFile::Load belongs to this function and is freed whether or not the
    // script started, so nothing may keep pointers into it.
    std::free(text);
    return result;
}

int PreloadEffects(bool loadingBar)
{
    int total = 0;
    for (ScriptCommand* c = GetScriptCommands(); c; c = c->GetNext()) {
        if (c->GetType() != SCRIPT_FXLOAD)
            continue;
        // Filters are loaded in this first pass, ahead of the other effects, and are not counted
        // as steps of the loading bar.
        if (IsFilterLoad(c)) {
            if (c->GetEffect()->Load(c->GetText()) != 0)
                return -1;
        } else {
            ++total;
        }
    }
    int done = 0;
    for (ScriptCommand* c = GetScriptCommands(); c; c = c->GetNext()) {
        if (c->GetType() != SCRIPT_FXLOAD || IsFilterLoad(c))
            continue;
        // With a lost device the effect is still loaded; only the bar and its presentation are
        // skipped.
        bool begun = BeginClearedScene(0xFF000000);
        if (c->GetEffect()->Load(c->GetText()) != 0) {
            if (begun)
                Display::GetDevice()->EndScene();
            return -1;
        }
        ++done;
        if (begun) {
            if (loadingBar)
                DrawLoadingBar(done, total);
            IDirect3DDevice8* device = Display::GetDevice();
            device->EndScene();
            device->Present(nullptr, nullptr, nullptr, nullptr);
        }
    }
    ResourceManager::NewFrame();
    // The effects are loaded by now, so a lost device only costs the warm-up and still counts as
    // success.
    if (Display::CheckDevice() != 0)
        return 0;
    // The show's first frame, drawn as a rehearsal draws it, stays on the
    // screen while the device builds what the rest of the show needs.
    RehearseAt({0.0f}, true);
    PreWarm();
    return 0;
}

int Rehearse()
{
    return RehearseAt(RehearsalTimes(), false);
}

int RehearseAt(const std::vector<float>& times, bool showFirst)
{
    // The rehearsal draws its own random numbers: the show's sequence stays
    // where loading left it.
    char randomState[256];
    // The generator works in this local buffer until setstate puts the old one back. The loop
    // below therefore leaves by break: a return would leave the generator using a dead stack
    // buffer.
    char* showState = initstate(1, randomState, sizeof randomState);
    // Saved before the first Reset, which would otherwise change what is to be kept.
    for (Effect* e = Effect::FirstRegistered(); e; e = e->GetNextRegistered())
        e->KeepState();
    ScriptSetRehearsal(true);
    Reset();
    // Out of sight, and only a corner of each frame: the device and its
    // driver still build everything a whole frame needs. A frame to show is
    // drawn whole and shown first.
    if (!showFirst && Display::CheckDevice() == 0)
        D3D8DrawOutOfSight(Display::GetDevice(), true);
    for (float t : times) {
        // Catches the script up with the commands between the previous time and this one; a script
        // that ends or fails on the way ends the rehearsal, not the show.
        if (ScriptRunTo(t, ScriptSetTime) != 1)
            break;
        ScriptSetTime(t);
        ResourceManager::NewFrame();
        if (ScriptRun() != 1)
            break;
        ScriptBeginFrame(0, 16);
        if (Display::CheckDevice() != 0)
            break;
        IDirect3DDevice8* device = Display::GetDevice();
        DrawLayers(device);
        device->EndScene();
        ScriptEndFrame(0, 16);
        if (showFirst) {
            device->Present(nullptr, nullptr, nullptr, nullptr);
            D3D8DrawOutOfSight(device, true);
            showFirst = false;
        }
    }
    if (Display::CheckDevice() == 0)
        D3D8DrawOutOfSight(Display::GetDevice(), false);
    ScriptSetRehearsal(false);
    // The resets also pop the FILTER's targets and clear the scenes'
    // particles; what they keep is put back as the preload left it.
    Reset();
    for (Effect* e = Effect::FirstRegistered(); e; e = e->GetNextRegistered())
        e->RestoreState();
    // Only the back buffer is wiped. Without a Present, a first frame shown above stays on the
    // screen.
    if (Display::CheckDevice() == 0)
        Display::GetDevice()->Clear(0, nullptr, ClearFlags(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER), 0xFFFFFFFF, 1.0f, 0);
    // Keeps the rehearsal's polygons out of the overlay's figure for the next frame.
    s_polygonsBefore = ShaderManager::GetPolygonCount();
    setstate(showState);
    return 0;
}

int DrawLoadingBar(int done, int total)
{
    IDirect3DDevice8* device = Display::GetDevice();
    Shader* shader = ShaderManager::FindShader("NULL");
    if (shader)
        ShaderManager::SetupPass(shader, 0);
    device->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    float w = Viewport::GetWidth();
    float h = Viewport::GetHeight();
    // The half pixel lines the edges up with Direct3D 8 pixel centres. At 640 by 480 the bar runs
    // from 160 to 480 across and from 236 to 244 down, each less 0.5.
    float y0 = h / 2 - 4 - 0.5f;
    float y1 = h / 2 + 4 - 0.5f;
    DrawQuad(device, w / 4 - 0.5f, 3 * w / 4 - 0.5f, y0, y1, 0xFFFFFFFF);
    // Red cells cover the white bar from the left: with 1 of 4 done, 160 to 240 at a width of 640.
    // A total of 0 ends the loop before the division.
    for (int i = 0; i < done && total > 0; ++i)
        DrawQuad(device, w / 4 + i * (w / 2) / total - 0.5f, w / 4 + (i + 1) * (w / 2) / total - 0.5f, y0, y1,
                 0xFFFF0000);
    return 0;
}

int RunFrame(float t, Image* image)
{
    ScriptSetTime(t);
    // The key is handled before the script runs, so Escape frees the script and ends the show
    // without drawing another frame.
    if (s_keyboard.WasReleased(VK_ESCAPE)) {
        ScriptFree();
        return 0;
    }
    if (s_keyboard.WasReleased(VK_F1))
        s_overlay = !s_overlay;
    if (s_keyboard.WasReleased(VK_F2))
        RenderQueue::ToggleWireframe();
    ResourceManager::NewFrame();
    int result = ScriptRun();
    if (result == 0)
        return 0;
    if (result == -1) {
        MessageBoxA(nullptr, "Script Runtime Error", "Error", MB_OK);
        return -1;
    }
    ScriptBeginFrame(0, 16);
    // A lost device skips the picture but returns 1, so the show goes on and can draw again later.
    if (Display::CheckDevice() != 0)
        return 1;

    IDirect3DDevice8* device = Display::GetDevice();
    DrawLayers(device);

    Viewport::Refresh();
    DWORD now = s_rateClock();
    // The rate is averaged over at least a second: 45 frames in 1500 ms give 30. The unsigned
    // subtraction stays right when the millisecond clock wraps round.
    if (now - s_lastRateUpdate > 1000) {
        s_framesPerSecond = s_framesCounted * 1000.0f / static_cast<float>(now - s_lastRateUpdate);
        s_framesCounted = 0;
        s_lastRateUpdate = now;
    }
    uint32_t polygons = ShaderManager::GetPolygonCount();
    if (s_overlay)
        DebugText::Print(0, 16, "TIME: %.2f %.0f fps / Polis %i", t, s_framesPerSecond,
                         static_cast<int>(polygons - s_polygonsBefore));
    s_polygonsBefore = polygons;
    ++s_framesCounted;
    if (s_overlay) {
        int y = 32;
        // Lists the running effects below the statistics, 16 pixels apart from 32 down.
        for (Effect* e = FirstRunningEffect(); e; e = NextRunningEffect(), y += 16)
            DebugText::Print(0, y, "%s Layer: %i", e->GetName(), e->GetLayer());
    }

    if (image) {
        IDirect3DSurface8* surface = nullptr;
        if (device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &surface) == D3D_OK && surface) {
            Image grabbed;
            if (GrabBackBuffer(&grabbed, surface) == 0) {
                // GrabBackBuffer leaves the surface locked on success, so the picture is handed
                // over before the unlock; on failure it holds no lock and the caller's image stays
                // as it was. The grab precedes Present, after which the back buffer's contents may
                // be undefined.
                image->Assign(grabbed);
                surface->UnlockRect();
            }
            surface->Release();
        }
    }
    device->EndScene();
    device->Present(nullptr, nullptr, nullptr, nullptr);
    ScriptEndFrame(0, 16);
    return 1;
}

int RunToTime(float t, Image* image)
{
    // Starting over makes earlier times reachable too, since the script otherwise only moves
    // forward. The seek mode covers just this frame and is switched off whatever the result.
    Reset();
    ScriptSetSeek(true);
    int result = RunFrame(t, image);
    ScriptSetSeek(false);
    return result;
}

int Reset()
{
    ScriptRewind();
    // Walks the whole registry, so effects that the script does not name are reset as well.
    for (Effect* e = Effect::FirstRegistered(); e; e = e->GetNextRegistered())
        e->Reset();
    return 0;
}

// Describes the locked pixels as an image. On 0 the surface is still locked and the caller must
// unlock it; on -1 it is not.
int GrabBackBuffer(Image* image, IDirect3DSurface8* surface)
{
    D3DSURFACE_DESC desc;
    D3DLOCKED_RECT locked;
    if (surface->GetDesc(&desc) != D3D_OK || surface->LockRect(&locked, nullptr, 0) != D3D_OK)
        return -1;
    const PixelFormat* layout;
    switch (desc.Format) {
    case D3DFMT_R8G8B8: layout = &PixelFormatTable::B8G8R8; break;
    case D3DFMT_A8R8G8B8: layout = &PixelFormatTable::A8R8G8B8; break;
    case D3DFMT_X8R8G8B8: layout = &PixelFormatTable::X8R8G8B8; break;
    case D3DFMT_R5G6B5: layout = &PixelFormatTable::R5G6B5; break;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: layout = &PixelFormatTable::X1R5G5B5; break;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: layout = &PixelFormatTable::A4R4G4B4; break;
    // Other formats have no layout here, so the lock is undone and the grab fails.
    default:
        surface->UnlockRect();
        return -1;
    }
    // The pitch is passed on because the driver may pad rows beyond the width of their pixels.
    ImageDesc imageDesc{desc.Width, desc.Height, static_cast<uint32_t>(locked.Pitch), *layout};
    if (image->Create(imageDesc, locked.pBits, nullptr) != 0) {
        surface->UnlockRect();
        return -1;
    }
    image->SetName("UNNAMED");
    return 0;
}

bool IsOverlayOn()
{
    return s_overlay != 0;
}

float GetFramesPerSecond()
{
    return s_framesPerSecond;
}

void SetRateClock(DWORD (*clock)())
{
    // Null brings the system clock back, so RunFrame can call the pointer without a test.
    s_rateClock = clock ? clock : timeGetTime;
}

} // namespace DemoControl
