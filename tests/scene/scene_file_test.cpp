/*
 * Turns scene text into the binary .brx form in memory, reads it back and checks the resulting
 * meshes, lights, cameras and tracks. Convert parses the text and runs ConvertSceneText; ReadBack
 * feeds the bytes to SceneFile::Read, so a value checked after both has passed through writer and
 * reader alike. Faulty texts stop at the first step with -1, and damaged bytes are made by
 * changing a good conversion before the second. The archive test takes the same path through
 * ConvertSceneFile, with a mounted zip as its source.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/files/memory_stream.h"
#include "engine/files/virtual_file_system.h"
#include "engine/render/tag_document.h"
#include "scene/byte_reader.h"
#include "scene/scene_document.h"
#include "scene/scene_file.h"
#include "scene_text.h"
#include "tests/engine/files/vfs_fixture.h"
#include "tests/engine/files/zip_writer.h"

namespace {

using scene_text::CameraText;
using scene_text::MaterialText;
using scene_text::SceneText;

// Parses and converts a text, giving back the bytes written. Without a result pointer a failed
// conversion fails the test here; with one the code is only handed over, so a test that expects -1
// must pass it. The text must parse in both cases.
std::vector<unsigned char> Convert(const std::string& text, int* result = nullptr)
{
    TagDocument doc;
    EXPECT_EQ(doc.Parse(text.c_str()), 0);
    MemoryStream out;
    int r = ConvertSceneText(doc.GetRoot(), "test.txt", &out, true);
    if (result)
        *result = r;
    else
        EXPECT_EQ(r, 0);
    return out.Bytes();
}

// A small scene of one material, one cube and one camera. The byte offsets in
// BrokenCachesEndInAClearError count on its names BOX and METAL, so names of other lengths would
// move them.
std::string OneCube()
{
    return SceneText(MaterialText("METAL", 1) + scene_text::Cube().Text() + CameraText("MAIN", 10, {0, 0, -5}, {0, 0, 0, 1}));
}

int ReadBack(const std::vector<unsigned char>& bytes, SceneFile& file, std::string* error = nullptr)
{
    ByteReader in(bytes.data(), bytes.size(), "x.brx");
    int r = file.Read(in);
    if (error)
        *error = in.Error();
    return r;
}

// Overwrites four bytes in the machine's own byte order, without a length check: at + 4 must not
// pass the end of b.
void PutU32(std::vector<unsigned char>& b, size_t at, uint32_t v)
{
    std::memcpy(b.data() + at, &v, 4);
}

} // namespace

TEST(SceneConversion, CubeConvertsToOneElementAndReadsBack)
{
    std::vector<unsigned char> bytes = Convert(OneCube());
    SceneFile f;
    ASSERT_EQ(ReadBack(bytes, f), 0);
    ASSERT_EQ(f.meshes.size(), 1u);
    const Mesh& m = f.meshes[0]->mesh;
    EXPECT_STREQ(m.name, "BOX");
    ASSERT_EQ(m.elementCount, 1u);
    EXPECT_EQ(m.elements[0].vertexCount, 8u);
    EXPECT_EQ(m.elements[0].indexCount, 36u);
    EXPECT_STREQ(m.elements[0].name, "METAL");
    EXPECT_EQ(f.meshes[0]->parent, -1);
    ASSERT_EQ(f.cameras.size(), 1u);
    EXPECT_STREQ(f.cameras[0].name, "MAIN");
    EXPECT_EQ(f.cameras[0].fov, 60.0f);
    // Positions come back within one quantisation step of the 2-unit range.
    for (unsigned k = 0; k < 8; k++)
        EXPECT_NEAR(std::fabs(m.elements[0].vertices[k].x), 1.0f, 2.0f / 65535.0f);
}

TEST(SceneConversion, TextFaultsEndInTheirReadersMessages)
{
    struct Case {
        const char* what;
        std::string text;
    };
    scene_text::MeshText badIndex = scene_text::Cube();
    badIndex.faces[4] = 99;
    const Case cases[] = {
        {"no camera", SceneText(MaterialText("METAL", 1) + scene_text::Cube().Text())},
        {"face index past the vertices", SceneText(MaterialText("METAL", 1) + badIndex.Text() + CameraText("", 10, {0, 0, 0}, {0, 0, 0, 1}))},
        {"material without a name", SceneText("<MATERIAL> <ID> 1 </ID> </MATERIAL>" + CameraText("", 10, {0, 0, 0}, {0, 0, 0, 1}))},
        {"material naming no textures", SceneText("<MATERIAL> <NAME> \"A\" </NAME> <DIFFUSETEXTUREID> 4 </DIFFUSETEXTUREID>"
                                              "<REFLECTIONTEXTUREID> -1 </REFLECTIONTEXTUREID> <ID> 1 </ID> </MATERIAL>"
            + CameraText("", 10, {0, 0, 0}, {0, 0, 0, 1}))},
        {"camera without FOV", SceneText("<CAMERA> <POSITION> 0.0 0.0 0.0 </POSITION> </CAMERA>")},
        {"light without TYPE", SceneText(CameraText("", 10, {0, 0, 0}, {0, 0, 0, 1}) + "<LIGHT> <POSITION> 0.0 0.0 0.0 </POSITION> <ID> 3 </ID> </LIGHT>")},
        {"no SCENE", "<SCENERY> </SCENERY>"},
        // Numbers the binary file could not hold: an overflowing sample, a far vertex.
        {"infinite track sample", SceneText(MaterialText("METAL", 1) + scene_text::Cube().Text() + CameraText("", 10, {0, 0, 0}, {0, 0, 0, 1})
            + "<CONTROLLER> <TYPE> \"FLOAT\" </TYPE> <OWNERID> 10 </OWNERID> <DATA> <SAMPLES> 1.0 "
            + std::string(60, '9') + ".0 </SAMPLES> </DATA> </CONTROLLER>")},
        {"mesh name over 1024 characters", [] {
             scene_text::MeshText named = scene_text::Cube();
             named.name = std::string(1025, 'N');
             return SceneText(MaterialText("METAL", 1) + named.Text() + CameraText("", 10, {0, 0, 0}, {0, 0, 0, 1}));
         }()},
        {"vertex past 1e18", [] {
             scene_text::MeshText far = scene_text::Cube();
             // 1e30 is still a finite float, so a test for infinity alone would let it through;
             // the limit on size has to catch it.
             far.vertices[0] = 1e30f;
             return SceneText(MaterialText("METAL", 1) + far.Text() + CameraText("", 10, {0, 0, 0}, {0, 0, 0, 1}));
         }()},
    };
    for (const Case& c : cases) {
        int result = 0;
        Convert(c.text, &result);
        EXPECT_EQ(result, -1) << c.what;
    }
}

// Gives each test the file fixture's setup with an initialised file system on top. Teardown runs
// the other way round: the archives are unmounted before the fixture's own teardown.
class SceneFileTest : public VfsFixture
{
protected:
    void SetUp() override
    {
        VfsFixture::SetUp();
        VirtualFileSystem::Init("");
    }
    void TearDown() override
    {
        VirtualFileSystem::UnmountAll();
        VfsFixture::TearDown();
    }
};

// A detailed scene as exported (four terrain tiles of 200 x 200 vertices, 160,000 in
// all, about 10 MB of text) converts from the archive; a member of a few kilobytes that
// unpacks to 16 MiB of tokens is refused by its packed size, named as refused.
TEST_F(SceneFileTest, DetailedScenesConvertAndInflatedTextsAreRefused)
{
    // The tiles form a 2 x 2 grid: t = 3 lands at offsets 99.5, 99.5. Each has 40,000 vertices,
    // which fits the limit of 65535 per element that a single element of 160,000 would exceed.
    std::string terrain;
    for (int t = 0; t < 4; t++)
        terrain += scene_text::Terrain(t + 1, 200, (t % 2) * 99.5f, (t / 2) * 99.5f).Text();
    std::string detailed = SceneText(MaterialText("GROUND", 1) + terrain + CameraText("MAIN", 10, {100, 40, -50}, {0, 0, 0, 1}));
    // The opening takes 12 characters, the loop adds two at a time up to exactly 16777216, and the
    // closing adds 13. The sum is the 16777229 in the expected message, so changing the text
    // changes that number too.
    std::string tokens = "<SCENE> <A> ";
    while (tokens.size() < (16u << 20))
        tokens += "1 ";
    tokens += "</A> </SCENE>";
    ASSERT_TRUE(WriteZip("data.dat", {{"data/scenes/terrain.txt", detailed}, {"data/scenes/tokens.txt", tokens}}));
    ASSERT_NE(VirtualFileSystem::Mount(VirtualFileSystem::kZipArchive, "data.dat"), -1);
    const struct {
        const char* path;
        int result;
        size_t meshes;
        const char* message;
    } cases[] = {
        {"data/scenes/terrain.txt", 0, 4, ""},
        {"data/scenes/tokens.txt", -1, 0, "refused, 16777229 bytes unpacked from "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        MemoryStream out;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ConvertSceneFile(c.path, &out, true), c.result);
        std::string said = testing::internal::GetCapturedStderr();
        // An empty message stands for silence: a good conversion must print nothing. The other
        // text must be reported as refused and not as damaged.
        if (c.message[0]) {
            EXPECT_NE(said.find(c.message), std::string::npos) << said;
            EXPECT_EQ(said.find("damaged"), std::string::npos) << said;
        } else {
            EXPECT_EQ(said, "");
        }
        if (c.result != 0)
            continue;
        SceneFile file;
        ASSERT_EQ(ReadBack(out.Bytes(), file), 0);
        ASSERT_EQ(file.meshes.size(), c.meshes);
        size_t vertices = 0;
        for (const auto& node : file.meshes)
            for (unsigned e = 0; e < node->mesh.elementCount; e++)
                vertices += node->mesh.elements[e].vertexCount;
        EXPECT_GE(vertices, 160000u);
    }
}

TEST(SceneConversion, LightsTracksAndOwners)
{
    std::string lights =
        "<LIGHT> <POSITION> 1.0 2.0 3.0 </POSITION> <TYPE> \"SPOTLIGHT\" </TYPE> <MULTIPLIER> 0.0 </MULTIPLIER> <ID> 20 </ID> </LIGHT>"
        "<LIGHT> <POSITION> 0.0 5.0 0.0 </POSITION> <TYPE> \"OMNI\" </TYPE> <MULTIPLIER> 2.0 </MULTIPLIER>"
        " <FARATTENUATION> 10.0 </FARATTENUATION> <COLOR> 1.0 0.5 0.25 </COLOR> <ID> 21 </ID> </LIGHT>"
        "<LIGHT> <POSITION> 0.0 0.0 0.0 </POSITION> <TYPE> \"DIRECTIONAL\" </TYPE> <ROTATION> 0.0 0.0 0.0 1.0 </ROTATION> <ID> 22 </ID> </LIGHT>";
    // Seven numbers make a POSROT sample, three for the position and four for the rotation; the
    // first track carries a 15th that fills no sample. The other controllers cover a light, an
    // owner id that nothing has, a camera and a type that yields no track.
    std::string controllers =
        "<CONTROLLER> <TYPE> \"POSROT\" </TYPE> <OWNERID> 1 </OWNERID> <DATA> <SAMPLES> "
        "0.0 0.0 0.0 0.0 0.0 0.0 1.0  1.0 0.0 0.0 0.0 0.0 0.0 -1.0  5.0 </SAMPLES> </DATA> </CONTROLLER>"
        "<CONTROLLER> <TYPE> \"POSROT\" </TYPE> <OWNERID> 21 </OWNERID> <DATA> <SAMPLES> 0.0 0.0 0.0 0.0 0.0 0.0 1.0 </SAMPLES> </DATA> </CONTROLLER>"
        "<CONTROLLER> <TYPE> \"POSROT\" </TYPE> <OWNERID> 77 </OWNERID> <DATA> <SAMPLES> </SAMPLES> </DATA> </CONTROLLER>"
        "<CONTROLLER> <TYPE> \"FLOAT\" </TYPE> <OWNERID> 10 </OWNERID> <DATA> <SAMPLES> 40.0 50.0 </SAMPLES> </DATA> </CONTROLLER>"
        "<CONTROLLER> <TYPE> \"SCALE\" </TYPE> <OWNERID> 10 </OWNERID> <DATA> <SAMPLES> 1.0 </SAMPLES> </DATA> </CONTROLLER>";
    std::vector<unsigned char> bytes =
        Convert(SceneText(MaterialText("METAL", 1) + scene_text::Cube().Text() + CameraText("MAIN", 10, {0, 0, -5}, {0, 0, 0, 1}) + lights + controllers));
    SceneFile f;
    ASSERT_EQ(ReadBack(bytes, f), 0);
    ASSERT_EQ(f.lights.size(), 3u);
    // A SPOTLIGHT comes out as a point light. Its multiplier is 0, so an attenuation got by
    // dividing by it would be infinite; both values must still be finite.
    const D3DLIGHT8& off = f.lights[0].light;
    EXPECT_EQ(off.Type, D3DLIGHT_POINT);
    EXPECT_EQ(off.Diffuse.r, 0.0f);
    EXPECT_TRUE(std::isfinite(off.Attenuation0) && std::isfinite(off.Attenuation1));
    const D3DLIGHT8& omni = f.lights[1].light;
    EXPECT_FLOAT_EQ(omni.Attenuation0, 0.0f);
    // Multiplier 2 gives 1 / 2 / 1.5, about 0.333. The multiplier goes into the attenuation and
    // leaves the diffuse colour alone: green stays 0.5.
    EXPECT_FLOAT_EQ(omni.Attenuation1, 1.0f / 2.0f / 1.5f);
    EXPECT_FLOAT_EQ(omni.Diffuse.g, 0.5f);
    EXPECT_FLOAT_EQ(omni.Ambient.r, 0.1f);
    EXPECT_FLOAT_EQ(omni.Range, 1000000.0f);
    EXPECT_EQ(f.lights[2].light.Type, D3DLIGHT_DIRECTIONAL);
    ASSERT_EQ(f.posRotTracks.size(), 3u);
    // 15 values make 2 samples; the second rotation is turned to the first's side.
    EXPECT_EQ(f.posRotTracks[0]->count, 2u);
    // The second quaternion is (0, 0, 0, -1), whose dot product with the first is -1. Negated it
    // is the same rotation, and blending between the two samples then no longer takes the long way
    // round.
    EXPECT_FLOAT_EQ(f.posRotTracks[0]->samples[1].rotation.w, 1.0f);
    EXPECT_FLOAT_EQ(f.posRotTracks[0]->rate, 30.0f);
    // An owner is a kind and an index into that kind's list: 0 for meshes, 1 for lights, 2 for
    // cameras. Id 21 is the second light, hence index 1; id 77 belongs to nothing and gets index
    // -1, yet its track is kept.
    EXPECT_EQ(f.posRotOwners[0].kind, 0u);
    EXPECT_EQ(f.posRotOwners[0].index, 0);
    EXPECT_EQ(f.posRotOwners[1].kind, 1u);
    EXPECT_EQ(f.posRotOwners[1].index, 1);
    EXPECT_EQ(f.posRotOwners[2].index, -1);
    ASSERT_EQ(f.floatTracks.size(), 1u);
    EXPECT_EQ(f.floatTracks[0]->rate, 30u);
    EXPECT_EQ(f.floatOwners[0].kind, 2u);
    EXPECT_EQ(f.floatOwners[0].index, 0);
}

TEST(SceneConversion, ControllersOfUnknownTypeAreSkippedWhateverTheyLack)
{
    const std::string base = MaterialText("METAL", 1) + scene_text::Cube().Text() + CameraText("MAIN", 10, {0, 0, -5}, {0, 0, 0, 1});
    const std::string known =
        "<CONTROLLER> <TYPE> \"FLOAT\" </TYPE> <OWNERID> 10 </OWNERID> <DATA> <SAMPLES> 40.0 </SAMPLES> </DATA> </CONTROLLER>";
    struct Case {
        const char* what;
        std::string controller;
        int result;
    };
    // The type decides before anything else is asked for: an unknown one needs no owner or data,
    // while a missing type or an incomplete known one fails the whole conversion. Types match by
    // exact case, so posrot is unknown.
    const Case cases[] = {
        {"unknown, no DATA", "<CONTROLLER> <TYPE> \"SCALE\" </TYPE> <OWNERID> 10 </OWNERID> </CONTROLLER>", 0},
        {"unknown, no SAMPLES", "<CONTROLLER> <TYPE> \"SCALE\" </TYPE> <OWNERID> 10 </OWNERID> <DATA> </DATA> </CONTROLLER>", 0},
        {"unknown, no OWNERID", "<CONTROLLER> <TYPE> \"SCALE\" </TYPE> <DATA> <SAMPLES> 1.0 </SAMPLES> </DATA> </CONTROLLER>", 0},
        {"unknown, nothing but TYPE", "<CONTROLLER> <TYPE> \"posrot\" </TYPE> </CONTROLLER>", 0},
        {"unknown, samples that are no numbers", "<CONTROLLER> <TYPE> \"SCALE\" </TYPE> <DATA> <SAMPLES> \"x\" </SAMPLES> </DATA> </CONTROLLER>", 0},
        {"no TYPE", "<CONTROLLER> <OWNERID> 10 </OWNERID> <DATA> <SAMPLES> 1.0 </SAMPLES> </DATA> </CONTROLLER>", -1},
        {"FLOAT without OWNERID", "<CONTROLLER> <TYPE> \"FLOAT\" </TYPE> <DATA> <SAMPLES> 1.0 </SAMPLES> </DATA> </CONTROLLER>", -1},
        {"POSROT without DATA", "<CONTROLLER> <TYPE> \"POSROT\" </TYPE> <OWNERID> 1 </OWNERID> </CONTROLLER>", -1},
    };
    for (const Case& c : cases) {
        int result = 0;
        std::vector<unsigned char> bytes = Convert(SceneText(base + c.controller + known), &result);
        ASSERT_EQ(result, c.result) << c.what;
        if (result != 0)
            continue;
        // The known controller after it is still read.
        SceneFile f;
        ASSERT_EQ(ReadBack(bytes, f), 0) << c.what;
        EXPECT_EQ(f.posRotTracks.size(), 0u) << c.what;
        ASSERT_EQ(f.floatTracks.size(), 1u) << c.what;
        EXPECT_EQ(f.floatTracks[0]->samples[0], 40.0f) << c.what;
    }
}

TEST(SceneConversion, FloatsWithoutAPointAreBitPatterns)
{
    scene_text::MeshText cube = scene_text::Cube();
    std::string text = cube.Text();
    size_t at = text.find("<POSITION> ");
    // Replaces the first position up to but not including its closing tag, so the text stays well
    // formed with three numbers that have no point.
    text.replace(at, text.find("</POSITION>", at) - at, "<POSITION> 1 2 3 ");
    std::vector<unsigned char> bytes = Convert(SceneText(MaterialText("METAL", 1) + text + CameraText("", 10, {0, 0, 0}, {0, 0, 0, 1})));
    SceneFile f;
    ASSERT_EQ(ReadBack(bytes, f), 0);
    float one;
    // The text 1 becomes the float whose bits are 0x00000001, about 1.4e-45, not 1.0. The
    // comparison has to be exact, as one with a tolerance could not tell it from zero.
    uint32_t bits = 1;
    std::memcpy(&one, &bits, 4);
    EXPECT_EQ(f.meshes[0]->position.x, one);
}

TEST(SceneFileRead, BrokenCachesEndInAClearError)
{
    const std::vector<unsigned char> good = Convert(OneCube());
    // Offsets: version 0, mesh count 4, name length 8, name 12..14, element count 15, V 19, I 23.
    struct Case {
        const char* what;
        void (*change)(std::vector<unsigned char>&);
        const char* field;
    };
    // Counts fail for different reasons: 70000 vertices exceed the limit of 65535, while 60000 are
    // allowed but need more bytes than the file has. 35 indices leave a triangle incomplete, and
    // 0x7FC00000 is the bit pattern of a NaN.
    const Case cases[] = {
        {"old version", [](std::vector<unsigned char>& b) { PutU32(b, 0, 5); }, "El .brx es de una version antigua"},
        {"mesh count inflated", [](std::vector<unsigned char>& b) { PutU32(b, 4, 0x10000000); }, "mesh count"},
        {"name length inflated", [](std::vector<unsigned char>& b) { PutU32(b, 8, 0xFFFFFF00); }, "mesh name length"},
        {"element count inflated", [](std::vector<unsigned char>& b) { PutU32(b, 15, 0x7FFFFFFF); }, "mesh element count"},
        {"vertex count over 65535", [](std::vector<unsigned char>& b) { PutU32(b, 19, 70000); }, "element vertex count"},
        {"vertex count past the bytes", [](std::vector<unsigned char>& b) { PutU32(b, 19, 60000); }, "element"},
        {"index count not a multiple of 3", [](std::vector<unsigned char>& b) { PutU32(b, 23, 35); }, "element index count"},
        {"index past the vertices", [](std::vector<unsigned char>& b) {
             // The first index byte follows the 4-byte name "METAL" length and name.
             size_t at = 27 + 24 + 8 * 17 + 16 + 4 + 5;
             // The offset adds up to 212. With eight vertices the valid indices are 0 to 7, so 8
             // is the smallest that must be refused.
             b[at] = 8;
         }, "element index"},
        {"NaN range", [](std::vector<unsigned char>& b) { PutU32(b, 27, 0x7FC00000); }, "element position minimum"},
        {"truncated", [](std::vector<unsigned char>& b) { b.resize(b.size() - 3); }, "ends early"},
        {"empty", [](std::vector<unsigned char>& b) { b.clear(); }, "version"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> b = good;
        c.change(b);
        SceneFile f;
        std::string error;
        EXPECT_EQ(ReadBack(b, f, &error), -1) << c.what;
        EXPECT_NE(error.find(c.field), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find("x.brx"), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find("at byte"), std::string::npos) << c.what << ": " << error;
    }
    // Every single-bit flip and every cut ends in success or an error, never a crash.
    for (size_t i = 0; i < good.size(); i++) {
        std::vector<unsigned char> b = good;
        // One bit per byte is flipped, its position moving on with i: byte 10 gets bit 2.
        b[i] ^= static_cast<unsigned char>(1u << (i % 8));
        SceneFile f;
        // The result is left open, because a flip that only alters a stored value may still give a
        // readable file.
        ReadBack(b, f);
        // Keeps the first i bytes, from none to all but the last. Every such cut must fail, so the
        // format has no part at its end that may be left off.
        std::vector<unsigned char> cut(good.begin(), good.begin() + static_cast<long>(i));
        SceneFile g;
        EXPECT_EQ(ReadBack(cut, g), -1) << i;
    }
}
