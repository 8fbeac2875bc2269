#include "engine/files/zip_file_system.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/stream.h"
#include "platform/win32/windows.h"
#include "tests/engine/files/vfs_fixture.h"
#include "tests/engine/files/zip_writer.h"

namespace {

// Letters that do not compress away, so positions inside the packed data are predictable.
std::string Pattern(size_t n)
{
    std::string s;
    unsigned x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s += static_cast<char>('a' + (x >> 16) % 26);
    }
    return s;
}

// How a raw deflate stream unpacks against what it should: "same" (what the
// record covers is right), "short" (it ends early), "wrong bytes" or "error".
std::string InflateKind(const std::string& packed, const std::string& expected)
{
    z_stream z = {};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return "error";
    std::string out(expected.size() + 64, 0);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    int result = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    if (out.size() >= expected.size() && out.compare(0, expected.size(), expected) == 0)
        return "same";
    if (result == Z_STREAM_END)
        return out.size() < expected.size() ? "short" : "wrong bytes";
    return "error";
}

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ZipFileSystemTest : public VfsFixture
{
protected:
    std::unique_ptr<Stream> Open(ZipFileSystem& fs, const char* path, const char* mode = "rb")
    {
        return std::unique_ptr<Stream>(fs.OpenFile(path, mode));
    }
};

TEST_F(ZipFileSystemTest, EntriesWithCapitalsOpenByTheirLowerCaseName)
{
    ASSERT_TRUE(WriteZip("data.dat", {{"Data/Shaders/Beam.TXT", "beam"}}));
    ZipFileSystem fs;
    ASSERT_EQ(fs.Mount("data.dat"), 0);
    auto s = Open(fs, "data/shaders/beam.txt");
    ASSERT_NE(s, nullptr);
    char buffer[8] = {};
    EXPECT_EQ(s->Read(buffer, 1, 8), 4);
    EXPECT_STREQ(buffer, "beam");
    EXPECT_EQ(Open(fs, "Data/Shaders/Beam.TXT"), nullptr);
}

TEST_F(ZipFileSystemTest, WriteModesAreRefused)
{
    ASSERT_TRUE(WriteZip("data.dat", {{"a.txt", "a"}}));
    ZipFileSystem fs;
    ASSERT_EQ(fs.Mount("data.dat"), 0);
    EXPECT_NE(Open(fs, "a.txt", "rb"), nullptr);
    EXPECT_NE(Open(fs, "a.txt", "r"), nullptr);
    for (const char* mode : {"wb", "W", "ab", "A", "r+w", "rb+a"})
        EXPECT_EQ(Open(fs, "a.txt", mode), nullptr) << mode;
}

TEST_F(ZipFileSystemTest, ArchivesInAFolderAnswerOnlyForThatFolder)
{
    WriteFile("pack/placeholder", "");
    ASSERT_TRUE(WriteZip("pack/data.dat", {{"data/", ""}, {"data/x.txt", "x"}}));
    ZipFileSystem fs;
    ASSERT_EQ(fs.Mount("pack/data.dat"), 0);
    EXPECT_NE(Open(fs, "pack/data/x.txt"), nullptr);
    EXPECT_EQ(Open(fs, "data/x.txt"), nullptr);
    EXPECT_TRUE(fs.FindFirst("pack/data/", "*"));
    char out[kMaxPath];
    ASSERT_TRUE(fs.FindNext(out));
    EXPECT_STREQ(out, "pack/data/x.txt");
    EXPECT_FALSE(fs.FindNext(out));
    EXPECT_FALSE(fs.FindFirst("data/", "*"));
}

