#include "vessa/demos/lib/rar_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include "tests/support/log_recorder.h"
#include "vessa/demos/lib/url_open.h"

namespace {

// Archives of stored members, written field by field.
struct member_fixture {
    std::string name;
    std::string data;
    unsigned flags = 0;
    int version = 20;
    int method = 0x30;
    bool bad_crc = false;
    // For a compressed member: what it unpacks to (its size and CRC go in the header).
    std::string unpacked = {};
    bool has_unpacked = false;
    // Fields after the name: salt and extended times (under the header CRC), then a comment
    // block (not under it); blocks that follow the member's data.
    std::string salt = {};
    std::string ext_time = {};
    std::string comment = {};
    std::string after = {};
};

uint32_t crc_of(const std::string &bytes)
{
    return static_cast<uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef *>(bytes.data()), bytes.size()));
}

void put16(std::string &s, unsigned v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string &s, uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// The header CRC covers the header from its third byte, up to covered when given.
std::string with_header_crc(std::string header, size_t covered = std::string::npos)
{
    uint32_t crc = crc_of(header.substr(2, covered == std::string::npos ? covered : covered - 2)) & 0xFFFF;
    header[0] = static_cast<char>(crc & 0xFF);
    header[1] = static_cast<char>(crc >> 8);
    return header;
}

const std::string rar_mark("Rar!\x1a\x07\x00", 7);

// A comment block as the headers hold it, with the CRC of its fixed fields; the reader goes
// past it, so the packed text need not decode.
std::string comment_block(const std::string &packed)
{
    std::string h;
    put16(h, 0);
    h += '\x75';
    put16(h, 0);
    put16(h, static_cast<unsigned>(13 + packed.size()));
    put16(h, static_cast<unsigned>(packed.size()));
    h += '\x14';
    h += '\x33';
    put16(h, crc_of(packed) & 0xFFFF);
    return with_header_crc(h) + packed;
}

// Old-style sub-blocks whose data lies in their header, under its CRC: the Unix owner (0x101)
// and the Macintosh info (0x102).
std::string sub_block(unsigned type, const std::string &data)
{
    std::string h;
    put16(h, 0);
    h += '\x77';
    put16(h, 0);
    put16(h, static_cast<unsigned>(14 + data.size()));
    put32(h, 0);
    put16(h, type);
    h += '\0';
    return with_header_crc(h + data);
}

std::string unix_owner(const std::string &owner, const std::string &group)
{
    std::string d;
    put16(d, static_cast<unsigned>(owner.size()));
    put16(d, static_cast<unsigned>(group.size()));
    return sub_block(0x101, d + owner + group);
}

// The archive header's CRC covers its fixed fields (one byte more with the encryption
// version), not the comment after them.
std::string main_header(bool solid, const std::string &comment = {}, unsigned flags = 0)
{
    std::string h;
    put16(h, 0);
    h += '\x73';
    bool encryption_version = (flags & 0x200) != 0;
    put16(h, (solid ? 0x08 : 0) | flags | (comment.empty() ? 0 : 0x02));
    put16(h, static_cast<unsigned>(13 + encryption_version + comment.size()));
    put16(h, 0);
    put32(h, 0);
    if (encryption_version)
        h += '\x14';
    size_t covered = h.size();
    return with_header_crc(h + comment, covered);
}

std::string file_header(const member_fixture &m)
{
    std::string h;
    put16(h, 0);
    h += '\x74';
    put16(h, 0x8000 | m.flags | (m.salt.empty() ? 0 : 0x400) | (m.ext_time.empty() ? 0 : 0x1000) |
                 (m.comment.empty() ? 0 : 0x08));
    put16(h, static_cast<unsigned>(32 + m.name.size() + m.salt.size() + m.ext_time.size() + m.comment.size()));
    const std::string &unpacked = m.has_unpacked ? m.unpacked : m.data;
    put32(h, static_cast<uint32_t>(m.data.size()));
    put32(h, static_cast<uint32_t>(unpacked.size()));
    h += '\x03';  // host system
    put32(h, crc_of(unpacked) ^ (m.bad_crc ? 1 : 0));
    put32(h, 0x5A210000);  // file time
    h += static_cast<char>(m.version);
    h += static_cast<char>(m.method);
    put16(h, static_cast<unsigned>(m.name.size()));
    put32(h, 0x20);
    h += m.name + m.salt + m.ext_time;
    size_t covered = h.size();
    return with_header_crc(h + m.comment, covered);
}

std::string end_block()
{
    std::string h;
    put16(h, 0);
    h += '\x7b';
    put16(h, 0x4000);
    put16(h, 7);
    return with_header_crc(h);
}

std::string archive_of(const std::vector<member_fixture> &members, bool solid = false,
                       const std::string &main = {})
{
    std::string a = rar_mark + (main.empty() ? main_header(solid) : main);
    for (const member_fixture &m : members)
        a += file_header(m) + m.data + m.after;
    return a + end_block();
}

std::string scratch(const std::string &name)
{
    const char *dir = getenv("TEST_TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/" + name;
}

std::string write_archive(const std::string &name, const std::string &bytes)
{
    std::string path = scratch(name);
    FILE *f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
}

// The member's bytes, or "<fail>" when the reader refuses it.
std::string get(const std::string &archive, const char *member)
{
    void *block = reinterpret_cast<void *>(1);
    int64_t size = -1;
    int ok = rar_member_get(&block, &size, member, archive.c_str(), nullptr);
    if (!ok) {
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(size, 0);
        return "<fail>";
    }
    EXPECT_NE(block, nullptr);
    std::string bytes(static_cast<const char *>(block), static_cast<size_t>(size));
    free(block);
    return bytes;
}

bool fails(const std::string &archive, const char *member)
{
    return get(archive, member) == "<fail>";
}

std::string binary_data(size_t n, unsigned seed)
{
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245 + 12345;
        s[i] = static_cast<char>(seed >> 16);
    }
    return s;
}

TEST(RarReader, StoredMembersByName)
{
    std::string long_name(600, 'n');
    std::string path = write_archive(
        "stored.rar", archive_of({{"PICS\\a.JPG", "first member"},
                                  {"empty.txt", ""},
                                  {"data/blob.bin", binary_data(100000, 7)},
                                  {long_name + ".txt", "long name"}}));
    EXPECT_EQ(get(path, "PICS\\a.JPG"), "first member");
    EXPECT_EQ(get(path, "Pics/A.jpg"), "first member");
    EXPECT_EQ(get(path, "pics\\a.jpg"), "first member");
    EXPECT_EQ(get(path, "pics_a.jpg"), "first member");  // separators compare as "_"
    EXPECT_EQ(get(path, "empty.txt"), "");
    EXPECT_TRUE(get(path, "DATA\\BLOB.BIN") == binary_data(100000, 7));
    EXPECT_EQ(get(path, (long_name + ".TXT").c_str()), "long name");
    EXPECT_TRUE(fails(path, "absent"));
    EXPECT_TRUE(fails(path, "PICS\\a.JP"));
    EXPECT_TRUE(fails(path, "PICS\\a.JPGX"));
    EXPECT_TRUE(fails(scratch("no-such.rar"), "x"));
}

TEST(RarReader, AlternativeMarkAndSolidStored)
{
    std::string bytes = archive_of({{"a", "one"}, {"b", "two", 0x10}}, true);
    memcpy(&bytes[0], "Belvor!", 7);
    std::string path = write_archive("belvor.rar", bytes);
    EXPECT_EQ(get(path, "a"), "one");
    EXPECT_EQ(get(path, "b"), "two");
}

TEST(RarReader, RefusedMembersAndMarks)
{
    std::string good = archive_of({{"a", "alpha"}, {"b", "beta"}});
    struct refusal {
        const char *what;
        std::string bytes;
        const char *member;
    };
    std::vector<refusal> cases;
    cases.push_back({"changed CRC", archive_of({{"a", "alpha", 0, 20, 0x30, true}}), "a"});
    cases.push_back({"unpack version 29", archive_of({{"a", "alpha", 0, 29}}), "a"});
    cases.push_back({"unpack version 12", archive_of({{"a", "alpha", 0, 12}}), "a"});
    {
        std::string old_format = good;
        memcpy(&old_format[0], "RE~^", 4);
        cases.push_back({"RE~^ mark", old_format, "a"});
        std::string unknown = good;
        unknown[3] = '?';
        cases.push_back({"unknown mark", unknown, "a"});
    }
    {
        // The first file block's header size below 7.
        std::string small = good;
        small[20 + 5] = 6;
        small[20 + 6] = 0;
        cases.push_back({"header size below 7", small, "b"});
        // The header size cannot even hold the name.
        std::string short_name = good;
        short_name[20 + 5] = 32;
        cases.push_back({"name outside the header", short_name, "a"});
        // A packed size that runs past the archive's end.
        std::string beyond = good;
        beyond[20 + 10] = '\x7f';
        cases.push_back({"data past the end", beyond, "b"});
        // A Unix owner sub-block whose header no longer matches its CRC: its sizes lead to
        // nothing the walk can read.
        std::string sub = good;
        sub.insert(20, unix_owner("alice", "staff"));
        sub[20 + 5] = '\x7f';
        cases.push_back({"sub-block", sub, "b"});
        // The encrypted flag without a way to decrypt: read as it stands, the CRC fails.
        std::string encrypted = archive_of({{"a", "alpha", 0x04}});
        for (size_t i = encrypted.size() - 12; i < encrypted.size() - 7; i++)
            encrypted[i] = static_cast<char>(encrypted[i] ^ 0x5A);
        cases.push_back({"encrypted", encrypted, "a"});
    }
    for (const refusal &r : cases) {
        SCOPED_TRACE(r.what);
        EXPECT_TRUE(fails(write_archive("refused.rar", r.bytes), r.member));
    }
    // Every truncation fails: mark, main header, block headers, names and data.
    for (size_t n = 0; n + 7 < good.size(); n++) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(fails(write_archive("cut.rar", good.substr(0, n)), "b"));
    }
}

