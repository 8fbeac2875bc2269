// The texts file, the glyph layout with its per-character fade, and the text
// effect's commands and failure messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "effects/effect_instances.h"
#include "effects/scene_effect.h"
#include "effects/text_effect.h"
#include "effects/text_layout.h"
#include "effects/texts_file.h"
#include "engine/files/virtual_file_system.h"
#include "engine/render/render_queue.h"
#include "engine/render/shader_manager.h"
#include "platform/win32/windows.h"
#include "scene_text.h"

namespace {

const char* kTexts = R"(
<TEXT> <ID> "HELLO" </ID>
  <DATA> "AB C" <BR> </BR> <COLOR> 1.0 0.5 0.0 </COLOR> "D" 7 </DATA> </TEXT>
<TEXT> <ID> "lower" </ID> <DATA> "x" </DATA> </TEXT>
<TEXT> <DATA> "no id" </DATA> </TEXT>
<TEXT> <ID> 12 </ID> <DATA> "number id" </DATA> </TEXT>
<TEXT> <ID> "HELLO" </ID> <DATA> "second" </DATA> </TEXT>
<TEXT> <ID> "BADCOLOR" </ID> <DATA> <COLOR> 1.0 0.5 </COLOR> "E" <COLOR> 1 0 0 </COLOR> "F" </DATA> </TEXT>
<TEXT> <ID> "EMPTY" </ID> </TEXT>
<OTHER> <ID> "IGNORED" </ID> </OTHER>
)";

std::string Stderr(const std::function<void()>& run)
{
    Win32ForgetShownMessages();
    testing::internal::CaptureStderr();
    run();
    return testing::internal::GetCapturedStderr();
}

class TextTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_GT(ShowEffectCount(), 0);
        const char* dir = std::getenv("TEST_TMPDIR");
        ASSERT_NE(dir, nullptr);
        ASSERT_EQ(chdir(dir), 0);
        ASSERT_EQ(std::system("mkdir -p data/texts"), 0);
        std::ofstream("data/texts/text.txt") << kTexts;
        VirtualFileSystem::Init("");
    }
    void SetUp() override
    {
        std::string err = Stderr([] { ASSERT_EQ(TextLibrary::Load("data/texts/text.txt"), 0); });
        loadMessages = err;
    }
    void TearDown() override { TextLibrary::Free(); }
    std::string loadMessages;
};

TEST_F(TextTest, LibraryReadsWordsBreaksAndColours)
{
    EXPECT_EQ(loadMessages,
              "ERROR: El texto tiene que tener <ID>\"nombretexto\"</ID>\n"
              "ERROR: El color del texto BADCOLOR tiene que tener tres valores r g b\n");
    EXPECT_EQ(TextLibrary::Count(), 5);  // the TEXT without an ID and the one with a number are skipped
    const TextEntry* hello = TextLibrary::Find("HELLO");
    ASSERT_NE(hello, nullptr);
    EXPECT_EQ(hello->totalCharacters, 5);
    ASSERT_EQ(hello->parts.size(), 4u);  // the number in DATA is no word
    EXPECT_EQ(hello->parts[0].kind, TextPart::kWord);
    EXPECT_EQ(hello->parts[0].word, "AB C");
    EXPECT_EQ(hello->parts[1].kind, TextPart::kLineBreak);
    EXPECT_EQ(hello->parts[2].kind, TextPart::kColour);
    EXPECT_EQ(hello->parts[2].colour, 0xFF7F00u);
    EXPECT_EQ(hello->parts[3].word, "D");
    const TextEntry* bad = TextLibrary::Find("BADCOLOR");
    ASSERT_NE(bad, nullptr);
    ASSERT_EQ(bad->parts.size(), 2u);  // both malformed colours skipped (integers are no colour values)
    EXPECT_EQ(bad->parts[0].word, "E");
    EXPECT_EQ(bad->parts[1].word, "F");
    EXPECT_EQ(TextLibrary::Find("EMPTY")->parts.size(), 0u);
    EXPECT_EQ(TextLibrary::Find("LOWER"), nullptr);  // names are case-sensitive
    EXPECT_NE(TextLibrary::Find("lower"), nullptr);
    EXPECT_EQ(TextLibrary::Find("IGNORED"), nullptr);
    // two texts named alike: the first
    EXPECT_EQ(TextLibrary::Find("HELLO")->parts[0].word, "AB C");
    // the last extension is replaced by .txt
    EXPECT_EQ(TextLibrary::Load("data/texts/text.dat"), 0);
    EXPECT_NE(TextLibrary::Find("HELLO"), nullptr);
    EXPECT_EQ(TextLibrary::Load("data/texts/missing.txt"), -1);
    unsigned generation = TextLibrary::Generation();
    EXPECT_EQ(TextLibrary::Free(), 0);
    EXPECT_NE(TextLibrary::Generation(), generation);
    EXPECT_EQ(TextLibrary::Count(), 0);
    EXPECT_EQ(TextLibrary::Find("HELLO"), nullptr);
}

