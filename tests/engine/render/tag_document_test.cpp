#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "engine/files/virtual_file_system.h"
#include "engine/render/tag_document.h"
#include "platform/win32/windows.h"
#include "tests/engine/files/vfs_fixture.h"
#include "tests/engine/files/zip_writer.h"

namespace {

TEST(TagDocumentTest, NestedElementsAndStrings)
{
    TagDocument doc;
    ASSERT_EQ(doc.Parse("<SHADER> free words here <NAME> \"X\" </NAME> </SHADER>"), 0);
    TagNode* root = doc.GetRoot();
    ASSERT_EQ(root->children.size(), 1u);
    TagNode* shader = root->children[0];
    EXPECT_TRUE(shader->Is("SHADER"));
    ASSERT_EQ(shader->children.size(), 1u);
    TagNode* name = shader->children[0];
    EXPECT_TRUE(name->Is("NAME"));
    ASSERT_EQ(name->children.size(), 1u);
    EXPECT_EQ(name->children[0]->type, TAG_STRING);
    EXPECT_STREQ(name->ChildString(0), "X");
}

TEST(TagDocumentTest, Numbers)
{
    TagDocument doc;
    ASSERT_EQ(doc.Parse("<A> 5 </A>"), 0);
    TagNode* a = doc.GetRoot()->children[0];
    ASSERT_EQ(a->children.size(), 1u);
    EXPECT_EQ(a->children[0]->type, TAG_INTEGER);
    EXPECT_EQ(a->children[0]->value.integer, 5);
    // The "<" right after the number is eaten with it, so A stays open.
    EXPECT_EQ(doc.Parse("<A> 5</A>"), -1);
    EXPECT_EQ(doc.GetRoot(), nullptr);
    ASSERT_EQ(doc.Parse("<B> 1.5 2.5 -3 .5 - </B>"), 0);
    TagNode* b = doc.GetRoot()->children[0];
    ASSERT_EQ(b->children.size(), 5u);
    EXPECT_EQ(b->children[0]->type, TAG_FLOAT);
    EXPECT_EQ(b->children[0]->value.real, 1.5f);
    EXPECT_EQ(b->children[1]->value.real, 2.5f);
    EXPECT_EQ(b->children[2]->value.integer, -3);
    EXPECT_EQ(b->children[3]->value.integer, 5); // the point is skipped
    EXPECT_EQ(b->children[4]->value.integer, 0); // a lone minus
    ASSERT_EQ(doc.Parse("7"), 0);
    EXPECT_EQ(doc.GetRoot()->children[0]->value.integer, 7);
}

TEST(TagDocumentTest, MalformedTokens)
{
    TagDocument doc;
    EXPECT_EQ(doc.Parse("<A> 1.2.3 </A>"), -1);
    // After the last element is closed a bad token just ends the text.
    ASSERT_EQ(doc.Parse("<A> </A> 1.2.3 <B> </B>"), 0);
    EXPECT_EQ(doc.GetRoot()->children.size(), 1u);
    EXPECT_EQ(doc.Parse("</A>"), -1);
    EXPECT_EQ(doc.Parse("<A> </B>"), -1);
    EXPECT_EQ(doc.Parse("<A> \"open </A>"), -1);
    EXPECT_EQ(doc.Parse("<A> <> </A>"), -1);
    EXPECT_EQ(doc.Parse("<A> <x<y> </A>"), -1);
    EXPECT_EQ(doc.Parse("<A> <B//> </A>"), -1);
    EXPECT_EQ(doc.Parse("<A>"), -1);
    EXPECT_EQ(doc.Parse("<B> <A"), -1);
    EXPECT_EQ(doc.Parse("<A"), 0); // nothing open: the text just ends
    ASSERT_EQ(doc.Parse("<A> <B> </> </>"), 0);
    EXPECT_EQ(doc.GetRoot()->children[0]->children.size(), 1u);
    // A slash inside a name closes the element named after it.
    ASSERT_EQ(doc.Parse("<TWO WORDS> <x/TWO WORDS>"), 0);
    EXPECT_TRUE(doc.GetRoot()->children[0]->Is("TWO WORDS"));
    ASSERT_EQ(doc.Parse(""), 0);
    EXPECT_TRUE(doc.GetRoot()->children.empty());
}

TEST(TagDocumentTest, FindChildAndNumberWords)
{
    TagDocument doc;
    ASSERT_EQ(doc.Parse("<N> 5 \"A\" <A> </A> </N>"), 0);
    TagNode* n = doc.GetRoot()->children[0];
    TagNode* found = n->FindChild("A");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->type, TAG_STRING);
    EXPECT_EQ(n->FindChild("5"), nullptr);
    EXPECT_EQ(n->FindChild("a"), nullptr);
    uint32_t word = 0;
    EXPECT_TRUE(n->ChildWord(0, word));
    EXPECT_EQ(word, 5u);
    // A string where a number belongs reads as absent, never as a pointer.
    EXPECT_FALSE(n->ChildWord(1, word));
    EXPECT_FALSE(n->ChildWord(9, word));
    float f;
    ASSERT_EQ(doc.Parse("<C> 1 1.0 </C>"), 0);
    TagNode* c = doc.GetRoot()->children[0];
    ASSERT_TRUE(c->ChildFloat(0, f));
    EXPECT_GT(f, 0.0f);
    EXPECT_LT(f, 1e-44f); // the integer's bit pattern, a denormal
    ASSERT_TRUE(c->ChildFloat(1, f));
    EXPECT_EQ(f, 1.0f);
}