TEST(RarReader, RandomCompressedDataEndsCleanly)
{
    // Hostile packed data for the compressed method: any result but a hang or an overrun.
    for (unsigned seed = 1; seed <= 300; seed++) {
        member_fixture m{"x", binary_data(64 + seed * 7 % 900, seed), 0, 20, 0x33};
        std::string bytes = archive_of({m});
        // Claim a large output so the decoder has to run on to the data's end.
        uint32_t claimed = static_cast<uint32_t>(m.data.size() * 300);
        memcpy(&bytes[20 + 11], &claimed, 4);
        std::string path = write_archive("random.rar", bytes);
        SCOPED_TRACE(seed);
        EXPECT_TRUE(fails(path, "x"));
    }
}

// Packs bit strings such as "0001" first bit first, most significant bit of each byte first.
std::string bits_to_bytes(const std::string &bits)
{
    std::string bytes((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); i++)
        if (bits[i] == '1')
            bytes[i / 8] = static_cast<char>(bytes[i / 8] | (0x80 >> (i % 8)));
    return bytes;
}

std::string repeat(const std::string &s, int n)
{
    std::string r;
    while (n-- > 0)
        r += s;
    return r;
}

std::string archive_with_sizes(const std::string &packed, uint32_t unpacked_size, uint32_t crc)
{
    std::string bytes = archive_of({{"c", packed, 0, 20, 0x33}});
    memcpy(&bytes[20 + 11], &unpacked_size, 4);
    memcpy(&bytes[20 + 16], &crc, 4);
    return bytes;
}

