// The cost of each real file of a real size as the engine reads it: the time per
// read and the memory the read data holds, beside the file's size.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <malloc.h>
#include <minizip/zip.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "effects/effect_instances.h"
#include "effects/music_effect.h"
#include "engine/files/memory_stream.h"
#include "engine/files/virtual_file_system.h"
#include "engine/image/image.h"
#include "engine/render/tag_document.h"
#include "scene/scene_document.h"

namespace {

// Heap bytes in use now, mapped blocks included.
long Resident()
{
    // Large blocks are mapped on their own and missing from uordblks; without hblkhd, a file of 40
    // MB held in one block could go uncounted.
    struct mallinfo2 info = mallinfo2();
    return static_cast<long>(info.uordblks + info.hblkhd);
}

// Silent 320 kbit/s frames whose unused bytes are noise: packs no smaller than music.
std::string LongMp3(size_t bytes)
{
    std::string mp3;
    // A fixed seed, so each run gets the same bytes and its sizes can be compared with earlier
    // ones.
    unsigned x = 4242;
    while (mp3.size() < bytes) {
        mp3.append("\xFF\xFB\xE0\x04", 4);
        mp3.append(32, '\0');
        // 4 header bytes, 32 zeros and 1008 bytes of noise make up one frame of 1044.
        for (int i = 0; i < 1044 - 36; i++) {
            x = x * 1103515245u + 12345u;
            // The top byte is taken because the low bits of such a generator repeat after a few
            // steps and would pack well.
            mp3 += static_cast<char>(x >> 24);
        }
    }
    // The loop adds whole frames and overshoots. For 40837723 bytes, 39116 frames fit and the last
    // is cut to 619 bytes.
    mp3.resize(bytes);
    return mp3;
}

// Four terrain tiles of 200 x 200 vertices, as a modelling program exports them.
std::string TerrainScene()
{
    std::string s = "<SCENE> <MATERIAL> <NAME> \"GROUND\" </NAME> <DIFFUSETEXTUREID> -1 </DIFFUSETEXTUREID> "
                    "<REFLECTIONTEXTUREID> -1 </REFLECTIONTEXTUREID> <DIFFUSECOLOR> 0.4 0.6 0.3 </DIFFUSECOLOR> "
                    "<ID> 1 </ID> </MATERIAL>\n";
    // 200 * 200 = 40000 vertices and 2 * 199 * 199 = 79202 triangles per tile, so 160000 vertices
    // in all.
    const int side = 200;
    char number[64];
    for (int t = 0; t < 4; t++) {
        s += "<MESH> <NAME> \"TILE" + std::to_string(t) + "\" </NAME> <ID> " + std::to_string(t + 1) +
             " </ID> <MAXMESH> <VERTICES> ";
        for (int z = 0; z < side; z++)
            for (int x = 0; x < side; x++) {
                // t % 2 is the tile's column and t / 2 its row. Tiles are offset by 199 steps, not
                // 200, so neighbours meet: x = 199 in tile 0 and x = 0 in tile 1 both give 99.5.
                float px = (t % 2 * 199 + x) * 0.5f, pz = (t / 2 * 199 + z) * 0.5f;
                std::snprintf(number, sizeof number, "%.4f %.4f %.4f ", px, 3.0f * std::sin(px * 0.13f) * std::cos(pz * 0.1f), pz);
                s += number;
            }
        s += "</VERTICES> <UVVERTICES> </UVVERTICES> <COLORVERTICES> </COLORVERTICES> <FACES> <VERTICESINDICES> ";
        for (int z = 0; z + 1 < side; z++)
            for (int x = 0; x + 1 < side; x++) {
                // The quad's first corner; a + side is the same corner one row on. For a = 0 the
                // triangles are 0 200 1 and 1 200 201.
                int a = z * side + x;
                std::snprintf(number, sizeof number, "%d %d %d %d %d %d ", a, a + side, a + 1, a + 1, a + side, a + side + 1);
                s += number;
            }
        s += "</VERTICESINDICES> <MATERIALINDICES> ";
        // One material number per triangle, matching the index list above; the 1 is the ID of
        // GROUND.
        for (int f = 0; f < 2 * (side - 1) * (side - 1); f++)
            s += "1 ";
        s += "</MATERIALINDICES> </FACES> </MAXMESH> <POSITION> 0.0 0.0 0.0 </POSITION> <ROTATION> 0.0 0.0 0.0 1.0 "
             "</ROTATION> <PIVOTPOSITION> 0.0 0.0 0.0 </PIVOTPOSITION> <PIVOTROTATION> 0.0 0.0 0.0 1.0 </PIVOTROTATION> "
             "</MESH>\n";
    }
    return s + "<CAMERA> <POSITION> 100.0 40.0 -50.0 </POSITION> <ROTATION> 0.0 0.0 0.0 1.0 </ROTATION> <FOV> 60.0 "
               "</FOV> <NEAR> 1.0 </NEAR> <FAR> 1000.0 </FAR> <ID> 10 </ID> </CAMERA> </SCENE>\n";
}

std::string Jpeg(int side, bool progressive)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The error handler has to be in place before the compressor is created, since creating it can
    // already report errors. It must also live as long as c does.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // Starting from null makes libjpeg allocate the output itself and enlarge it as needed; the
    // memory then belongs to this function.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = c.image_height = static_cast<JDIMENSION>(side);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Picks its defaults by the input colour space, so that has to be set before; quality and
    // progression then adjust those defaults and come after.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(side) * 3);
    unsigned x = 7;
    // jpeg_write_scanlines moves next_scanline on, which is what ends this loop.
    while (c.next_scanline < c.image_height) {
        // A photograph's worth of detail: smooth light with grain.
        for (int i = 0; i < side; i++) {
            x = x * 1103515245u + 12345u;
            // The top four bits, so 0 to 15, added to all three channels of a pixel.
            int grain = static_cast<int>(x >> 28);
            // Red rises from left to right and green from top to bottom. Near the far edge the sum
            // can pass 255 and wraps: 254 + 15 gives 13. Blue stays within 128 to 143.
            row[3 * i] = static_cast<unsigned char>((i * 255 / side + grain) & 0xFF);
            row[3 * i + 1] = static_cast<unsigned char>((c.next_scanline * 255 / c.image_height + grain) & 0xFF);
            row[3 * i + 2] = static_cast<unsigned char>(128 + grain);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    // The pointer and the size are final only after this call. Destroying the compressor does not
    // free the output, hence the copy and the free below.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string bytes(reinterpret_cast<char*>(out), size);
    std::free(out);
    return bytes;
}

// Writes the input files into a folder of its own and mounts the archive. All paths are relative,
// so the working folder stays there for the rest of the process.
struct Fixture {
    std::string folder;
    Fixture()
    {
        // An array, not a pointer to a literal, because mkdtemp writes the chosen name over the X
        // characters.
        char templ[] = "/tmp/skel_data_benchXXXXXX";
        folder = mkdtemp(templ) ? templ : "/tmp";
        // Going on from the wrong folder would scatter the files and make the reads fail, so the
        // program stops here.
        if (chdir(folder.c_str()) != 0)
            std::abort();
        std::system("mkdir -p data/music data/scenes data/textures");
        // The same bytes go into the archive and into a plain file, so the two music cases differ
        // only in where the data is read from.
        std::string mp3 = LongMp3(40837723);
        std::ofstream("data/music/plain.mp3", std::ios::binary) << mp3;
        std::ofstream("data/textures/photo.jpg", std::ios::binary) << Jpeg(4096, false);
        std::ofstream("data/textures/progressive.jpg", std::ios::binary) << Jpeg(4096, true);
        std::string scene = TerrainScene();
        // Holds the long music file and the terrain scene; the plain music file and the pictures
        // stay outside it.
        zipFile zip = zipOpen("data.dat", APPEND_STATUS_CREATE);
        // The data is passed by pointer, so the 40 MB are not copied for the list.
        for (auto& [name, data] : {std::pair<std::string, const std::string*>{"data/music/long.mp3", &mp3},
                 {"data/scenes/terrain.txt", &scene}}) {
            zip_fileinfo info = {};
            zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION);
            zipWriteInFileInZip(zip, data->data(), static_cast<unsigned>(data->size()));
            zipCloseFileInZip(zip);
        }
        // Writes the archive's directory, without which it could not be read; it has to come
        // before the mount.
        zipClose(zip, nullptr);
        VirtualFileSystem::Init("");
        VirtualFileSystem::Mount(VirtualFileSystem::kZipArchive, "data.dat");
    }
    ~Fixture()
    {
        VirtualFileSystem::UnmountAll();
        std::system(("rm -rf '" + folder + "'").c_str());
    }
};

// Built by the first benchmark that asks and shared by the rest, as making the files takes long;
// the destructor runs at exit.
Fixture& Files()
{
    static Fixture fixture;
    return fixture;
}

// The file as it lies (packed, in an archive) and what reading it holds.
void Report(benchmark::State& state, long before, long held, int stored)
{
    // Both figures are in millions of bytes, so they can be compared directly.
    state.counters["stored_MB"] = stored / 1e6;
    state.counters["held_MB"] = static_cast<double>(held - before) / 1e6;
}

void BM_Music(benchmark::State& state, const char* name)
{
    Files();
    // Counting the show's effects links their instances in.
    MusicEffect* music = ShowEffectCount() > 0 ? MusicEffect::From(FindEffect("MP301")) : nullptr;
    if (!music) {
        state.SkipWithError("no music effect");
        return;
    }
    char path[64];
    std::snprintf(path, sizeof path, "data/music/%s", name);
    // Taken after the files are made and the effect is found, so neither counts as held. held
    // starts out equal, so the result is 0 if no read takes place.
    long before = Resident(), held = before;
    for (auto _ : state) {
        if (music->ReadFile(name) != 0)
            state.SkipWithError("not read");
        // Measured between reading and unloading, the only time the data is there; the last
        // iteration's value is the one reported.
        held = Resident();
        // Gives the memory back, so each iteration starts from the same state and held does not
        // grow with the iteration count.
        music->Unload();
    }
    Report(state, before, held, VirtualFileSystem::StoredSize(path));
}
BENCHMARK_CAPTURE(BM_Music, mp3_40MB_archived, "LONG.MP3")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Music, mp3_40MB_plain, "PLAIN.MP3")->Unit(benchmark::kMillisecond);