TEST_F(ZipFileSystemTest, SeekTellAndReadAcrossAnEntry)
{
    std::string data = Pattern(20000);
    for (bool compress : {true, false}) {
        ASSERT_TRUE(WriteZip("data.dat", {{"big.bin", data}}, compress));
        ZipFileSystem fs;
        ASSERT_EQ(fs.Mount("data.dat"), 0);
        auto s = Open(fs, "big.bin");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->Seek(0, 2), 0);
        EXPECT_EQ(s->Tell(), 20000);
        char c;
        EXPECT_EQ(s->Read(&c, 1, 1), 0);
        EXPECT_EQ(s->Seek(12345, 0), 0);
        EXPECT_EQ(s->Tell(), 12345);
        ASSERT_EQ(s->Read(&c, 1, 1), 1);
        EXPECT_EQ(c, data[12345]);
        EXPECT_EQ(s->Seek(-346, 1), 0); // backwards: the entry starts again
        EXPECT_EQ(s->Tell(), 12000);
        char four[4];
        ASSERT_EQ(s->Read(four, 4, 1), 1);
        EXPECT_EQ(std::string(four, 4), data.substr(12000, 4));
        // Outside the entry: clamped to its ends.
        EXPECT_EQ(s->Seek(-5, 0), 0);
        EXPECT_EQ(s->Tell(), 0);
        EXPECT_EQ(s->Seek(1 << 30, 0), 0);
        EXPECT_EQ(s->Tell(), 20000);
        EXPECT_EQ(s->Seek(10, 2), 0);
        EXPECT_EQ(s->Tell(), 20000);
        EXPECT_EQ(s->Seek(0, 7), -1);
        // Whole items only; awkward sizes are harmless.
        s->Seek(19990, 0);
        char tail[16];
        EXPECT_EQ(s->Read(tail, 4, 4), 2);
        EXPECT_EQ(s->Read(tail, 0, 4), 0);
        EXPECT_EQ(s->Read(tail, 4, 0), 0);
        s->Seek(0, 0);
        std::vector<char> all(20000);
        EXPECT_EQ(s->Read(all.data(), 0x40000000, 0x40000000), 0);
        EXPECT_EQ(s->Write("x", 1, 1), -1);
        EXPECT_EQ(s->Printf("x"), -1);
        EXPECT_EQ(s->Flush(), 0);
    }
}

TEST_F(ZipFileSystemTest, SeveralEntriesReadAtOnce)
{
    std::string a = Pattern(3000), b = Pattern(5000).substr(1000);
    ASSERT_TRUE(WriteZip("data.dat", {{"a", a}, {"b", b}}));
    ZipFileSystem fs;
    ASSERT_EQ(fs.Mount("data.dat"), 0);
    auto sa = Open(fs, "a");
    auto sb = Open(fs, "b");
    ASSERT_TRUE(sa && sb);
    std::string ra(3000, 0), rb(4000, 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(sa->Read(&ra[i * 1000], 1000, 1), 1);
        ASSERT_EQ(sb->Read(&rb[i * 1000], 1000, 1), 1);
    }
    ASSERT_EQ(sb->Read(&rb[3000], 1000, 1), 1);
    EXPECT_EQ(ra, a);
    EXPECT_EQ(rb, b);
}

TEST_F(ZipFileSystemTest, GetsReadsCarriageReturnLines)
{
    ASSERT_TRUE(WriteZip("data.dat", {{"t.txt", "one\r\ntwo\r\nthree"}}));
    ZipFileSystem fs;
    ASSERT_EQ(fs.Mount("data.dat"), 0);
    auto s = Open(fs, "t.txt");
    char line[16];
    ASSERT_NE(s->Gets(line, sizeof line), nullptr);
    EXPECT_STREQ(line, "one");
    ASSERT_NE(s->Gets(line, 3), nullptr);
    EXPECT_STREQ(line, "tw");
    ASSERT_NE(s->Gets(line, sizeof line), nullptr);
    EXPECT_STREQ(line, "o");
    EXPECT_EQ(s->Gets(line, sizeof line), nullptr);
}