TEST(RarReader, HostileTables)
{
    // Bit-length code: symbol 0 is "0", symbol 16 (repeat the previous length) is "1".
    std::string lengths = "0001" + repeat("0000", 15) + "0001" + "0000" + "0000";
    std::string repeat_first = bits_to_bytes("00" + lengths + "1" + "00" + repeat("0", 64));
    EXPECT_TRUE(fails(write_archive("repeat.rar", archive_with_sizes(repeat_first, 10, 0)), "c"));

    // A table of zeros only (symbol 18, 138 zeros at a time), then the data ends: reading on
    // would give endless zero literals. Their CRC is right, so only the end of input stops it.
    std::string zeros_lengths = "0001" + repeat("0000", 17) + "0001";
    std::string table = bits_to_bytes("00" + zeros_lengths + repeat("11111111", 3));
    std::string zeros(100000, 0);
    EXPECT_TRUE(fails(write_archive("zeros.rar", archive_with_sizes(table, 100000, crc_of(zeros))), "c"));
    // An output size that the packed size cannot hold is refused before allocating.
    EXPECT_TRUE(fails(write_archive("huge.rar", archive_with_sizes(table, 0xFFFFFFF0u, 0)), "c"));
}

// Hand-made code tables. The bit-length code gives lengths 0, 1 and the zero runs 17 and 18
// two bits each; every symbol listed in ones has length 1, all others 0.
std::string binary(unsigned value, int bits)
{
    std::string s;
    for (int i = bits - 1; i >= 0; i--)
        s += (value >> i) & 1 ? '1' : '0';
    return s;
}

std::string table_bits(int size, std::vector<int> ones)
{
    std::string bits = "0010" "0010" + repeat("0000", 15) + "0010" "0010";
    ones.push_back(size);
    int at = 0;
    for (int one : ones) {
        for (int zeros = one - at; zeros > 0;) {
            int n = zeros >= 11 ? std::min(zeros, 138) : zeros >= 3 ? std::min(zeros, 10) : 1;
            bits += n >= 11 ? "11" + binary(n - 11, 7) : n >= 3 ? "10" + binary(n - 3, 3) : "00";
            zeros -= n;
        }
        if (one < size)
            bits += "01";
        at = one + 1;
    }
    return bits;
}

// Table headers: LZ, or audio with its channel count; neither keeps the previous lengths.
const std::string lz_tables = "00";
std::string audio_tables(int channels)
{
    return "10" + binary(channels - 1, 2);
}

member_fixture compressed(const std::string &name, const std::string &bits, const std::string &unpacked,
                          unsigned flags = 0)
{
    return {name, bits_to_bytes(bits), flags, 20, 0x33, false, unpacked, true};
}

TEST(RarReader, BrokenTablesAfterTheLastSymbol)
{
    // Main code: the literal 'A' is "0", the table switch 269 is "1".
    std::string member = lz_tables + table_bits(374, {'A', 269}) + repeat("0", 20);
    std::string twenty(20, 'A');
    EXPECT_EQ(get(write_archive("plain.rar", archive_of({compressed("c", member, twenty)})), "c"), twenty);
    // A switch after the member's last byte opens tables that repeat before their start: only a
    // member after this one could use them, so this one still stands on its CRC.
    std::string broken = "1" + lz_tables + repeat("0000", 16) + "0001" "0000" "0000" + "0";
    EXPECT_EQ(get(write_archive("trailing.rar", archive_of({compressed("c", member + broken, twenty)})), "c"),
              twenty);
}

TEST(RarReader, TablesAfterTheLastSymbolOpenTheNextSolidMember)
{
    std::string first = lz_tables + table_bits(374, {'A', 269}) + repeat("0", 20) + "1" + lz_tables +
                        table_bits(374, {'B', 269});
    std::string second = repeat("0", 20);
    std::string path = write_archive(
        "switch.rar", archive_of({compressed("a", first, std::string(20, 'A')),
                                  compressed("b", second, std::string(20, 'B'), 0x10)},
                                 true));
    EXPECT_EQ(get(path, "a"), std::string(20, 'A'));
    EXPECT_EQ(get(path, "b"), std::string(20, 'B'));
}