void BM_SceneText(benchmark::State& state)
{
    Files();
    const char* path = "data/scenes/terrain.txt";
    long before = Resident(), held = before;
    for (auto _ : state) {
        // Inside the loop, so the document is freed at the end of each iteration and that cost is
        // timed too.
        TagDocument document;
        if (document.Load(path) != 0)
            state.SkipWithError("not read");
        // Read before the conversion, so held_MB covers the parsed document and not the converted
        // output, while the time covers both.
        held = Resident();
        MemoryStream out;
        if (ConvertSceneText(document.GetRoot(), path, &out, true) != 0)
            state.SkipWithError("not converted");
    }
    Report(state, before, held, VirtualFileSystem::StoredSize(path));
}
BENCHMARK(BM_SceneText)->Name("BM_SceneText/terrain_160k_vertices_archived")->Unit(benchmark::kMillisecond);

void BM_Picture(benchmark::State& state, const char* path)
{
    Files();
    long before = Resident(), held = before;
    for (auto _ : state) {
        // Freed at the end of each iteration, so the heap reading below counts one picture at a
        // time.
        Image image;
        if (image.Load(path, false) != 0)
            state.SkipWithError("not read");
        held = Resident();
    }
    Report(state, before, held, VirtualFileSystem::StoredSize(path));
}
// Both pictures are made from the same pixels, since Jpeg starts from a fixed seed; the two cases
// therefore differ in the coding alone.
BENCHMARK_CAPTURE(BM_Picture, jpeg_4096_baseline, "data/textures/photo.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Picture, jpeg_4096_progressive, "data/textures/progressive.jpg")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