TEST(TagDocumentTest, DeepNestingNeitherOverflowsNorLeaks)
{
    std::string text;
    const int depth = 200000;
    for (int i = 0; i < depth; i++)
        text += "<a>";
    for (int i = 0; i < depth; i++)
        text += "</a>";
    TagDocument doc;
    ASSERT_EQ(doc.Parse(text.c_str()), 0);
    // And a failed deep parse frees its tree too.
    text.resize(text.size() - 4);
    EXPECT_EQ(doc.Parse(text.c_str()), -1);
}

std::string Repeated(const std::string& piece, int count)
{
    std::string text;
    text.reserve(piece.size() * static_cast<size_t>(count));
    for (int i = 0; i < count; i++)
        text += piece;
    return text;
}

// A detailed scene makes millions of nodes: the parser takes as many as the text
// holds, the text's size being bounded where it is read.
TEST(TagDocumentTest, TextsOfMillionsOfNodesParse)
{
    const int limit = 1048576;
    const struct {
        const char* what;
        std::string text;
        int result;
    } cases[] = {
        {"a million numbers", Repeated("1 ", limit), 0},
        {"two million numbers", Repeated("1 ", 2 * limit + 1), 0},
        {"closing tags make no node", Repeated("<A> \"s\" </A>", limit / 2), 0},
        {"a million elements nested", Repeated("<A>", limit + 1) + Repeated("</A>", limit + 1), 0},
        {"one left open", Repeated("<A>", limit + 1) + Repeated("</A>", limit), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TagDocument doc;
        EXPECT_EQ(doc.Parse(c.text.c_str()), c.result);
        EXPECT_EQ(doc.GetRoot() != nullptr, c.result == 0);
    }
}

class TagDocumentLoadTest : public VfsFixture
{
protected:
    void SetUp() override
    {
        VfsFixture::SetUp();
        VirtualFileSystem::Init("");
        Win32ForgetShownMessages();
    }
    void TearDown() override
    {
        VirtualFileSystem::UnmountAll();
        VfsFixture::TearDown();
    }
};

// The packed size the archive's central record gives an entry.
std::string PackedSize(const std::string& archive, const std::string& name)
{
    std::ifstream in(archive, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ZipRecords r = FindZipRecords(bytes, name);
    return std::to_string(ZipField16(bytes, r.central + 20) | ZipField16(bytes, r.central + 22) << 16);
}

// Archived texts a few kilobytes long that unpack to 16 MiB of numbers or elements are
// refused by what they pack to, and so is one of far more tokens than its packed bytes,
// each named as refused, not damaged; a text of as many tokens as a detailed scene has
// (a million and a half) loads.
TEST_F(TagDocumentLoadTest, InflatedTextsAreRefusedByNameAndDetailedOnesLoad)
{
    const int bytes = 16 * 1024 * 1024;
    std::string many;
    unsigned x = 99;
    for (int i = 0; i < 1500000; i++) {
        x = x * 1103515245u + 12345u;
        many += std::to_string((x >> 12) % 160000) + " ";
    }
    // Packs no more than 32 times, yet makes a hundred nodes for each packed byte.
    std::string dense = "<A> ";
    for (unsigned y = 5; dense.size() < (8u << 20);) {
        y = y * 1103515245u + 12345u;
        dense += (y >> 16) % 80 == 0 ? std::to_string(y % 100000) + " " : std::string("1 ");
    }
    dense += "</A>";
    ASSERT_TRUE(WriteZip("data.dat", {{"data/", ""},
                                      {"data/texts/dense.txt", dense},
                                      {"data/texts/numbers.txt", Repeated("1 ", bytes / 2)},
                                      {"data/shaders/elements.txt", Repeated("<A> ", bytes / 4)},
                                      {"data/scenes/many.txt", "<A> " + many + "</A>"},
                                      {"data/shaders/small.txt", "<SHADER> <NAME> \"a\" </NAME> </SHADER>"}}));
    ASSERT_NE(VirtualFileSystem::Mount(VirtualFileSystem::kZipArchive, "data.dat"), -1);
    const struct {
        const char* path;
        int result;
        std::string message;
        size_t children;
    } cases[] = {
        {"data/Texts/numbers.txt", -1,
         "ERROR: Error reading data/texts/numbers.txt: refused, 16777216 bytes unpacked from " +
             PackedSize("data.dat", "data/texts/numbers.txt") + " is too large for a text (at most 32 times its packed size)\n", 0},
        {"data/shaders/elements.txt", -1,
         "ERROR: Error reading data/shaders/elements.txt: refused, 16777216 bytes unpacked from " +
             PackedSize("data.dat", "data/shaders/elements.txt") + " is too large for a text (at most 32 times its packed size)\n", 0},
        {"data/texts/dense.txt", -1,
         "ERROR: Error reading data/texts/dense.txt: refused, more than " +
             std::to_string(TagDocument::kNodesPerStoredByte * std::stoll(PackedSize("data.dat", "data/texts/dense.txt"))) +
             " tokens from " + PackedSize("data.dat", "data/texts/dense.txt") + " packed bytes is too many for a text (at most 4 a byte)\n", 0},
        {"data/scenes/many.txt", 0, "", 1500000},
        {"data/shaders/small.txt", 0, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TagDocument doc;
        testing::internal::CaptureStderr();
        EXPECT_EQ(doc.Load(c.path), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        if (c.result == 0) {
            ASSERT_EQ(doc.GetRoot()->children.size(), 1u);
            EXPECT_EQ(doc.GetRoot()->children[0]->children.size(), c.children);
        }
    }
    EXPECT_EQ(VirtualFileSystem::FirstDamaged(), nullptr);
}

} // namespace