TEST(RarReader, UnwrittenWindowBytesReadAsZero)
{
    // A member writes a 'B', then one match that reaches back past the start of what it wrote:
    // into the window's far end, or round into bytes that a member before it wrote, which a
    // member that does not continue the window must not see. Main code: 'B' "0", the match
    // 270 (length 3, one more past 0x1FFF and past 0x3FFFF) "1"; the one distance slot "0".
    struct reach_case {
        uint32_t before;  // 'A's of a member before it in a solid archive; 0: no such member
        uint32_t from;    // window position the match starts reading at
        int slot;         // distance slot: base and extra bits
        uint32_t base;
        int bits;
    };
    const reach_case cases[] = {
        {0, 0xFFFFE, 2, 2, 0},                  // the far end, then round to the 'B'
        {20, 10, 47, 983040, 16},               // the bytes the member before wrote
        {20, 500000, 40, 524288, 16},           // beyond anything written
        {0x100000 + 100, 60000, 47, 983040, 16},  // the member before filled the whole window
        {0x100000 + 100, 500000, 40, 524288, 16},
    };
    for (const reach_case &r : cases) {
        SCOPED_TRACE(testing::Message() << r.before << " " << r.from);
        uint32_t distance = (0x100000 + 1 - r.from) & 0xFFFFF;
        uint32_t length = 3 + (distance > 0x1FFF) + (distance > 0x3FFFF);
        std::string window(0x100000, '\0');
        window[0] = 'B';
        for (uint32_t i = 0, from = r.from; i < length; i++, from = (from + 1) & 0xFFFFF)
            window[1 + i] = window[from];
        std::string expected = window.substr(0, 1 + length);
        std::string bits = lz_tables + table_bits(374, {'B', 270, 298 + r.slot}) + "0" + "1" + "0" +
                           binary(distance - 1 - r.base, r.bits) + repeat("0", 16);
        std::vector<member_fixture> members;
        if (r.before)
            members.push_back(compressed("a", lz_tables + table_bits(374, {'A', 269}) +
                                                  repeat("0", static_cast<int>(r.before)),
                                         std::string(r.before, 'A')));
        members.push_back(compressed("b", bits, expected));
        std::string path = write_archive("reach.rar", archive_of(members, r.before != 0));
        EXPECT_EQ(get(path, "b"), expected);
        if (r.before) {
            EXPECT_EQ(get(path, "a"), std::string(r.before, 'A'));
        }
    }
}

TEST(RarReader, FewerAudioChannelsRestartAtTheFirst)
{
    // Two channels of coded delta 0, three bytes, so the switch comes on the second channel; the
    // one channel after it codes delta 5 and starts from the first channel's state.
    std::string bits = audio_tables(2) + table_bits(514, {0, 256, 257, 513}) + "000" + "1" + audio_tables(1) +
                       table_bits(257, {5, 256}) + repeat("0", 10);
    std::string expected(3, '\0');
    for (int i = 0; i < 10; i++)
        expected += static_cast<char>(251 - 5 * i);  // each prediction is the last byte
    EXPECT_EQ(get(write_archive("channels.rar", archive_of({compressed("m", bits, expected)})), "m"), expected);
}

TEST(RarReader, OpenerTakesArchiveAndMember)
{
    std::string path = write_archive("opener.rar", archive_of({{"dir\\din.ttf", "font bytes"}}));
    std::string url = "RAR://" + path + "#DIR/DIN.TTF";
    stream *s = url_open(url.c_str(), "rb");
    ASSERT_NE(s, nullptr);
    char buffer[64];
    int n = s->stream_read(buffer, 1, sizeof buffer, s);
    EXPECT_EQ(std::string(buffer, n), "font bytes");
    EXPECT_EQ(s->stream_close(s), 0);
    free(s);
    EXPECT_EQ(url_open(("rar://" + path).c_str(), "rb"), nullptr);  // no "#"
    EXPECT_EQ(url_open(("rar://" + path + "#other").c_str(), "rb"), nullptr);
}

// A member that is listed but does not read is damaged, not missing: the opener says so.
TEST(RarReader, ListedMembersThatDoNotReadAreNamedDamaged)
{
    member_fixture bad{"pics\\3.jpg", "picture bytes"};
    bad.bad_crc = true;
    std::string path = write_archive("listed.rar", archive_of({{"pics\\2.jpg", "picture"}, bad}));
    struct {
        const char *member;
        int listed;
        bool opens;
        std::string log;
    } cases[] = {
        {"PICS/2.JPG", 1, true, ""},
        {"pics/3.jpg", 1, false, "pics/3.jpg in " + path + " is damaged"},
        {"pics/4.jpg", 0, false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.member);
        EXPECT_EQ(rar_member_listed(c.member, path.c_str()), c.listed);
        recording r(&log_category_VESSA_DEMOS_LIB_URL_OPEN);
        stream *s = url_open(("rar://" + path + "#" + c.member).c_str(), "rb");
        EXPECT_EQ(s != nullptr, c.opens);
        if (s) {
            s->stream_close(s);
            free(s);
        }
        std::vector<std::string> logged;
        for (const log_record &record : log_records)
            logged.push_back(record.text);
        EXPECT_EQ(logged, c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log});
    }
    EXPECT_EQ(rar_member_listed("pics/2.jpg", scratch("no-such.rar").c_str()), 0);
}