// A few bytes flipped inside an entry's data, its records intact: every way of
// reading the entry to its end fails instead of handing out wrong bytes.
TEST_F(ZipFileSystemTest, DamagedEntriesFailTheirRead)
{
    std::string data = Pattern(9000);
    for (bool compress : {true, false}) {
        SCOPED_TRACE(compress ? "deflated" : "stored");
        ASSERT_TRUE(WriteZip("good.dat", {{"d.txt", data}, {"ok.txt", "fine"}}, compress));
        std::string bytes = Slurp("good.dat");
        // Local record: 30 bytes, then the name; the data follows.
        size_t at = 30 + 5 + (compress ? 1500 : 4500);
        for (size_t i = at; i < at + 3; ++i)
            bytes[i] = static_cast<char>(bytes[i] ^ 0x10);
        std::ofstream("bad.dat", std::ios::binary) << bytes;
        ZipFileSystem fs;
        ASSERT_EQ(fs.Mount("bad.dat"), 0);
        std::vector<char> buffer(9000);

        auto whole = Open(fs, "d.txt");
        ASSERT_NE(whole, nullptr);
        EXPECT_EQ(whole->Read(buffer.data(), 9000, 1), 0);

        // Size by seeking to the end, then back and read: as files are loaded.
        auto sized = Open(fs, "d.txt");
        ASSERT_NE(sized, nullptr);
        ASSERT_EQ(sized->Seek(0, 2), 0);
        int size = sized->Tell();
        ASSERT_EQ(sized->Seek(0, 0), 0);
        EXPECT_NE(sized->Read(buffer.data(), size > 0 ? size : 1, 1), 1) << "size " << size;

        auto pieces = Open(fs, "d.txt");
        ASSERT_NE(pieces, nullptr);
        int total = 0;
        for (int got; (got = pieces->Read(buffer.data(), 1, 1000)) > 0;)
            total += got;
        EXPECT_LT(total, 9000);

        auto ok = Open(fs, "ok.txt");
        ASSERT_NE(ok, nullptr);
        char four[4];
        EXPECT_EQ(ok->Read(four, 4, 1), 1);
    }
}

// An entry whose records claim more than its data holds: read in pieces, as the
// picture readers do, it ends early and says it is damaged, not merely short.
TEST_F(ZipFileSystemTest, EntryEndingEarlyIsDamagedNotShort)
{
    std::string data = Pattern(9000);
    for (bool compress : {true, false}) {
        SCOPED_TRACE(compress ? "deflated" : "stored");
        Win32ForgetShownMessages();
        ASSERT_TRUE(WriteZip("good.dat", {{"d.txt", data}, {"ok.txt", "fine"}}, compress));
        std::string bytes = Slurp("good.dat");
        ASSERT_TRUE(SetZipEntrySize(bytes, "d.txt", 9100));
        std::ofstream("long.dat", std::ios::binary) << bytes;
        ZipFileSystem fs;
        ASSERT_EQ(fs.Mount("long.dat"), 0);
        testing::internal::CaptureStderr();
        auto s = Open(fs, "d.txt");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->Size(), 9100);
        std::vector<char> buffer(1000);
        int total = 0;
        for (int got; (got = s->Read(buffer.data(), 1, 1000)) > 0;)
            total += got;
        EXPECT_EQ(total, 9000);
        EXPECT_TRUE(s->Damaged());
        auto ok = Open(fs, "ok.txt");
        ASSERT_NE(ok, nullptr);
        char four[5] = {};
        EXPECT_EQ(ok->Read(four, 1, 5), 4);
        EXPECT_EQ(ok->Read(four, 1, 5), 0);
        EXPECT_FALSE(ok->Damaged());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "ERROR: Error reading d.txt: damaged in long.dat\n");
    }
}