struct Placed
{
    unsigned char code;
    bool drawn;
    float x, z;
    unsigned alpha;
    unsigned rgb;
};

std::vector<Placed> Lay(const TextEntry& text, float first, float step, float scale = 1.0f)
{
    static float widths[256];
    for (int c = 0; c < 256; ++c)
        widths[c] = static_cast<float>(c % 7);
    TextLayout layout;
    layout.origin = {100, 0, 0};
    layout.scale = scale;
    layout.lineHeight = 10.0f;
    layout.widths = widths;
    std::vector<Placed> out;
    layout.Run(text, first, step, [&](const TextLayout::Glyph& g) {
        out.push_back({g.code, g.drawn, g.position.x, g.position.z, g.colour >> 24, g.colour & 0xFFFFFF});
    });
    return out;
}

TEST_F(TextTest, GlyphsAdvanceAndBreakLines)
{
    const TextEntry* hello = TextLibrary::Find("HELLO");
    std::vector<Placed> p = Lay(*hello, 0.0f, 0.0f, 2.0f);
    ASSERT_EQ(p.size(), 5u);
    // 'A' = 65: width 2, 'B' = 66: width 3; advance (width + 0.5) x scale, a blank 6.5 x scale
    EXPECT_FLOAT_EQ(p[0].x, 100.0f);
    EXPECT_FLOAT_EQ(p[1].x, 100.0f + 2.5f * 2);
    EXPECT_FLOAT_EQ(p[2].x, 100.0f + 2.5f * 2 + 3.5f * 2);
    EXPECT_FALSE(p[2].drawn);
    EXPECT_FLOAT_EQ(p[3].x, 100.0f + 2.5f * 2 + 3.5f * 2 + 6.5f * 2);
    // the break: back to x 0, one line height x scale along the third axis
    EXPECT_FLOAT_EQ(p[4].x, 100.0f);
    EXPECT_FLOAT_EQ(p[4].z, 20.0f);
    EXPECT_EQ(p[0].rgb, 0xFFFFFFu);
    EXPECT_EQ(p[4].rgb, 0xFF7F00u);
    // never faded: every glyph transparent
    for (const Placed& g : p)
        EXPECT_EQ(g.alpha, 0u);
    // characters are unsigned: a byte above 127 reads its own width
    TextEntry accented;
    accented.parts.push_back({TextPart::kWord, "\xE9", 0});
    accented.parts.push_back({TextPart::kWord, "A", 0});
    std::vector<Placed> a = Lay(accented, 0.0f, 0.0f);
    EXPECT_EQ(a[0].code, 0xE9);
    EXPECT_FLOAT_EQ(a[1].x, 100.0f + (0xE9 % 7) + 0.5f);
}

