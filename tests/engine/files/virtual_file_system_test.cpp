#include "engine/files/virtual_file_system.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/files/memory_file.h"
#include "engine/files/path.h"
#include "engine/files/stream.h"
#include "tests/engine/files/vfs_fixture.h"
#include "tests/engine/files/zip_writer.h"

namespace {

class VirtualFileSystemTest : public VfsFixture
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

    static std::string ReadAll(const char* path)
    {
        Stream* s = VirtualFileSystem::Open(path, "rb");
        if (!s)
            return "<none>";
        VirtualFileSystem::Seek(s, 0, 2);
        int size = VirtualFileSystem::Tell(s);
        VirtualFileSystem::Seek(s, 0, 0);
        std::string data(static_cast<size_t>(size), 0);
        int got = size > 0 ? VirtualFileSystem::Read(data.data(), size, 1, s) : 0;
        VirtualFileSystem::Close(s);
        return size == 0 || got == 1 ? data : "<short>";
    }

    static std::vector<std::string> List(const char* folder, const char* pattern)
    {
        std::vector<std::string> names;
        if (VirtualFileSystem::FindFirst(folder, pattern)) {
            char out[kMaxPath];
            while (VirtualFileSystem::FindNext(out))
                names.push_back(out);
        }
        VirtualFileSystem::FindClose();
        return names;
    }
};

TEST_F(VirtualFileSystemTest, CapitalsAndBackslashesFindTheLowerCaseFile)
{
    WriteFile("data/scenes/x.txt", "scene");
    EXPECT_EQ(ReadAll("DATA\\Scenes\\X.TXT"), "scene");
    EXPECT_EQ(ReadAll("data//scenes\\\\x.txt"), "scene");
    EXPECT_EQ(VirtualFileSystem::Open("data/scenes/missing.txt", "rb"), nullptr);
}

TEST_F(VirtualFileSystemTest, DiskFirstThenTheArchivesNewestFirst)
{
    ASSERT_TRUE(WriteZip("data.dat", {{"data/", ""}, {"data/both.txt", "archive"}, {"data/only.txt", "packed"}}));
    ASSERT_TRUE(WriteZip("more.dat", {{"data/", ""}, {"data/only.txt", "newer"}}));
    WriteFile("data/both.txt", "loose");
    EXPECT_EQ(VirtualFileSystem::Mount(VirtualFileSystem::kZipArchive, "data.dat"), 0);
    EXPECT_EQ(ReadAll("data/both.txt"), "loose");
    EXPECT_EQ(ReadAll("Data/Only.TXT"), "packed");
    int newer = VirtualFileSystem::Mount(VirtualFileSystem::kZipArchive, "more.dat");
    EXPECT_EQ(newer, 1);
    EXPECT_EQ(ReadAll("data/only.txt"), "newer");
    VirtualFileSystem::Unmount(newer);
    EXPECT_EQ(ReadAll("data/only.txt"), "packed");
}

TEST_F(VirtualFileSystemTest, AFolderOnDiskDoesNotHideAnArchiveFile)
{
    ASSERT_TRUE(WriteZip("data.dat", {{"data/thing", "packed"}}));
    WriteFile("data/thing/inside.txt", "x");
    VirtualFileSystem::Mount(VirtualFileSystem::kZipArchive, "data.dat");
    EXPECT_EQ(ReadAll("data/thing"), "packed");
}

TEST_F(VirtualFileSystemTest, MountFailuresLeaveTheDisk)
{
    WriteFile("data/a.txt", "a");
    EXPECT_EQ(VirtualFileSystem::Mount(VirtualFileSystem::kZipArchive, "missing.dat"), -1);
    EXPECT_EQ(VirtualFileSystem::Mount(2, "data/a.txt"), -1);
    VirtualFileSystem::Unmount(-1);
    VirtualFileSystem::Unmount(17);
    EXPECT_EQ(ReadAll("data/a.txt"), "a");
}

TEST_F(VirtualFileSystemTest, MountsAgainAfterUnmountAll)
{
    ASSERT_TRUE(WriteZip("data.dat", {{"data/x.txt", "x"}}));
    VirtualFileSystem::UnmountAll();
    EXPECT_GE(VirtualFileSystem::Mount(VirtualFileSystem::kZipArchive, "data.dat"), 0);
    EXPECT_EQ(ReadAll("data/x.txt"), "x");
}