// A listed entry that does not open is held (damaged), and says so; one not listed is not held.
TEST_F(ZipFileSystemTest, ListedEntryThatDoesNotOpenIsHeldAndNamed)
{
    Win32ForgetShownMessages();
    ASSERT_TRUE(WriteZip("good.dat", {{"data/", ""}, {"data/a.txt", "alpha"}, {"data/b.txt", "beta"}}));
    std::string bytes = Slurp("good.dat");
    ZipRecords a = FindZipRecords(bytes, "data/a.txt");
    ASSERT_NE(a.local, std::string::npos);
    bytes[a.local + 2] = 9; // no longer a local record's signature
    std::ofstream("bad.dat", std::ios::binary) << bytes;
    ZipFileSystem fs;
    ASSERT_EQ(fs.Mount("bad.dat"), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Open(fs, "data/a.txt"), nullptr);
    EXPECT_NE(Open(fs, "data/b.txt"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: Error reading data/a.txt: damaged in bad.dat\n");
    EXPECT_TRUE(fs.Holds("data/a.txt"));
    EXPECT_TRUE(fs.Holds("data/b.txt"));
    EXPECT_FALSE(fs.Holds("data/c.txt"));
    EXPECT_FALSE(fs.Holds("a.txt"));
}

// Read whole by the size its record gives, as music and texts are: a flip
// anywhere in the packed data that changes what it unpacks to (an inflate
// error, a stream that ends early, a wrong CRC) names the entry as damaged.
TEST_F(ZipFileSystemTest, FlipsInAnEntryAreNamedAsDamage)
{
    std::string data = Pattern(6000) + std::string(3000, 'z') + Pattern(6000).substr(0, 1000);
    ASSERT_TRUE(WriteZip("good.dat", {{"d.bin", data}, {"ok.txt", "fine"}}));
    std::string good = Slurp("good.dat");
    ZipRecords records = FindZipRecords(good, "d.bin");
    ASSERT_NE(records.central, std::string::npos);
    size_t packed = ZipField16(good, records.central + 20) | ZipField16(good, records.central + 22) << 16;
    std::map<std::string, int> kinds;
    for (size_t at = 0; at < packed; at += 5) {
        std::string bytes = good;
        ASSERT_TRUE(FlipZipEntryData(bytes, "d.bin", at, 1));
        std::string kind = InflateKind(bytes.substr(records.data, packed), data);
        kinds[kind]++;
        SCOPED_TRACE("flip at " + std::to_string(at) + ": " + kind);
        std::ofstream("bad.dat", std::ios::binary) << bytes;
        ZipFileSystem fs;
        ASSERT_EQ(fs.Mount("bad.dat"), 0);
        std::string expected = kind == "same" ? "" : "ERROR: Error reading d.bin: damaged in bad.dat\n";
        Win32ForgetShownMessages();
        testing::internal::CaptureStderr();
        auto s = Open(fs, "d.bin");
        ASSERT_NE(s, nullptr);
        std::vector<char> buffer(data.size());
        int read = s->Read(buffer.data(), s->Size(), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
        EXPECT_EQ(read, kind == "same" ? 1 : 0);
        EXPECT_EQ(s->Damaged(), kind != "same");
        // A reader that gives up after the first bytes asks the rest.
        Win32ForgetShownMessages();
        testing::internal::CaptureStderr();
        s = Open(fs, "d.bin");
        ASSERT_NE(s, nullptr);
        s->Read(buffer.data(), 1, 100);
        EXPECT_EQ(s->CheckRest(), kind != "same");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected) << "given up early";
    }
    // Every kind of damage was among the flips.
    EXPECT_GT(kinds["error"], 0);
    EXPECT_GT(kinds["short"], 0);
    EXPECT_GT(kinds["wrong bytes"], 0);
}

// Other tools often write no records for folders: the folders are found from
// the members' paths, and the archive lists as the same archive with them.
TEST_F(ZipFileSystemTest, ArchivesWithoutFolderRecordsListAsWithThem)
{
    std::vector<ZipItem> members = {{"Data/Script.txt", "s"}, {"data/shaders/beam.txt", "b"},
                                    {"data/shaders/old/x.txt", "x"}, {"data/shaders/show.txt", "w"},
                                    {"data/textures/a.tga", "t"}};
    std::vector<ZipItem> withFolders = {{"data/", ""}, {"data/shaders/", ""}, {"data/shaders/old/", ""},
                                        {"data/textures/", ""}};
    withFolders.insert(withFolders.end(), members.begin(), members.end());
    // A folder's record after its members, as some tools write it.
    std::vector<ZipItem> folderLast = members;
    folderLast.push_back({"data/shaders/", ""});
    ASSERT_TRUE(WriteZip("with.dat", withFolders));
    ASSERT_TRUE(WriteZip("without.dat", members));
    ASSERT_TRUE(WriteZip("last.dat", folderLast));
    auto listing = [](ZipFileSystem& fs, const char* folder, const char* pattern) {
        std::vector<std::string> names;
        char out[kMaxPath];
        if (fs.FindFirst(folder, pattern))
            while (fs.FindNext(out))
                names.push_back(out);
        else
            names.push_back("(not held)");
        fs.FindClose();
        return names;
    };
    ZipFileSystem with, without, last;
    ASSERT_EQ(with.Mount("with.dat"), 0);
    ASSERT_EQ(without.Mount("without.dat"), 0);
    ASSERT_EQ(last.Mount("last.dat"), 0);
    const char* cases[][2] = {{"data/", "*"},          {"data/shaders/", "*.txt"}, {"data/shaders/", "*"},
                              {"data/shaders/old/", "*"}, {"data/textures/", "*.tga"}, {"data/music/", "*"},
                              {"", "*"},               {"data/shaders/beam.txt", "*"}};
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c[0]) + " " + c[1]);
        std::vector<std::string> expected = listing(with, c[0], c[1]);
        EXPECT_EQ(listing(without, c[0], c[1]), expected);
        EXPECT_EQ(listing(last, c[0], c[1]), expected);
    }
    EXPECT_EQ(listing(without, "data/shaders/", "*.txt"),
              (std::vector<std::string>{"data/shaders/beam.txt", "data/shaders/old/x.txt", "data/shaders/show.txt"}));
    for (const char* path : {"data/", "data/shaders/", "data/shaders/old/", "data/script.txt"}) {
        EXPECT_TRUE(without.Holds(path)) << path;
        auto s = Open(without, path);
        ASSERT_NE(s, nullptr) << path;
        char c;
        EXPECT_EQ(s->Read(&c, 1, 1), std::string(path) == "data/script.txt" ? 1 : 0) << path;
    }
    EXPECT_FALSE(without.Holds("data/music/"));
    EXPECT_EQ(last.Index().Entries().Count(), with.Index().Entries().Count());
}