TEST_F(TextTest, FadesWriteTheTextInAndOut)
{
    TextEntry eleven;
    eleven.parts.push_back({TextPart::kWord, "ABCDEFGHIJK", 0});
    struct Case { bool in; float duration, t; unsigned alpha0, alpha1, alpha10; };
    const Case cases[] = {
        {true, 2, 11, 127, 126, 117},    // half-way in
        {true, 2, 11.9f, 242, 241, 232}, // each later glyph a step behind
        {true, 2, 12.05f, 255, 255, 251},
        {true, 2, 12.2f, 255, 255, 255},
        {true, 2, 9, 0, 0, 0},           // before the start
        {false, 2, 10, 255, 255, 255},
        {false, 2, 11, 127, 128, 137},
        {false, 2, 11.9f, 12, 13, 22},   // later glyphs vanish a little later
        {false, 2, 12.02f, 0, 0, 7},
        {false, 2, 30, 0, 0, 0},
        {true, 0, 10, 255, 255, 255},    // a fade of no length is finished
        {false, 0, 10, 0, 0, 0},
        {true, -1, 10, 255, 255, 255},
    };
    for (const Case& c : cases) {
        float first, step;
        TextLayout::Fade(c.in, !c.in, 10.0f, c.duration, c.t, &first, &step);
        std::vector<Placed> p = Lay(eleven, first, step);
        ASSERT_EQ(p.size(), 11u);
        EXPECT_EQ(p[0].alpha, c.alpha0) << c.in << " " << c.duration << " at " << c.t;
        EXPECT_EQ(p[1].alpha, c.alpha1) << c.in << " " << c.duration << " at " << c.t;
        EXPECT_EQ(p[10].alpha, c.alpha10) << c.in << " " << c.duration << " at " << c.t;
    }
}

TEST_F(TextTest, CommandsCheckWhatTheyAreGiven)
{
    auto* text = static_cast<TextEffect*>(FindEffect("TEXT_00"));
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(text->GetKind(), EffectKind::Text);
    // the script upper-cases its commands: an ID written in lower case is never found
    EXPECT_EQ(Stderr([&] { EXPECT_EQ(text->Command(0, "SETTEXT LOWER"), -1); }),
              "ERROR: Texto con id LOWER no existe!\n");
    EXPECT_EQ(text->Command(0, "SETTEXT HELLO"), 0);
    EXPECT_EQ(text->GetText(), TextLibrary::Find("HELLO"));
    // the text is found again when the library is read again, and lost when it is freed
    ASSERT_EQ(TextLibrary::Load("data/texts/text.txt"), 0);
    ASSERT_NE(text->GetText(), nullptr);
    EXPECT_EQ(text->GetText(), TextLibrary::Find("HELLO"));
    TextLibrary::Free();
    EXPECT_EQ(text->GetText(), nullptr);
    ASSERT_EQ(TextLibrary::Load("data/texts/text.txt"), 0);
    EXPECT_EQ(text->GetText(), TextLibrary::Find("HELLO"));

    EXPECT_EQ(Stderr([&] { EXPECT_EQ(text->Command(0, "SETTARGET NOSCENE OBJ"), -1); }),
              "ERROR: Escena NOSCENE no existe!\n");
    EXPECT_EQ(text->Command(0, "SETTARGET ESCENA_03 PATH"), 0);
    EXPECT_EQ(text->GetTarget(), FindEffect("ESCENA_03"));
    EXPECT_STREQ(text->GetObjectName(), "PATH");
    // not a scene: refused, the previous target kept
    EXPECT_EQ(Stderr([&] { EXPECT_EQ(text->Command(0, "SETTARGET IMAGE_00 PATH"), -1); }),
              "ERROR: Escena IMAGE_00 no existe!\n");
    EXPECT_EQ(text->GetTarget(), FindEffect("ESCENA_03"));
    EXPECT_EQ(Stderr([&] { EXPECT_EQ(text->Command(0, "SETFONT FILTER"), -1); }), "ERROR: FILTER no es una escena\n");
    EXPECT_EQ(text->GetFont(), nullptr);
    EXPECT_EQ(text->Command(0, "SETFONT ESCENA_04"), 0);
    EXPECT_EQ(text->GetFont(), FindEffect("ESCENA_04"));
    EXPECT_EQ(text->Command(0, "SETFONT NOSUCH"), 0);  // reported when rendering
    EXPECT_EQ(text->GetFont(), nullptr);
    EXPECT_EQ(text->Command(0, "SETSCALE 2.5"), 0);
    EXPECT_FLOAT_EQ(text->GetScale(), 2.5f);
    EXPECT_EQ(text->Command(0, "SETSCALE"), 0);
    EXPECT_FLOAT_EQ(text->GetScale(), 1.0f);
    EXPECT_EQ(text->Command(0, "LAYER 6"), 0);
    EXPECT_EQ(text->GetLayer(), 6);
    text->SetLayer(0);

    // a render error is told once per cause, while Render keeps failing
    std::string err = Stderr([&] {
        for (int frame = 0; frame < 3; ++frame)
            EXPECT_EQ(text->Render(static_cast<float>(frame)), -1);
    });
    EXPECT_EQ(err, "ERROR: TEXT_00 esta usando una font que no existe\n");
}

