#include "engine/files/text_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/files/virtual_file_system.h"
#include "platform/win32/windows.h"
#include "tests/engine/files/vfs_fixture.h"
#include "tests/engine/files/zip_writer.h"

namespace {

class TextFileTest : public VfsFixture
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

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a terrain of a detailed scene looks like: coordinates and indices, packing
// a few times smaller, as real scene texts do.
std::string SceneLikeText(size_t bytes)
{
    std::string text;
    text.reserve(bytes + 32);
    unsigned x = 777;
    for (int i = 0; text.size() < bytes; i++) {
        x = x * 1103515245u + 12345u;
        char number[32];
        if (i % 2)
            std::snprintf(number, sizeof number, "%.4f ", (x >> 8) % 40000 / 100.0);
        else
            std::snprintf(number, sizeof number, "%d ", i / 3 % 40000);
        text += number;
    }
    text.resize(bytes);
    return text;
}

// The packed size the archive's central record gives an entry.
int PackedSize(const std::string& archive, const std::string& name)
{
    ZipRecords r = FindZipRecords(archive, name);
    return static_cast<int>(ZipField16(archive, r.central + 20) | ZipField16(archive, r.central + 22) << 16);
}

TEST_F(TextFileTest, ReadsWhatIsThereAndSaysWhyTheRestFails)
{
    const int largest = TextFile::kBound.largest;
    std::string varied;
    unsigned x = 12345;
    for (int i = 0; i < 20000; i++) {
        x = x * 1103515245u + 12345u;
        varied += static_cast<char>('a' + (x >> 16) % 26);
    }
    std::string tokens;
    for (int i = 0; i < 8 << 20; i++)
        tokens += "1 ";
    WriteFile("data/loose.txt", "on disk");
    WriteFile("data/spaces.txt", std::string(6 << 20, ' '));
    ASSERT_TRUE(WriteZip("data.dat", {{"data/", ""},
                                      {"data/packed.txt", "in the archive"},
                                      {"data/damaged.txt", varied},
                                      {"data/claims.txt", "short"},
                                      {"data/scene.txt", SceneLikeText(10 << 20)},
                                      {"data/free.txt", std::string(TextFile::kBound.free, ' ')},
                                      {"data/tokens.txt", tokens}}));
    // Past the largest a text may be; sparse, so nothing is written.
    { std::ofstream("data/huge.txt"); }
    ASSERT_EQ(truncate("data/huge.txt", largest + 1), 0);
    std::string bytes = Slurp("data.dat");
    ASSERT_TRUE(FlipZipEntryData(bytes, "data/damaged.txt", 2000));
    // A record claiming 400 MB for five bytes: refused by its claim, nothing inflated.
    ASSERT_TRUE(SetZipEntrySize(bytes, "data/claims.txt", 400u << 20));
    std::ofstream("data.dat", std::ios::binary | std::ios::trunc) << bytes;
    ASSERT_NE(VirtualFileSystem::Mount(VirtualFileSystem::kZipArchive, "data.dat"), -1);
    std::string tokensRefused = "ERROR: Error reading data/tokens.txt: refused, 16777216 bytes unpacked from " +
                                std::to_string(PackedSize(bytes, "data/tokens.txt")) +
                                " is too large for a text (at most 32 times its packed size)\n";

    struct Case {
        const char* path;
        TextFile::Result result;
        int size;
        std::string message;
    } cases[] = {
        {"Data/Loose.txt", TextFile::kRead, 7, ""},
        {"data/packed.txt", TextFile::kRead, 14, ""},
        // A plain file is held only to the largest size: it costs what it is.
        {"data/spaces.txt", TextFile::kRead, 6 << 20, ""},
        {"data/scene.txt", TextFile::kRead, 10 << 20, ""},
        {"data/free.txt", TextFile::kRead, TextFile::kBound.free, ""},
        {"data/none.txt", TextFile::kNotFound, 0, ""},
        {"data/damaged.txt", TextFile::kUnreadable, 0, "ERROR: Error reading data/damaged.txt: damaged in data.dat\n"},
        {"data/claims.txt", TextFile::kRefused, 0,
         "ERROR: Error reading data/claims.txt: refused, 419430400 bytes is too large for a text (at most 67108864)\n"},
        {"data/tokens.txt", TextFile::kRefused, 0, tokensRefused},
        {"data/huge.txt", TextFile::kRefused, 0,
         "ERROR: Error reading data/huge.txt: refused, 67108865 bytes is too large for a text (at most 67108864)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char* text = nullptr;
        int size = -1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(TextFile::Load(c.path, &text, &size), c.result);
        EXPECT_EQ(VirtualFileSystem::Refused(c.path), c.result == TextFile::kRefused);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(size, c.size);
        if (c.result == TextFile::kRead) {
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text[size], '\0');
            EXPECT_EQ(static_cast<int>(std::string(text).size()), c.size);
        } else {
            EXPECT_EQ(text, nullptr);
        }
        std::free(text);
    }
    EXPECT_TRUE(VirtualFileSystem::Holds("data/damaged.txt"));
    EXPECT_TRUE(VirtualFileSystem::Holds("DATA\\loose.txt"));
    EXPECT_FALSE(VirtualFileSystem::Holds("data/none.txt"));
    EXPECT_FALSE(VirtualFileSystem::Holds("data"));
}

} // namespace
