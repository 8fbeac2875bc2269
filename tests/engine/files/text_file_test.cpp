#include "engine/files/text_file.h"

#include <gtest/gtest.h>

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

TEST_F(TextFileTest, ReadsWhatIsThereAndSaysWhyTheRestFails)
{
    const int limit = TextFile::kMaxSize;
    std::string varied;
    unsigned x = 12345;
    for (int i = 0; i < 20000; i++) {
        x = x * 1103515245u + 12345u;
        varied += static_cast<char>('a' + (x >> 16) % 26);
    }
    WriteFile("data/loose.txt", "on disk");
    ASSERT_TRUE(WriteZip("data.dat", {{"data/", ""},
                                      {"data/packed.txt", "in the archive"},
                                      {"data/damaged.txt", varied},
                                      {"data/claims.txt", "short"},
                                      {"data/full.txt", std::string(limit, ' ')},
                                      {"data/over.txt", std::string(limit + 1, ' ')}}));
    std::string bytes = Slurp("data.dat");
    ASSERT_TRUE(FlipZipEntryData(bytes, "data/damaged.txt", 2000));
    // A record claiming 400 MB for five bytes: refused by its claim, nothing inflated.
    ASSERT_TRUE(SetZipEntrySize(bytes, "data/claims.txt", 400u << 20));
    std::ofstream("data.dat", std::ios::binary | std::ios::trunc) << bytes;
    ASSERT_NE(VirtualFileSystem::Mount(VirtualFileSystem::kZipArchive, "data.dat"), -1);

    struct Case {
        const char* path;
        TextFile::Result result;
        int size;
        const char* message;
    } cases[] = {
        {"Data/Loose.txt", TextFile::kRead, 7, ""},
        {"data/packed.txt", TextFile::kRead, 14, ""},
        {"data/full.txt", TextFile::kRead, limit, ""},
        {"data/none.txt", TextFile::kNotFound, 0, ""},
        {"data/damaged.txt", TextFile::kUnreadable, 0, "ERROR: Error reading data/damaged.txt: damaged in data.dat\n"},
        {"data/claims.txt", TextFile::kUnreadable, 0,
         "ERROR: Error reading data/claims.txt: 419430400 bytes is too large for a text (at most 16777216)\n"},
        {"data/over.txt", TextFile::kUnreadable, 0,
         "ERROR: Error reading data/over.txt: 16777217 bytes is too large for a text (at most 16777216)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char* text = nullptr;
        int size = -1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(TextFile::Load(c.path, &text, &size), c.result);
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