std::vector<const RenderItem*> s_drawn;

void Record(Shader*, RenderItem** items, int count, bool)
{
    s_drawn.insert(s_drawn.end(), items, items + count);
}

// A font scene of two meshes: glyph A and either glyph B or a mesh that is no glyph.
std::string FontText(bool withB)
{
    using namespace scene_text;
    MeshText a = Cube(0.5f);
    a.name = "GLYPH_065";
    MeshText b = Cube(0.5f);
    b.name = withB ? "GLYPH_066" : "STAND";
    b.id = 2;
    return SceneText(MaterialText("METAL", 1) + a.Text() + b.Text() + CameraText("FRONT", 10, {0, 0, -5}, {0, 0, 0, 1}));
}

// Loading the font scene again frees its glyph meshes; the allocator tends to hand
// the same node array back, and the text must still draw the meshes now loaded.
TEST_F(TextTest, ReloadedFontsDrawTheirNewGlyphs)
{
    ASSERT_EQ(std::system("mkdir -p data/scenes"), 0);
    ASSERT_EQ(ShaderManager::Init(), 0);
    RenderQueue::DrawFunction previous = RenderQueue::SetDrawFunction(Record);
    auto* text = static_cast<TextEffect*>(FindEffect("TEXT_00"));
    auto* font = static_cast<SceneEffect*>(FindEffect("ESCENA_04"));
    ASSERT_NE(text, nullptr);
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(text->Command(0, "SETTEXT HELLO"), 0);
    ASSERT_EQ(text->Command(0, "SETFONT ESCENA_04"), 0);
    ASSERT_EQ(text->Command(0, "SETTARGET ESCENA_04 GLYPH_065"), 0);
    const MeshNode* firstNodes = nullptr;
    for (bool withB : {false, true, false, true}) {
        std::ofstream("data/scenes/font.txt") << FontText(withB);
        std::remove("data/scenesbin/font.brx");
        ASSERT_EQ(font->Load("font.txt"), 0);
        if (!firstNodes)
            firstNodes = font->GetScene().nodes;
        s_drawn.clear();
        EXPECT_EQ(text->Render(0.0f), 1);
        // "AB C" and "D": A always, B when the font has it.
        std::vector<const RenderItem*> want;
        for (const char* glyph : {"GLYPH_065", "GLYPH_066"}) {
            MeshNode* node = font->GetScene().FindMesh(glyph);
            for (int i = 0; node && i < node->renderMesh->batchCount; ++i)
                want.push_back(&node->renderMesh->batches[i]);
        }
        EXPECT_EQ(s_drawn, want) << "with B " << withB;
    }
    // Only the sanitizer build spreads the arrays over new addresses.
    RecordProperty("same_node_array", firstNodes == font->GetScene().nodes ? "yes" : "no");
    font->Unload();
    RenderQueue::SetDrawFunction(previous);
    ShaderManager::Shutdown();
}

} // namespace