TEST_F(ZipFileSystemTest, EmptyArchiveMountsAndFindsNothing)
{
    ASSERT_TRUE(WriteZip("data.dat", {}));
    ZipFileSystem fs;
    ASSERT_EQ(fs.Mount("data.dat"), 0);
    EXPECT_EQ(Open(fs, "a"), nullptr);
    EXPECT_FALSE(fs.FindFirst("", "*"));
    EXPECT_FALSE(fs.FindFirst("data/", "*"));
}

TEST_F(ZipFileSystemTest, ListingEndsAtTheLastName)
{
    ASSERT_TRUE(WriteZip("data.dat", {{"a/", ""}, {"a/x", "x"}, {"b/", ""}}));
    ZipFileSystem fs;
    ASSERT_EQ(fs.Mount("data.dat"), 0);
    EXPECT_FALSE(fs.FindFirst("b/", "*"));
    ASSERT_TRUE(fs.FindFirst("a/", "*"));
    char out[kMaxPath];
    ASSERT_TRUE(fs.FindNext(out));
    EXPECT_STREQ(out, "a/x");
    EXPECT_FALSE(fs.FindNext(out));
}

TEST_F(ZipFileSystemTest, OverlongEntryNamesAreSkipped)
{
    std::string longName = "data/" + std::string(300, 'n') + ".txt";
    ASSERT_TRUE(WriteZip("data.dat", {{"data/", ""}, {longName, "long"}, {"data/short.txt", "short"}}));
    ZipFileSystem fs;
    ASSERT_EQ(fs.Mount("data.dat"), 0);
    EXPECT_EQ(fs.Index().Entries().Count(), 2);
    EXPECT_NE(Open(fs, "data/short.txt"), nullptr);
}

