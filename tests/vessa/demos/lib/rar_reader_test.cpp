#include "vessa/demos/lib/rar_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// The header CRC covers the header from its third byte.
std::string with_header_crc(std::string header)
{
    uint32_t crc = crc_of(header.substr(2)) & 0xFFFF;
    header[0] = static_cast<char>(crc & 0xFF);
    header[1] = static_cast<char>(crc >> 8);
    return header;
}

const std::string rar_mark("Rar!\x1a\x07\x00", 7);

std::string main_header(bool solid)
{
    std::string h;
    put16(h, 0);
    h += '\x73';
    put16(h, solid ? 0x08 : 0);
    put16(h, 13);
    put16(h, 0);
    put32(h, 0);
    return with_header_crc(h);
}

std::string file_header(const member_fixture &m)
{
    std::string h;
    put16(h, 0);
    h += '\x74';
    put16(h, 0x8000 | m.flags);
    put16(h, static_cast<unsigned>(32 + m.name.size()));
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
    h += m.name;
    return with_header_crc(h);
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

std::string archive_of(const std::vector<member_fixture> &members, bool solid = false)
{
    std::string a = rar_mark + main_header(solid);
    for (const member_fixture &m : members)
        a += file_header(m) + m.data;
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
        // A sub-block before the member ends the walk.
        std::string sub = good;
        sub[20 + 2] = '\x77';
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


// A header that fails its CRC or whose sizes do not fit is damage where it lies: the members
// before it read, it and the ones after it are out of reach, and the walk names where.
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
        {"header CRC of b", changed(b_at, std::string(1, static_cast<char>(good[b_at] ^ 0x01))), rar_damage_at_member,
         "b.jpg", "a--"},
        // The sizes are part of the header: its CRC no longer matches.
        {"packed size of b", changed(b_at + 7, "\xff\xff\xff\x7f"), rar_damage_at_member, "b.jpg", "a--"},
        {"unpacked size of c", changed(c_at + 11, "\x01"), rar_damage_at_member, "c.jpg", "ab-"},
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

}  // namespace