// A header whose sizes do not fit is damage where it lies: the members before it read, it and
// the ones after it are out of reach, and the walk names where.
TEST(RarReader, DamagedHeadersStopTheWalkWhereTheyLie)
{
    std::vector<member_fixture> members = {{"a.jpg", "alpha"}, {"b.jpg", "bravo"}, {"c.jpg", "charlie"}};
    std::string good = archive_of(members);
    const size_t main_at = 7, a_at = 20, b_at = a_at + 32 + 5 + 5, c_at = b_at + 32 + 5 + 5;
    ASSERT_EQ(good.substr(b_at + 32, 5), "b.jpg");
    ASSERT_EQ(good.substr(c_at + 32, 5), "c.jpg");
    auto changed = [&](size_t at, const std::string &bytes) {
        std::string a = good;
        a.replace(at, bytes.size(), bytes);
        return a;
    };
    struct {
        const char *what;
        std::string bytes;
        int damage;
        const char *where;
        const char *reads;  // one letter per member that reads, "-" for one that does not
    } cases[] = {
        {"intact", good, rar_damage_none, "", "abc"},
        // A header that fails its CRC loses its member; its sizes lead on to the next.
        {"header CRC of b", changed(b_at, std::string(1, static_cast<char>(good[b_at] ^ 0x01))), rar_damage_none,
         "", "a-c"},
        // The sizes are part of the header: its CRC no longer matches.
        {"packed size of b", changed(b_at + 7, "\xff\xff\xff\x7f"), rar_damage_at_member, "b.jpg", "a--"},
        {"unpacked size of c", changed(c_at + 11, "\x01"), rar_damage_none, "", "ab-"},
        {"header size of b below 7", changed(b_at + 5, std::string("\x03\x00", 2)), rar_damage_after_member, "a.jpg",
         "a--"},
        {"cut in the data of c", good.substr(0, c_at + 32 + 5 + 3), rar_damage_at_member, "c.jpg", "ab-"},
        {"cut in the header of c", good.substr(0, c_at + 20), rar_damage_after_member, "b.jpg", "ab-"},
        {"main header CRC", changed(main_at + 3, "\x01"), rar_damage_at_start, "", "---"},
        {"header size of a below 7", changed(a_at + 5, std::string("\x03\x00", 2)), rar_damage_at_start, "", "---"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = write_archive("damaged-header.rar", c.bytes);
        char where[260] = "unset";
        EXPECT_EQ(rar_archive_damage(path.c_str(), where, sizeof where), c.damage);
        EXPECT_STREQ(where, c.where);
        std::string reads;
        for (const member_fixture &m : members) {
            bool read = get(path, m.name.c_str()) == m.data;
            EXPECT_EQ(rar_member_listed(m.name.c_str(), path.c_str()), read ? 1 : 0) << m.name;
            reads += read ? m.name[0] : '-';
        }
        EXPECT_EQ(reads, c.reads);
    }
    char where[260];
    EXPECT_EQ(rar_archive_damage(scratch("no-such.rar").c_str(), where, sizeof where), rar_damage_none);
}

// The opener says once where the archive is damaged, not once per member out of reach, and
// tells its caller that it has said why.
TEST(RarReader, OpenerSaysTheDamageOnce)
{
    member_fixture bad{"d.jpg", "delta"};
    bad.bad_crc = true;
    std::string bytes = archive_of({{"a.jpg", "alpha"}, bad, {"b.jpg", "bravo"}, {"c.jpg", "charlie"}});
    const size_t b_at = 20 + 2 * (32 + 5 + 5);
    ASSERT_EQ(bytes.substr(b_at + 32, 5), "b.jpg");
    bytes[b_at + 9] = static_cast<char>(bytes[b_at + 9] ^ 0x40);  // b's packed size
    std::string path = write_archive("damaged-once.rar", bytes);
    std::string at_b = path + " is damaged at b.jpg: that member and the ones after it cannot be read";
    struct {
        const char *member;
        bool opens;
        int said;
        std::string log;
    } cases[] = {
        {"a.jpg", true, 0, ""},
        {"d.jpg", false, 1, "d.jpg in " + path + " is damaged"},
        {"b.jpg", false, 1, at_b},
        {"c.jpg", false, 1, ""},
        {"e.jpg", false, 1, ""},
        {"a.jpg", true, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.member);
        recording r(&log_category_VESSA_DEMOS_LIB_URL_OPEN);
        stream *s = url_open(("rar://" + path + "#" + c.member).c_str(), "rb");
        EXPECT_EQ(s != nullptr, c.opens);
        EXPECT_EQ(url_open_said_why(), c.said);
        if (s) {
            s->stream_close(s);
            free(s);
        }
        std::vector<std::string> logged;
        for (const log_record &record : log_records)
            logged.push_back(record.text);
        EXPECT_EQ(logged, c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log});
    }
    // A file that is not there is not the opener's to explain.
    EXPECT_EQ(url_open(scratch("no-such-file").c_str(), "rb"), nullptr);
    EXPECT_EQ(url_open_said_why(), 0);
}


// The lines the opener logs for one address.
std::vector<std::string> opener_lines(const std::string &url, bool *opened = nullptr)
{
    recording r(&log_category_VESSA_DEMOS_LIB_URL_OPEN);
    stream *s = url_open(url.c_str(), "rb");
    if (opened)
        *opened = s != nullptr;
    if (s) {
        s->stream_close(s);
        free(s);
    }
    std::vector<std::string> logged;
    for (const log_record &record : log_records)
        logged.push_back(record.text);
    return logged;
}