TEST_F(VirtualFileSystemTest, ArchiveWithTheFolderHidesTheDiskFolder)
{
    ASSERT_TRUE(WriteZip("data.dat", {{"data/", ""},
                                      {"data/shaders/", ""},
                                      {"data/shaders/b.txt", "b"},
                                      {"data/shaders/a.txt", "a"},
                                      {"data/shaders/old/", ""},
                                      {"data/shaders/old/x.txt", "x"},
                                      {"data/shaders/notes.md", "n"},
                                      {"data/textures/t.txt", "t"}}));
    WriteFile("data/shaders/disk.txt", "d");
    VirtualFileSystem::Mount(VirtualFileSystem::kZipArchive, "data.dat");
    EXPECT_EQ(List("data/shaders/", "*.txt"),
              (std::vector<std::string>{"data/shaders/a.txt", "data/shaders/b.txt", "data/shaders/old/x.txt"}));
    EXPECT_EQ(List("Data\\Shaders\\", "*"),
              (std::vector<std::string>{"data/shaders/a.txt", "data/shaders/b.txt", "data/shaders/notes.md",
                                        "data/shaders/old/", "data/shaders/old/x.txt"}));
}

// An archive without folder entries holds the folders of its members' paths,
// as it would with them; a folder it has no member in is listed from the disk.
TEST_F(VirtualFileSystemTest, ArchiveWithoutFolderEntriesHoldsItsMembersFolders)
{
    ASSERT_TRUE(WriteZip("data.dat", {{"data/shaders/packed.txt", "p"}}));
    WriteFile("data/shaders/loose.txt", "l");
    WriteFile("data/other/zeta.txt", "z");
    WriteFile("data/other/alpha.txt", "a");
    WriteFile("data/other/mid.txt", "m");
    WriteFile("data/other/skip.tga", "s");
    VirtualFileSystem::Mount(VirtualFileSystem::kZipArchive, "data.dat");
    EXPECT_EQ(List("data/shaders/", "*.txt"), (std::vector<std::string>{"data/shaders/packed.txt"}));
    std::vector<std::string> names = List("data/other/", "*.txt");
    EXPECT_EQ(names, (std::vector<std::string>{"data/other//alpha.txt", "data/other//mid.txt",
                                               "data/other//zeta.txt"}));
    EXPECT_EQ(ReadAll(names[0].c_str()), "a");
    EXPECT_EQ(ReadAll("data/shaders/packed.txt"), "p");
    EXPECT_TRUE(List("data/nothing/", "*").empty());
}

TEST_F(VirtualFileSystemTest, ListingCanEndEarlyAndStartAgain)
{
    WriteFile("data/a.txt", "a");
    WriteFile("data/b.txt", "b");
    ASSERT_TRUE(VirtualFileSystem::FindFirst("data/", "*.txt"));
    char out[kMaxPath];
    ASSERT_TRUE(VirtualFileSystem::FindNext(out));
    VirtualFileSystem::FindClose();
    EXPECT_FALSE(VirtualFileSystem::FindNext(out));
    EXPECT_EQ(List("data/", "*.txt").size(), 2u);
}

TEST_F(VirtualFileSystemTest, OverlongPathsAreRefused)
{
    std::string name(300, 'a');
    EXPECT_EQ(VirtualFileSystem::Open(name.c_str(), "wb"), nullptr);
    EXPECT_FALSE(VirtualFileSystem::FindFirst(name.c_str(), "*"));
    VirtualFileSystem::FindClose();
    std::string folder(250, 'b');
    WriteFile(folder + "/" + std::string(20, 'c'), "x");
    EXPECT_TRUE(List(folder.c_str(), "*").empty());
}

TEST_F(VirtualFileSystemTest, WritesGoToTheDiskAndRemoveDeletesThem)
{
    Stream* s = VirtualFileSystem::Open("Cache.BIN", "wb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(VirtualFileSystem::Write("abc", 1, 3, s), 3);
    VirtualFileSystem::Close(s);
    EXPECT_EQ(ReadAll("cache.bin"), "abc");
    EXPECT_EQ(VirtualFileSystem::Remove("CACHE.bin"), 0);
    EXPECT_EQ(VirtualFileSystem::Open("cache.bin", "rb"), nullptr);
}

TEST_F(VirtualFileSystemTest, MemoryFileReadsWholeFilesFromEitherSource)
{
    ASSERT_TRUE(WriteZip("data.dat", {{"data/music/tune.mod", std::string(5000, 'm')}}));
    WriteFile("data/empty.txt", "");
    VirtualFileSystem::Mount(VirtualFileSystem::kZipArchive, "data.dat");
    MemoryFile file;
    ASSERT_EQ(file.Load("data/Music/TUNE.MOD"), 0);
    EXPECT_EQ(file.GetSize(), 5000);
    EXPECT_EQ(file.GetData()[4999], 'm');
    testing::internal::CaptureStderr();
    EXPECT_EQ(file.Load("data/empty.txt"), -1);
    EXPECT_EQ(file.Load("data/none.txt"), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "ERROR: Error reading data/empty.txt\nERROR: Error file not found data/none.txt\n");
    EXPECT_EQ(file.GetData(), nullptr);
}

} // namespace
