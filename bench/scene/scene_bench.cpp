// A scene of about 100000 triangles with stencil shadows and a light-beam
// mesh drawn at 640 x 480 (goal: 60 frames a second on the software
// rasterizer), and loading it from its binary cache against converting its
// text scene file.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/base/engine_time.h"
#include "engine/display/display.h"
#include "engine/files/memory_stream.h"
#include "engine/render/render_queue.h"
#include "engine/render/resource_manager.h"
#include "engine/render/shader_manager.h"
#include "engine/render/tag_document.h"
#include "platform/win32/windows.h"
#include "scene/byte_reader.h"
#include "scene/scene.h"
#include "scene/scene_document.h"
#include "scene/scene_file.h"

namespace {

// Generates a scene as tagged text, then times converting it to the binary form, reading that form
// back and drawing the loaded scene. SceneText keeps the one text all three work from, and Convert
// turns it into the bytes that the reading and drawing benchmarks take as input. For drawing,
// OpenScene brings up the window, the device, the managers and the shaders, in that order, once
// per process. The scene is then loaded from memory and its materials are bound before the first
// frame.
std::string F(float v)
{
    // The widest coordinate written here is -200.00000, ten characters, so 32 bytes are ample;
    // snprintf would cut a longer number short, not overrun.
    char b[32];
    std::snprintf(b, sizeof b, "%.5f", static_cast<double>(v));
    return b;
}

// A sphere of rings x segments quads at centre (x, y, z).
std::string Sphere(const char* name, int id, int material, float x, float y, float z, float radius, int rings, int segments)
{
    // The vertex list, the face index list and the material list, gathered side by side and put
    // into their tags at the end.
    std::string v, f, m;
    // Both loops include their upper bound, so the seam column is stored twice and each pole
    // segments + 1 times: 33 * 33 = 1089 vertices for 32 x 32. The index arithmetic below relies
    // on rows of segments + 1.
    for (int r = 0; r <= rings; r++)
        for (int s = 0; s <= segments; s++) {
            // a goes from 0 at the top pole to pi at the bottom one, b once round the vertical
            // axis. The vertices are relative to the sphere's centre, which goes into POSITION
            // instead.
            float a = 3.14159265f * static_cast<float>(r) / static_cast<float>(rings);
            float b = 6.2831853f * static_cast<float>(s) / static_cast<float>(segments);
            v += F(radius * std::sin(a) * std::cos(b)) + " " + F(radius * std::cos(a)) + " " + F(radius * std::sin(a) * std::sin(b)) + " ";
        }
    for (int r = 0; r < rings; r++)
        for (int s = 0; s < segments; s++) {
            // p is a quad's corner on ring r and q the one straight below it. With 32 segments, r
            // = 1 and s = 0 give p = 33 and q = 66, hence the triangles 33 67 34 and 33 66 67.
            int p = r * (segments + 1) + s, q = p + segments + 1;
            // Outward: (c - a) x (b - a) points away from the centre.
            f += std::to_string(p) + " " + std::to_string(q + 1) + " " + std::to_string(p + 1) + " " + std::to_string(p) + " "
                + std::to_string(q) + " " + std::to_string(q + 1) + " ";
            // One entry for each of the quad's two triangles; the list has to stay as long as the
            // face list, 2048 entries for 32 x 32.
            m += std::to_string(material) + " " + std::to_string(material) + " ";
        }
    return "<MESH> <NAME> \"" + std::string(name) + "\" </NAME> <ID> " + std::to_string(id) + " </ID> <MAXMESH> <VERTICES> " + v
        + "</VERTICES> <UVVERTICES> </UVVERTICES> <COLORVERTICES> </COLORVERTICES> <FACES> <VERTICESINDICES> " + f
        + "</VERTICESINDICES> <MATERIALINDICES> " + m + "</MATERIALINDICES> </FACES> </MAXMESH> <POSITION> " + F(x) + " " + F(y)
        + " " + F(z) + " </POSITION> <ROTATION> 0.0 0.0 0.0 1.0 </ROTATION> <PIVOTPOSITION> 0.0 0.0 0.0 </PIVOTPOSITION>"
          " <PIVOTROTATION> 0.0 0.0 0.0 1.0 </PIVOTROTATION> </MESH>\n";
}

// 48 casting spheres of 2048 triangles over a receiving floor sphere, one
// beam mesh, two lights and a camera looking down at them.
std::string BigScene()
{
    std::string s = "<SCENE> <SCENEINFO> <AMBIENT> 0.1 0.1 0.1 </AMBIENT> </SCENEINFO>";
    // The same names head three of the shaders in kShaders, so a rename has to be made in both
    // places. Their IDs are 1 to 3 in this order, which is what the Sphere calls below pass as
    // material.
    const char* materials[3] = {"B_CASTER", "B_FLOOR", "B_BEAM"};
    for (int i = 0; i < 3; i++)
        s += "<MATERIAL> <NAME> \"" + std::string(materials[i]) + "\" </NAME> <DIFFUSETEXTUREID> -1 </DIFFUSETEXTUREID>"
            " <REFLECTIONTEXTUREID> -1 </REFLECTIONTEXTUREID> <DIFFUSECOLOR> 0.5 0.5 0.5 </DIFFUSECOLOR> <ID> " + std::to_string(i + 1)
            + " </ID> </MATERIAL>";
    // Balls take 1 to 48, the ground 49 and the beam 50; the camera and the lights start at 100,
    // clear of them.
    int id = 1;
    for (int row = 0; row < 6; row++)
        for (int col = 0; col < 8; col++) {
            std::string name = "BALL" + std::to_string(id);
            // Columns run from x = -14 to 14 and rows from z = -10 to 10. At a spacing of 4 and a
            // radius of 1.2 the balls stay 1.6 apart.
            s += Sphere(name.c_str(), id, 1, -14.0f + 4.0f * static_cast<float>(col), 2.0f, -10.0f + 4.0f * static_cast<float>(row), 1.2f, 32, 32);
            id++;
        }
    // With its centre 200 below the origin and a radius of 200, its top just reaches y = 0 under
    // the balls. It adds 2 * 16 * 32 = 1024 triangles and the beam 128, so the whole scene has
    // 98304 + 1024 + 128 = 99456.
    s += Sphere("GROUND", id++, 2, 0.0f, -200.0f, 0.0f, 200.0f, 16, 32);
    s += Sphere("BEAM", id++, 3, 0.0f, 8.0f, 10.0f, 1.5f, 8, 8);
    // Looking down at 45 degrees from (0, 20, -25) (a quarter about x undone).
    s += "<CAMERA> <POSITION> 0.0 20.0 -25.0 </POSITION> <ROTATION> -0.3826834 0.0 0.0 0.9238795 </ROTATION> <FOV> 80.0 </FOV>"
         " <NEAR> 1.0 </NEAR> <FAR> 1000.0 </FAR> <ID> 100 </ID> </CAMERA>";
    s += "<LIGHT> <POSITION> -10.0 20.0 0.0 </POSITION> <TYPE> \"OMNI\" </TYPE> <ID> 101 </ID> </LIGHT>";
    s += "<LIGHT> <POSITION> 10.0 15.0 -5.0 </POSITION> <TYPE> \"OMNI\" </TYPE> <ID> 102 </ID> </LIGHT>";
    return s + "</SCENE>";
}

// The first three are named after the scene's materials and carry the casting, receiving and beam
// tags. No material uses the last two; OpenScene asks for them by name.
const char* kShaders =
    "<SHADER> <NAME> \"B_CASTER\" </NAME> <PROJECTSHADOWS> </PROJECTSHADOWS> <PASS> <COLOR> <OP> \"PO_SELECTARG1\" </OP>"
    " <ARG1> \"PA_DIFFUSE\" </ARG1> </COLOR> </PASS> </SHADER>"
    "<SHADER> <NAME> \"B_FLOOR\" </NAME> <RECEIVESHADOWS> </RECEIVESHADOWS> <PASS> <COLOR> <OP> \"PO_SELECTARG1\" </OP>"
    " <ARG1> \"PA_DIFFUSE\" </ARG1> </COLOR> </PASS> </SHADER>"
    "<SHADER> <NAME> \"B_BEAM\" </NAME> <PROJECTBEAMS> </PROJECTBEAMS> <PASS> <COLOR> <OP> \"PO_SELECTARG1\" </OP>"
    " <ARG1> \"PA_DIFFUSE\" </ARG1> </COLOR> </PASS> </SHADER>"
    "<SHADER> <NAME> \"BEAMFLARE\" </NAME> <PRIORITY> \"PR_ADDITIVE\" </PRIORITY> <PASS> <BLEND> <SRC> \"BL_ONE\" </SRC>"
    " <DST> \"BL_ONE\" </DST> </BLEND> <CULL> \"CULL_NONE\" </CULL> <NOZWRITE> </NOZWRITE> </PASS> </SHADER>"
    "<SHADER> <NAME> \"BEAMOPAQUE\" </NAME> <PASS> <COLOR> <OP> \"PO_SELECTARG1\" </OP> <ARG1> \"PA_TFACTOR\" </ARG1> </COLOR>"
    " <TFACTORCOLOR> <RGB> 0.0 0.0 0.0 </RGB> </TFACTORCOLOR> <CULL> \"CULL_NONE\" </CULL> </PASS> </SHADER>";

// Built on first use and kept for the life of the process, so each benchmark works from identical
// text.
const std::string& SceneText()
{
    static const std::string text = BigScene();
    return text;
}

// Returns its own copy of the bytes, so they stay valid after the document and the stream are
// gone.
std::vector<unsigned char> Convert(bool namesOnly)
{
    TagDocument doc;
    doc.Parse(SceneText().c_str());
    MemoryStream out;
    ConvertSceneText(doc.GetRoot(), "big.txt", &out, namesOnly);
    return out.Bytes();
}

void BM_TextConversion(benchmark::State& state)
{
    for (auto _ : state) {
        // A new document and stream for each iteration, so that parsing, converting and freeing
        // both are all part of the time.
        TagDocument doc;
        doc.Parse(SceneText().c_str());
        MemoryStream out;
        benchmark::DoNotOptimize(ConvertSceneText(doc.GetRoot(), "big.txt", &out, true));
    }
}
BENCHMARK(BM_TextConversion)->Unit(benchmark::kMillisecond);

void BM_CacheRead(benchmark::State& state)
{
    // Converted ahead of the loop, so only the reading is timed.
    const std::vector<unsigned char> cache = Convert(true);
    for (auto _ : state) {
        SceneFile file;
        // A new reader starts at the first byte again, and the new SceneFile holds nothing from
        // the last iteration.
        ByteReader in(cache.data(), cache.size(), "big.brx");
        benchmark::DoNotOptimize(file.Read(in));
    }
    state.counters["cache_bytes"] = static_cast<double>(cache.size());
}
BENCHMARK(BM_CacheRead)->Unit(benchmark::kMillisecond);

HWND s_window = nullptr;

bool OpenStencilDevice()
{
    // Without an X server the same GL context comes from SDL's offscreen driver.
    if (!std::getenv("DISPLAY"))
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.lpszClassName = "SceneBench";
    RegisterClassA(&windowClass);
    s_window = CreateWindowA("SceneBench", "scene", WS_CAPTION, CW_USEDEFAULT, CW_USEDEFAULT, 640, 480, nullptr, nullptr,
        nullptr, nullptr);
    // The order matters: the class must be registered before the window can be created, and the
    // display mode needs that window. The first step that fails ends the chain, and 0 means
    // success for both Display calls.
    return s_window && Display::Create() == 0
        && Display::SelectMode(s_window, 640, 480, 32, true, false, nullptr, "bench", false, false, false, true, true) == 0;
}

// Gives false at the first failing step. The device comes first, then the two managers, and only
// then are shaders parsed.
bool OpenScene()
{
    if (!OpenStencilDevice() || ResourceManager::Init() != 0 || ShaderManager::Init() != 0)
        return false;
    TagDocument shaders;
    shaders.Parse(kShaders);
    for (TagNode* n : shaders.GetRoot()->children)
        ShaderManager::ParseShader(n);
    // -1 stands for a shader that was not found; the benchmark is then skipped, not timed without
    // it.
    return ShaderManager::AcquireShader("BEAMFLARE") != -1 && ShaderManager::AcquireShader("BEAMOPAQUE") != -1;
}

// Argument: shadows on (1) or off (0).
void BM_SceneFrame(benchmark::State& state)
{
    // Opened once for both cases and for repeated calls of this function. A failure is remembered
    // too, so the later case is skipped without another try.
    static bool ready = OpenScene();
    if (!ready) {
        state.SkipWithError("no device");
        return;
    }
    const std::vector<unsigned char> cache = Convert(false);
    // Static, so the same object is filled again on each call; the Clear at the end empties it for
    // the next CreatePools and load.
    static Scene scene;
    scene.CreatePools();
    if (scene.LoadBinaryMemory(cache.data(), cache.size(), "big.brx") != 0) {
        state.SkipWithError(scene.GetLoadError());
        return;
    }
    scene.BindMaterials();
    scene.shadows = static_cast<uint8_t>(state.range(0));
    IDirect3DDevice8* device = Display::GetDevice();
    float t = 0.0f;
    auto frame = [&] {
        // The clock moves by a fixed 0.02 per frame however long drawing takes, so runs of equal
        // length draw the same moments.
        SetEngineTime(t);
        t += 0.02f;
        ResourceManager::NewFrame();
        Viewport::Refresh();
        device->BeginScene();
        // The stencil buffer is cleared along with the others, as shadow counts left from the last
        // frame would show up in this one.
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, 0);
        scene.Render(0, -1, false);
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
    };
    // The first frame builds the device's programs for these states, far longer
    // than any other: timed, it would be the only one of the first case.
    frame();
    for (auto _ : state)
        frame();
    // Counted from the batches built at loading, so the counter tells what is really there to
    // draw, not what the text asked for.
    unsigned triangles = 0;
    for (unsigned i = 0; i < scene.nodeCount; i++)
        for (int b = 0; b < scene.nodes[i].renderMesh->batchCount; b++)
            triangles += static_cast<unsigned>(scene.nodes[i].renderMesh->batches[b].triangleCount);
    state.counters["triangles"] = triangles;
    // The library divides a rate counter by the elapsed time, which is wall time here because of
    // UseRealTime; CPU time alone would leave out waits for the device.
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["fps_goal"] = 60;
    scene.Clear();
}
BENCHMARK(BM_SceneFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