// Comments and old-style sub-blocks lie where the format puts them, each header's CRC over
// what the format covers: every member reads.
TEST(RarReader, CommentsAndSubBlocksWhereTheFormatPutsThem)
{
    member_fixture a{"a.txt", "alpha"}, b{"b.txt", "bravo"}, c{"c.txt", "charlie"};
    auto with = [](member_fixture m, auto change) {
        change(m);
        return m;
    };
    std::string owner = unix_owner("alice", "staff");
    std::string mac = sub_block(0x102, "TEXTttxt");
    // The extended times: the modification time with two more bytes, the creation time with
    // its DOS time and one more byte.
    std::string ext_time;
    put16(ext_time, 0xA900);
    ext_time += std::string("\x01\x02", 2) + "DOST" + "\x03";
    struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"archive comment", archive_of({a, b, c}, false, main_header(false, comment_block("packed comment")))},
        {"solid, with an archive comment", archive_of({a, with(b, [](auto &m) { m.flags = 0x10; }), c}, true,
                                                       main_header(true, comment_block("c")))},
        {"file comments", archive_of({with(a, [](auto &m) { m.comment = comment_block("about a"); }), b,
                                      with(c, [](auto &m) { m.comment = comment_block("about c"); })})},
        {"Unix owner and Macintosh sub-blocks",
         archive_of({with(a, [&](auto &m) { m.after = owner + mac; }), with(b, [&](auto &m) { m.after = owner; }), c})},
        {"salt and extended times under the CRC, a comment after them",
         archive_of({with(a, [&](auto &m) {
                         m.salt = "saltsalt";
                         m.ext_time = ext_time;
                         m.comment = comment_block("x");
                     }),
                     b, c})},
        {"locked archive with its encryption version",
         archive_of({a, b, c}, false, main_header(false, comment_block("locked"), 0x204))},
        {"a sub-block of another kind before the members", [&] {
             std::string bytes = archive_of({a, b, c});
             std::string other = sub_block(0x100, std::string(10, '\7'));
             bytes.insert(20, other);
             return bytes;
         }()},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.what);
        std::string path = write_archive("commented.rar", row.bytes);
        for (const member_fixture &m : {a, b, c}) {
            EXPECT_EQ(get(path, m.name.c_str()), m.data) << m.name;
            EXPECT_EQ(rar_member_listed(m.name.c_str(), path.c_str()), 1) << m.name;
        }
        char where[260];
        EXPECT_EQ(rar_archive_damage(path.c_str(), where, sizeof where), rar_damage_none);
    }
}

// A header that fails its CRC costs its own member only where its sizes lead on to the next
// block; the opener names that member once.
TEST(RarReader, MembersAfterABadHeaderCrcAreTried)
{
    member_fixture a{"a.jpg", "alpha"}, b{"b.jpg", "bravo"}, c{"c.jpg", "charlie"}, d{"d.jpg", "delta"};
    std::string owner = unix_owner("alice", "staff");
    a.after = owner;
    std::string good = archive_of({a, b, c, d});
    size_t owner_at = 20 + 32 + 5 + 5, b_at = owner_at + owner.size();
    ASSERT_EQ(good.substr(b_at + 32, 5), "b.jpg");
    auto flipped = [&](size_t at) {
        std::string bytes = good;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        return bytes;
    };
    struct {
        const char *what;
        std::string bytes;
        const char *reads;
    } cases[] = {
        {"the CRC of b's header", flipped(b_at), "a-cd"},
        {"the file time in b's header", flipped(b_at + 20), "a-cd"},
        {"the owner's name in a's sub-block", flipped(owner_at + 18), "abcd"},
        // A sub-block holds no member's data: a solid archive's walk goes past it too.
        {"the owner's name in a's sub-block, solid", [&] {
             std::string bytes = archive_of({a, b, c, d}, true);
             bytes[owner_at + 18] = static_cast<char>(bytes[owner_at + 18] ^ 0x01);
             return bytes;
         }(),
         "abcd"},
    };
    int n = 0;
    for (const auto &row : cases) {
        SCOPED_TRACE(row.what);
        // A line is said once for each archive: each case has its own.
        std::string path = write_archive("bad-crc-" + std::to_string(n++) + ".rar", row.bytes);
        std::string reads;
        for (const member_fixture &m : {a, b, c, d})
            reads += get(path, m.name.c_str()) == m.data ? m.name[0] : '-';
        EXPECT_EQ(reads, row.reads);
        char where[260];
        EXPECT_EQ(rar_archive_damage(path.c_str(), where, sizeof where), rar_damage_none);
        bool b_damaged = row.reads[1] == '-';
        EXPECT_EQ(rar_member_header_damaged("B.JPG", path.c_str()), b_damaged ? 1 : 0);
        EXPECT_EQ(rar_member_header_damaged("c.jpg", path.c_str()), 0);
        std::vector<std::string> said = opener_lines("rar://" + path + "#b.jpg");
        if (b_damaged) {
            EXPECT_EQ(said, std::vector<std::string>{path + " is damaged at b.jpg: that member cannot be read"});
        } else {
            EXPECT_TRUE(said.empty());
        }
    }
}

// A member of length 1 + 258 x (repeats + 1) bytes of one byte value: the byte, one match of
// 258 at distance 1, then the match repeated (one bit each).
std::string repeated_match_bits(char byte, uint32_t repeats)
{
    // Bit-length code: 0, 1 and the run of zeros 18 in two bits, 2 and the short run 17 in three.
    std::string bits = lz_tables + "0010" "0010" "0011" + repeat("0000", 14) + "0011" "0010";
    auto zeros = [&](int n) {
        while (n > 0) {
            int run = n >= 11 ? std::min(n, 138) : n >= 3 ? n : 1;
            bits += run >= 11 ? "10" + binary(run - 11, 7) : run >= 3 ? "111" + binary(run - 3, 3) : "00";
            n -= run;
        }
    };
    // Main code: 256 (the last match again) "0", the byte "10", the match slot 297 "11"; the
    // one distance slot, 0, "0".
    unsigned char value = static_cast<unsigned char>(byte);
    zeros(value);
    bits += "110";  // length 2
    zeros(255 - value);
    bits += "01";   // 256: length 1
    zeros(297 - 257);
    bits += "110";  // 297: length 2
    bits += "01";   // distance slot 0: length 1
    zeros(374 - 299);
    bits += "10" "11" "11111" "0" + std::string(repeats, '0') + repeat("0", 64);
    return bits;
}