TEST_F(ZipFileSystemTest, IndexStaysBalancedAndOrdered)
{
    std::vector<ZipItem> items;
    for (int i = 0; i < 1000; ++i) {
        char name[32];
        // Names arrive in an order that would make a plain tree a list.
        std::snprintf(name, sizeof name, "f/%04d", i);
        items.push_back({name, ""});
    }
    ASSERT_TRUE(WriteZip("data.dat", items));
    ZipFileSystem fs;
    ASSERT_EQ(fs.Mount("data.dat"), 0);
    const auto& index = fs.Index();
    int height = index.Height(index.Root());
    EXPECT_LE(height, static_cast<int>(1.45 * std::log2(1002.0)));
    int node = index.Find("f/0000");
    ASSERT_NE(node, -1);
    int visited = 1;
    std::string previous = index.GetNode(node)->key;
    for (node = index.Successor(node); node != -1; node = index.Successor(node), ++visited) {
        std::string key = index.GetNode(node)->key;
        EXPECT_LT(previous, key);
        previous = key;
    }
    EXPECT_EQ(visited, 1000);
    EXPECT_NE(index.Find("f/0777"), -1);
    EXPECT_EQ(index.Find("f/1000"), -1);
}

TEST_F(ZipFileSystemTest, BrokenAndTruncatedArchivesFailCleanly)
{
    std::string data = Pattern(30000);
    ASSERT_TRUE(WriteZip("good.dat", {{"data/", ""}, {"data/a.bin", data}, {"data/b.txt", "bee"}}));
    std::string good = Slurp("good.dat");
    auto write = [](const char* path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    };
    write("garbage.dat", std::string(4096, '\x5a'));
    write("empty.dat", "");
    write("half.dat", good.substr(0, good.size() / 2));
    for (const char* bad : {"garbage.dat", "empty.dat", "half.dat", "missing.dat"}) {
        ZipFileSystem fs;
        EXPECT_EQ(fs.Mount(bad), -1) << bad;
        EXPECT_EQ(Open(fs, "data/b.txt"), nullptr) << bad;
    }
    // Cut inside its end record (22 bytes here, no comment), however many bytes short.
    for (size_t cut = 1; cut <= 22; ++cut) {
        write("tail-cut.dat", good.substr(0, good.size() - cut));
        ZipFileSystem fs;
        EXPECT_EQ(fs.Mount("tail-cut.dat"), -1) << cut << " bytes short";
        EXPECT_EQ(Open(fs, "data/b.txt"), nullptr) << cut << " bytes short";
    }
    // Directory intact, entry data damaged: the entry reads short or fails, no crash.
    std::string damaged = good;
    size_t at = damaged.find("data/a.bin") + 10;
    for (size_t i = at + 100; i < at + 4000 && i < damaged.size(); ++i)
        damaged[i] = static_cast<char>(damaged[i] ^ 0xA5);
    write("damaged.dat", damaged);
    ZipFileSystem fs;
    ASSERT_EQ(fs.Mount("damaged.dat"), 0);
    auto s = Open(fs, "data/a.bin");
    if (s) {
        std::vector<char> buffer(30000);
        EXPECT_NE(s->Read(buffer.data(), 30000, 1), 1);
        EXPECT_EQ(s->Seek(0, 2), 0);
        EXPECT_LE(s->Tell(), 30000);
    }
    auto b = Open(fs, "data/b.txt");
    ASSERT_NE(b, nullptr);
    char bee[4] = {};
    EXPECT_EQ(b->Read(bee, 3, 1), 1);
    EXPECT_STREQ(bee, "bee");
}

} // namespace