uint32_t crc_of_run(char byte, uint64_t n)
{
    std::string block(1 << 20, byte);
    uLong block_crc = crc32_z(0, reinterpret_cast<const Bytef *>(block.data()), block.size());
    uLong crc = 0;
    for (; n >= block.size(); n -= block.size())
        crc = crc32_combine(crc, block_crc, static_cast<z_off_t>(block.size()));
    return static_cast<uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef *>(block.data()), n));
}

member_fixture repeated_match(const std::string &name, char byte, uint32_t repeats, unsigned flags = 0)
{
    member_fixture m{name, bits_to_bytes(repeated_match_bits(byte, repeats)), flags, 20, 0x33};
    m.has_unpacked = true;
    return m;
}

// The member's header with the size and CRC of what it unpacks to.
std::string set_unpacked(std::string bytes, size_t header_at, char byte, uint64_t size)
{
    uint32_t size32 = static_cast<uint32_t>(size), crc = crc_of_run(byte, size);
    memcpy(&bytes[header_at + 11], &size32, 4);
    memcpy(&bytes[header_at + 16], &crc, 4);
    std::string header = bytes.substr(header_at, static_cast<unsigned char>(bytes[header_at + 5]) |
                                                     static_cast<unsigned char>(bytes[header_at + 6]) << 8);
    header = with_header_crc(header);
    bytes.replace(header_at, 2, header.substr(0, 2));
    return bytes;
}

// A member that unpacks to far more than its packed size can honestly give is refused, named
// as refused with the figures; one of the same kind within the bound reads.
TEST(RarReader, MembersBeyondWhatTheirPackedSizeCanGiveAreRefused)
{
    struct {
        const char *what;
        uint32_t repeats;
        bool reads;
    } cases[] = {
        {"4 KiB, within the allowance", 15, true},
        {"1 MiB, within the allowance", 4050, true},
        {"about 1 GB from 520 KB", 4160000, false},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.what);
        uint64_t size = 1 + 258ull * (row.repeats + 1);
        member_fixture m = repeated_match("x", 'A', row.repeats);
        std::string bytes = set_unpacked(archive_of({m, {"after.txt", "after"}}), 20, 'A', size);
        std::string path = write_archive("one-match.rar", bytes);
        void *block = nullptr;
        int64_t got = 0;
        EXPECT_EQ(rar_member_get(&block, &got, "x", path.c_str(), nullptr), row.reads ? 1 : 0);
        EXPECT_EQ(static_cast<uint64_t>(got), row.reads ? size : 0);
        if (block) {
            EXPECT_EQ(crc32_z(0, static_cast<const Bytef *>(block), static_cast<size_t>(got)), crc_of_run('A', size));
        }
        free(block);
        EXPECT_EQ(get(path, "after.txt"), "after");
        rar_refusal why;
        EXPECT_EQ(rar_member_refused("x", path.c_str(), &why), row.reads ? 0 : 1);
        if (row.reads)
            continue;
        EXPECT_EQ(why.unpacked, size);
        EXPECT_EQ(why.packed, m.data.size());
        EXPECT_EQ(opener_lines("rar://" + path + "#x"),
                  std::vector<std::string>{"x in " + path + " is refused: it would unpack to " + std::to_string(size) +
                                           " bytes from " + std::to_string(m.data.size()) +
                                           ", more than 32 times its packed size"});
    }
}

// A solid archive whose first member unpacks to 891 MB of zeros: the members after it would
// need it decoded first, so they are refused with it.
TEST(RarReader, SolidArchiveWithAHugeFirstMemberIsRefused)
{
    uint32_t repeats = 891000000 / 258;
    uint64_t size = 1 + 258ull * (repeats + 1);
    member_fixture first = repeated_match("zeros.bin", '\0', repeats);
    member_fixture second{"b.txt", "bravo", 0x10};
    std::string bytes = set_unpacked(archive_of({first, second}, true), 20, '\0', size);
    std::string path = write_archive("solid-huge.rar", bytes);
    for (const char *member : {"b.txt", "zeros.bin", "b.txt"}) {
        SCOPED_TRACE(member);
        EXPECT_TRUE(fails(path, member));
        rar_refusal why;
        EXPECT_EQ(rar_member_refused(member, path.c_str(), &why), 1);
        EXPECT_EQ(why.solid, 1);
        EXPECT_EQ(why.unpacked, size);
        EXPECT_EQ(why.packed, first.data.size());
        EXPECT_STREQ(why.first, "zeros.bin");
    }
    std::vector<std::string> said = {path + " is refused from zeros.bin on: with the members before it in the solid "
                                            "archive it would unpack to " + std::to_string(size) + " bytes from " +
                                     std::to_string(first.data.size()) + ", more than 32 times what they pack to"};
    EXPECT_EQ(opener_lines("rar://" + path + "#b.txt"), said);
    // Said once for the archive, not again for each member it puts out of reach.
    EXPECT_TRUE(opener_lines("rar://" + path + "#zeros.bin").empty());
    EXPECT_EQ(url_open_said_why(), 1);
}

// A solid chain of members of one letter each: every member but the last ends with the
// switch to the tables of the next.
std::vector<member_fixture> solid_letters(char first, int count)
{
    std::vector<member_fixture> members;
    for (int i = 0; i < count; i++) {
        int letter = first + i;
        std::string bits = (i ? "" : lz_tables + table_bits(374, {letter, 269})) + repeat("0", 30 + i);
        if (i + 1 < count)
            bits += "1" + lz_tables + table_bits(374, {letter + 1, 269});
        members.push_back(compressed(std::string(1, static_cast<char>('a' + i)), bits,
                                     std::string(30 + i, static_cast<char>(letter)), i ? 0x10 : 0));
    }
    return members;
}

// The members of a solid archive read byte for byte in any order and again, and a file
// rewritten in place under the same name is read anew.
TEST(RarReader, SolidMembersInAnyOrder)
{
    const char *orders[] = {"abcdef", "fedcba", "cafebd", "aaffcc"};
    struct stat first_written = {};
    for (char first : {'A', 'K'}) {
        std::vector<member_fixture> members = solid_letters(first, 6);
        std::string path = write_archive("solid-order.rar", archive_of(members, true));
        // The second archive, of the same size, takes the first one's time stamp too.
        if (first == 'A') {
            ASSERT_EQ(stat(path.c_str(), &first_written), 0);
        } else {
            const struct timespec times[2] = {first_written.st_atim, first_written.st_mtim};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        for (const char *order : orders) {
            SCOPED_TRACE(testing::Message() << first << " " << order);
            for (const char *name = order; *name; name++) {
                const member_fixture &m = members[*name - 'a'];
                EXPECT_EQ(get(path, m.name.c_str()), m.unpacked) << *name;
            }
        }
        EXPECT_TRUE(fails(path, "g"));
    }
}

// A file that is no archive the reader reads is named so once, not as a missing member.
TEST(RarReader, NotAnArchiveIsNamedOnce)
{
    std::string good = archive_of({{"loopset.it", "module"}});
    std::string flipped = good;
    flipped[2] = static_cast<char>(flipped[2] ^ 0x01);
    std::string old_format = good;
    memcpy(&old_format[0], "RE~^", 4);
    struct {
        const char *what;
        std::string bytes;
        int damage;
        const char *line;
    } cases[] = {
        {"empty", "", rar_damage_not_archive, " is not a RAR archive: none of its members can be read"},
        {"byte 2 of its mark flipped", flipped, rar_damage_not_archive,
         " is not a RAR archive: none of its members can be read"},
        {"three bytes", "Rar", rar_damage_not_archive, " is not a RAR archive: none of its members can be read"},
        {"the old format", old_format, rar_damage_old_format,
         " is a RAR archive of the format before 1.5, which is not read"},
    };
    int n = 0;
    for (const auto &row : cases) {
        SCOPED_TRACE(row.what);
        // A line is said once for each archive: each case has its own.
        std::string path = write_archive("not-archive-" + std::to_string(n++) + ".dat", row.bytes);
        char where[260];
        EXPECT_EQ(rar_archive_damage(path.c_str(), where, sizeof where), row.damage);
        EXPECT_EQ(opener_lines("rar://" + path + "#loopset.it"), std::vector<std::string>{path + row.line});
        EXPECT_EQ(url_open_said_why(), 1);
        EXPECT_TRUE(opener_lines("rar://" + path + "#frame.png").empty());
        EXPECT_EQ(url_open_said_why(), 1);
    }
}

#if defined(MKRAR_PATH) && defined(PYTHON_PATH)
std::string command_output(const std::string &command)
{
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        if (pclose(p) != 0)
            out = "<failed>";
    }
    return out;
}

// Archives of our writer with an archive comment, file comments and old-style sub-blocks:
// unar reads each member, and so does the reader.
TEST(RarReader, WriterArchivesWithCommentsReadAsUnarReadsThem)
{
    std::string text = "a text of the archive, " + std::string(3000, 'x') + binary_data(2000, 3);
    std::string module = binary_data(20000, 11) + std::string(5000, '\0');
    write_archive("commented-text", text);
    write_archive("commented-module", module);
    write_archive("commented-empty", "");
    const std::string mkrar = std::string(PYTHON_PATH) + " " + MKRAR_PATH;
    const char *variants[] = {
        "--comment 'the archive comment'",
        "--solid --comment 'the archive comment' --file-comment 'about each'",
        "--file-comment 'about each' --unix-owner alice:staff --mac-info TEXT:ttxt",
        "--solid --unix-owner alice:staff --method store",
    };
    for (const char *variant : variants) {
        SCOPED_TRACE(variant);
        std::string archive = scratch("commented.rar");
        ASSERT_EQ(system((mkrar + " " + variant + " " + archive + " text.txt=" + scratch("commented-text") +
                          " dir/loopset.it=" + scratch("commented-module") + " empty=" + scratch("commented-empty"))
                             .c_str()),
                  0);
        struct {
            const char *name;
            const std::string &data;
        } members[] = {{"text.txt", text}, {"dir/loopset.it", module}, {"empty", ""}};
        for (const auto &m : members) {
            SCOPED_TRACE(m.name);
            EXPECT_TRUE(command_output("unar -q -o - '" + archive + "' '" + m.name + "'") == m.data);
            EXPECT_TRUE(get(archive, m.name) == m.data);
        }
        if (strstr(variant, "--comment")) {
            EXPECT_NE(command_output("lsar -j '" + archive + "'").find("\"XADComment\": \"the archive comment\""),
                      std::string::npos);
        }
    }
}
#endif
}  // namespace
