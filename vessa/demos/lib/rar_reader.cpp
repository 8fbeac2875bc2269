#include "vessa/demos/lib/rar_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sys/stat.h>
#include <zlib.h>

namespace {

constexpr uint32_t window_size = 0x100000;
constexpr uint32_t window_mask = window_size - 1;
// The window starts this small and doubles as the data needs it.
constexpr uint32_t window_start = 1 << 16;
constexpr int main_symbols = 298;
constexpr int distance_symbols = 48;
constexpr int repeat_symbols = 28;
constexpr int bit_length_symbols = 19;
constexpr int audio_symbols = 257;
constexpr int lz_table_size = main_symbols + distance_symbols + repeat_symbols;
constexpr int max_table_size = audio_symbols * 4;
// Every decoded symbol reads at most 8 bytes; the input carries this much zero padding.
constexpr size_t input_padding = 32;
// Reading this far past the packed data means the data is broken.
constexpr size_t input_margin = 8;
constexpr size_t input_capacity = 1 << 16;
// One match never writes more than this, so flushing this far ahead keeps unflushed bytes.
constexpr uint32_t flush_distance = 270;
// The most one decoded symbol writes.
constexpr uint32_t max_match = 260;

constexpr int fast_bits = 10;

struct decoder {
    int count;
    uint32_t limit[16];
    uint32_t start[16];
    uint16_t symbols[main_symbols];
    // (symbol << 4 | length) for codes of at most fast_bits bits, 0 for longer ones.
    uint16_t fast[1 << fast_bits];
};

struct audio_channel {
    int k[5];
    int d[4];
    int last_delta;
    uint32_t errors[11];
    uint32_t byte_count;
    int last_byte;
};

struct bit_input {
    FILE *file;
    uint64_t packed_left;  // packed bytes not yet read from the archive
    unsigned char buffer[input_capacity + input_padding];
    size_t length;         // valid bytes in the buffer
    size_t position;       // byte index of the current bit
    unsigned bit;          // 0 to 7
    bool at_end;           // every packed byte has been read
};

struct member_header {
    int64_t start;
    int64_t data_start;
    int64_t next;
    unsigned flags;
    uint64_t packed_size;
    uint64_t unpacked_size;
    uint32_t crc;
    unsigned version;
    unsigned method;
    char *name;  // for a header that failed its CRC, as far as it reads
};

enum walk_step { walk_end, walk_member, walk_damaged };

struct rar_context {
    FILE *file;
    int64_t file_size;
    bool solid_archive;
    int mark;  // one of rar_damage: none, or what the first bytes show instead of an archive
    // Where the walk met a header it cannot go past (rar_damage_none while it has not).
    int damage;
    char damaged_member[260];
    // One whole block header, for its CRC.
    unsigned char header[0x10000];

    // The first window_capacity bytes of the window, made by the first compressed member. Until
    // the window has its full size, writes have not wrapped and the bytes beyond it read as zero.
    unsigned char *window;
    uint32_t window_capacity;
    uint64_t window_written;  // bytes written since the window was last zero
    uint32_t write_position;
    uint32_t flushed_position;

    bool keep_output;  // the wanted member: flushing copies into the output block
    unsigned char *output;
    uint64_t output_capacity;
    uint64_t output_size;
    uint64_t produced;
    bool failed;

    bit_input in;

    uint32_t old_distance[4];
    unsigned old_distance_index;
    uint32_t last_distance;
    uint32_t last_length;

    decoder main_decoder;
    decoder distance_decoder;
    decoder repeat_decoder;
    decoder bit_length_decoder;
    decoder audio_decoders[4];
    unsigned char previous_table[max_table_size];

    bool audio_mode;
    int channels;
    int current_channel;
    audio_channel audio[4];
    int channel_delta;
};

constexpr unsigned char length_bits[repeat_symbols] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                                       2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr unsigned char short_bits[8] = {2, 2, 3, 4, 5, 6, 6, 6};
constexpr uint32_t short_bases[8] = {0, 4, 8, 16, 32, 64, 128, 192};

struct slot_tables {
    uint32_t length_base[repeat_symbols];
    uint32_t distance_base[distance_symbols];
    unsigned char distance_bits[distance_symbols];
    constexpr slot_tables() : length_base(), distance_base(), distance_bits()
    {
        uint32_t base = 0;
        for (int s = 0; s < repeat_symbols; s++) {
            length_base[s] = base;
            base += 1u << length_bits[s];
        }
        base = 0;
        for (int s = 0; s < distance_symbols; s++) {
            distance_bits[s] = static_cast<unsigned char>(s < 4 ? 0 : s < 36 ? s / 2 - 1 : 16);
            distance_base[s] = base;
            base += 1u << distance_bits[s];
        }
    }
};
constexpr slot_tables slots;
static_assert(slots.length_base[27] == 224);
static_assert(slots.distance_base[47] == 983040);

uint32_t read_le16(const unsigned char *p)
{
    return p[0] | (p[1] << 8);
}

uint32_t read_le32(const unsigned char *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// ---- bit input over the packed data of one member ----

// Reads at most count of the member's packed bytes that are left.
size_t UnpRead(bit_input &in, void *buffer, size_t count)
{
    if (count > in.packed_left)
        count = static_cast<size_t>(in.packed_left);
    size_t got = count ? fread(buffer, 1, count, in.file) : 0;
    in.packed_left -= got;
    return got;
}

void input_fill(bit_input &in)
{
    // Keep the unread tail, then read behind it.
    size_t keep = in.length > in.position ? in.length - in.position : 0;
    if (keep)
        memmove(in.buffer, in.buffer + in.position, keep);
    in.length = keep;
    in.position = 0;
    size_t want = input_capacity - keep;
    if (want > in.packed_left)
        want = static_cast<size_t>(in.packed_left);
    size_t got = UnpRead(in, in.buffer + keep, want);
    in.length += got;
    if (got < want || in.packed_left == 0)
        in.at_end = true;
    memset(in.buffer + in.length, 0, input_padding);
}

void input_start(bit_input &in, FILE *file, uint64_t packed_size)
{
    in.file = file;
    in.packed_left = packed_size;
    in.length = 0;
    in.position = 0;
    in.bit = 0;
    in.at_end = false;
    input_fill(in);
}

// Makes the next symbol's bytes readable; false once the reads run past the packed data.
inline bool input_ready(bit_input &in)
{
    if (in.position + 16 > in.length) {
        if (!in.at_end)
            input_fill(in);
        if (in.at_end && in.position > in.length + input_margin)
            return false;
    }
    return true;
}

inline uint32_t input_peek(const bit_input &in)
{
    const unsigned char *p = in.buffer + in.position;
    uint32_t v = (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    return ((v << in.bit) >> 16) & 0xFFFF;
}

inline void input_skip(bit_input &in, unsigned n)
{
    unsigned bits = in.bit + n;
    in.position += bits >> 3;
    in.bit = bits & 7;
}

inline uint32_t input_bits(bit_input &in, unsigned n)
{
    if (n == 0)
        return 0;
    uint32_t v = input_peek(in) >> (16 - n);
    input_skip(in, n);
    return v;
}

// Whole packed bytes from the current one to the end of the data.
uint64_t input_bytes_left(const bit_input &in)
{
    uint64_t buffered = in.length > in.position ? in.length - in.position : 0;
    return buffered + in.packed_left;
}

// ---- canonical Huffman decoders ----

void decoder_build(decoder &d, const unsigned char *lengths, int count)
{
    uint32_t per_length[16] = {0};
    for (int i = 0; i < count; i++)
        per_length[lengths[i] & 15]++;
    per_length[0] = 0;
    d.count = count;
    d.limit[0] = 0;
    d.start[0] = 0;
    uint32_t n = 0;
    for (int length = 1; length < 16; length++) {
        n = 2 * (n + per_length[length]);
        uint32_t limit = n << (15 - length);
        d.limit[length] = limit > 0xFFFF ? 0xFFFF : limit;
        d.start[length] = d.start[length - 1] + per_length[length - 1];
    }
    uint32_t position[16];
    memcpy(position, d.start, sizeof position);
    memset(d.symbols, 0, sizeof d.symbols);
    for (int symbol = 0; symbol < count; symbol++) {
        int length = lengths[symbol] & 15;
        if (length)
            d.symbols[position[length]++] = static_cast<uint16_t>(symbol);
    }
    for (uint32_t prefix = 0; prefix < (1u << fast_bits); prefix++) {
        uint32_t v = prefix << (16 - fast_bits);
        d.fast[prefix] = 0;
        for (int length = 1; length <= fast_bits; length++) {
            if (v < d.limit[length]) {
                uint32_t index = d.start[length] + ((v - d.limit[length - 1]) >> (16 - length));
                uint16_t symbol = d.symbols[index < static_cast<uint32_t>(count) ? index : 0];
                d.fast[prefix] = static_cast<uint16_t>(symbol << 4 | length);
                break;
            }
        }
    }
}

inline int decoder_decode(const decoder &d, bit_input &in)
{
    uint32_t peek = input_peek(in);
    uint16_t fast = d.fast[peek >> (16 - fast_bits)];
    if (fast) {
        input_skip(in, fast & 15);
        return fast >> 4;
    }
    uint32_t v = peek & 0xFFFE;
    int length = fast_bits + 1;
    while (length < 15 && v >= d.limit[length])
        length++;
    input_skip(in, length);
    uint32_t index = d.start[length] + ((v - d.limit[length - 1]) >> (16 - length));
    if (index >= static_cast<uint32_t>(d.count))
        index = 0;
    return d.symbols[index];
}

// ---- tables ----

bool read_tables(rar_context &c)
{
    bit_input &in = c.in;
    if (!input_ready(in))
        return false;
    uint32_t flags = input_peek(in);
    c.audio_mode = (flags & 0x8000) != 0;
    if (!(flags & 0x4000))
        memset(c.previous_table, 0, sizeof c.previous_table);
    input_skip(in, 2);
    int table_size = lz_table_size;
    if (c.audio_mode) {
        c.channels = static_cast<int>((flags >> 12) & 3) + 1;
        if (c.current_channel >= c.channels)
            c.current_channel = 0;
        input_skip(in, 2);
        table_size = audio_symbols * c.channels;
    }

    unsigned char bit_lengths[bit_length_symbols];
    for (int i = 0; i < bit_length_symbols; i++)
        bit_lengths[i] = static_cast<unsigned char>(input_bits(in, 4));
    decoder_build(c.bit_length_decoder, bit_lengths, bit_length_symbols);

    unsigned char *table = c.previous_table;
    int i = 0;
    while (i < table_size) {
        if (!input_ready(in))
            return false;
        int symbol = decoder_decode(c.bit_length_decoder, in);
        if (symbol < 16) {
            table[i] = static_cast<unsigned char>((symbol + table[i]) & 15);
            i++;
        } else if (symbol == 16) {
            if (i == 0)
                return false;  // nothing before the table's start to repeat
            int n = static_cast<int>(input_bits(in, 2)) + 3;
            for (; n > 0 && i < table_size; n--, i++)
                table[i] = table[i - 1];
        } else {
            int n = symbol == 17 ? static_cast<int>(input_bits(in, 3)) + 3
                                 : static_cast<int>(input_bits(in, 7)) + 11;
            for (; n > 0 && i < table_size; n--, i++)
                table[i] = 0;
        }
    }
    if (!input_ready(in))
        return false;

    if (c.audio_mode) {
        for (int channel = 0; channel < c.channels; channel++)
            decoder_build(c.audio_decoders[channel], table + channel * audio_symbols, audio_symbols);
    } else {
        decoder_build(c.main_decoder, table, main_symbols);
        decoder_build(c.distance_decoder, table + main_symbols, distance_symbols);
        decoder_build(c.repeat_decoder, table + main_symbols + distance_symbols, repeat_symbols);
    }
    return true;
}

// ---- output ----

void flush_window(rar_context &c)
{
    uint32_t from = c.flushed_position, to = c.write_position;
    if (from == to)
        return;
    c.flushed_position = to;
    if (!c.keep_output)
        return;
    uint64_t n = (to - from) & window_mask;
    if (c.produced + n > c.output_size) {
        c.failed = true;
        return;
    }
    if (c.produced + n > c.output_capacity) {
        uint64_t capacity = c.output_capacity * 2 > c.produced + n ? c.output_capacity * 2 : c.produced + n;
        if (capacity > c.output_size)
            capacity = c.output_size;
        unsigned char *output = static_cast<unsigned char *>(realloc(c.output, capacity));
        if (!output) {
            c.failed = true;
            return;
        }
        c.output = output;
        c.output_capacity = capacity;
    }
    unsigned char *out = c.output + c.produced;
    if (to > from) {
        memcpy(out, c.window + from, n);
    } else {
        memcpy(out, c.window + from, window_size - from);
        memcpy(out + (window_size - from), c.window, to);
    }
    c.produced += n;
}

int audio_byte(rar_context &c, int coded)
{
    audio_channel &v = c.audio[c.current_channel];
    v.byte_count++;
    v.d[3] = v.d[2];
    v.d[2] = v.d[1];
    v.d[1] = v.last_delta - v.d[0];
    v.d[0] = v.last_delta;
    int prediction = 8 * v.last_byte + v.k[0] * v.d[0] + v.k[1] * v.d[1] + v.k[2] * v.d[2] +
                     v.k[3] * v.d[3] + v.k[4] * c.channel_delta;
    prediction = (prediction >> 3) & 0xFF;
    int byte = (prediction - coded) & 0xFF;

    int e = static_cast<signed char>(coded) * 8;
    v.errors[0] += static_cast<uint32_t>(abs(e));
    v.errors[1] += static_cast<uint32_t>(abs(e - v.d[0]));
    v.errors[2] += static_cast<uint32_t>(abs(e + v.d[0]));
    v.errors[3] += static_cast<uint32_t>(abs(e - v.d[1]));
    v.errors[4] += static_cast<uint32_t>(abs(e + v.d[1]));
    v.errors[5] += static_cast<uint32_t>(abs(e - v.d[2]));
    v.errors[6] += static_cast<uint32_t>(abs(e + v.d[2]));
    v.errors[7] += static_cast<uint32_t>(abs(e - v.d[3]));
    v.errors[8] += static_cast<uint32_t>(abs(e + v.d[3]));
    v.errors[9] += static_cast<uint32_t>(abs(e - c.channel_delta));
    v.errors[10] += static_cast<uint32_t>(abs(e + c.channel_delta));

    c.channel_delta = v.last_delta = static_cast<signed char>(byte - v.last_byte);
    v.last_byte = byte;

    if ((v.byte_count & 0x1F) == 0) {
        int best = 0;
        for (int i = 1; i < 11; i++)
            if (v.errors[i] < v.errors[best])
                best = i;
        memset(v.errors, 0, sizeof v.errors);
        if (best > 0) {
            int &k = v.k[(best - 1) / 2];
            if (best & 1) {
                if (k >= -16)
                    k--;
            } else if (k < 16) {
                k++;
            }
        }
    }
    return byte;
}

inline void copy_match(rar_context &c, uint32_t length, uint32_t distance)
{
    c.old_distance[c.old_distance_index++ & 3] = distance;
    c.last_distance = distance;
    c.last_length = length;
    unsigned char *window = c.window;
    uint32_t to = c.write_position;
    uint32_t from = (to - distance) & window_mask;
    uint32_t limit = c.window_capacity;  // reads from here on give zero
    if (to + length < window_size && from + length < limit) {
        if (distance >= length && distance < window_size) {
            memmove(window + to, window + from, length);
        } else if (distance > 0 && distance < window_size) {
            // The bytes repeat with the distance as period: copy whole periods, twice as many
            // each time, none overlapping what it copies.
            uint32_t done = 0;
            while (done < length) {
                uint32_t n = std::min(done + distance, length - done);
                memcpy(window + to + done, window + from, n);
                done += n;
            }
        } else {
            for (uint32_t i = 0; i < length; i++)
                window[to + i] = window[from + i];
        }
        c.write_position = to + length;
    } else {
        for (uint32_t i = 0; i < length; i++) {
            window[to] = from < limit ? window[from] : 0;
            to = (to + 1) & window_mask;
            from = (from + 1) & window_mask;
        }
        c.write_position = to;
    }
}

void reset_state(rar_context &c)
{
    memset(c.audio, 0, sizeof c.audio);
    c.channel_delta = 0;
    c.current_channel = 0;
    c.channels = 1;
    c.audio_mode = false;
    memset(c.old_distance, 0, sizeof c.old_distance);
    c.old_distance_index = 0;
    c.last_distance = 0;
    c.last_length = 0;
    // Writes start at 0 and run on without gaps, so only the first bytes written can be dirty.
    memset(c.window, 0, c.window_written < c.window_capacity ? c.window_written : c.window_capacity);
    c.window_written = 0;
    memset(c.previous_table, 0, sizeof c.previous_table);
    c.write_position = 0;
    c.flushed_position = 0;
}

// Doubles the window; the new part is zero.
bool window_grow(rar_context &c)
{
    uint32_t capacity = c.window_capacity * 2;
    unsigned char *window = static_cast<unsigned char *>(realloc(c.window, capacity));
    if (!window)
        return false;
    memset(window + c.window_capacity, 0, capacity - c.window_capacity);
    c.window = window;
    c.window_capacity = capacity;
    return true;
}

// Decodes the member into the window; left counts down the bytes still to write, less one.
bool UnpackWindow(rar_context &c, const member_header &m, int64_t &left)
{
    if (!(m.flags & 0x10))
        reset_state(c);
    input_start(c.in, c.file, m.packed_size);
    if (!(m.flags & 0x10) && !read_tables(c))
        return false;

    bit_input &in = c.in;
    unsigned char *window = c.window;
    while (left >= 0 && !c.failed) {
        c.write_position &= window_mask;
        if (c.write_position + max_match >= c.window_capacity && c.window_capacity < window_size) {
            if (!window_grow(c))
                return false;
            window = c.window;
        }
        if (!input_ready(in))
            return false;
        if (((c.flushed_position - c.write_position) & window_mask) < flush_distance &&
            c.flushed_position != c.write_position)
            flush_window(c);

        if (c.audio_mode) {
            int symbol = decoder_decode(c.audio_decoders[c.current_channel], in);
            if (symbol == 256) {
                if (!read_tables(c))
                    return false;
                continue;
            }
            window[c.write_position] = static_cast<unsigned char>(audio_byte(c, symbol));
            c.write_position = (c.write_position + 1) & window_mask;
            if (++c.current_channel == c.channels)
                c.current_channel = 0;
            left--;
            continue;
        }

        int symbol = decoder_decode(c.main_decoder, in);
        if (symbol < 256) {
            window[c.write_position] = static_cast<unsigned char>(symbol);
            c.write_position = (c.write_position + 1) & window_mask;
            left--;
            continue;
        }
        uint32_t length, distance;
        if (symbol > 269) {
            int slot = symbol - 270;
            length = slots.length_base[slot] + 3 + input_bits(in, length_bits[slot]);
            int distance_slot = decoder_decode(c.distance_decoder, in);
            distance = slots.distance_base[distance_slot] + 1 +
                       input_bits(in, slots.distance_bits[distance_slot]);
            if (distance > 0x1FFF)
                length++;
            if (distance > 0x3FFFF)
                length++;
        } else if (symbol == 269) {
            if (!read_tables(c))
                return false;
            continue;
        } else if (symbol > 260) {
            int slot = symbol - 261;
            distance = short_bases[slot] + 1 + input_bits(in, short_bits[slot]);
            length = 2;
        } else if (symbol > 256) {
            distance = c.old_distance[(c.old_distance_index - (symbol - 256)) & 3];
            int slot = decoder_decode(c.repeat_decoder, in);
            length = slots.length_base[slot] + 2 + input_bits(in, length_bits[slot]);
            if (distance > 0x100)
                length++;
            if (distance > 0x1FFF)
                length++;
            if (distance > 0x3FFFF)
                length++;
        } else {
            distance = c.last_distance;
            length = c.last_length;
        }
        copy_match(c, length, distance);
        left -= length;
    }
    if (c.failed)
        return false;

    // New tables may close the member, ready for the next solid member. The member itself is
    // complete: broken tables here can only spoil the member after it.
    if (input_bytes_left(in) >= 5 && input_ready(in)) {
        int symbol = c.audio_mode ? decoder_decode(c.audio_decoders[c.current_channel], in)
                                  : decoder_decode(c.main_decoder, in);
        if (symbol == (c.audio_mode ? 256 : 269))
            read_tables(c);
    }
    c.write_position &= window_mask;
    flush_window(c);
    return !c.failed;
}

bool Unpack(rar_context &c, const member_header &m)
{
    if (!c.window) {
        c.window = static_cast<unsigned char *>(calloc(1, window_start));
        if (!c.window)
            return false;
        c.window_capacity = window_start;
        c.window_written = 0;
    }
    int64_t left = static_cast<int64_t>(m.unpacked_size) - 1;
    bool ok = UnpackWindow(c, m, left);
    // A match may run past the member's end: those bytes are written too.
    c.window_written += static_cast<uint64_t>(static_cast<int64_t>(m.unpacked_size) - 1 - left);
    return ok;
}

bool UnstoreFile(rar_context &c, const member_header &m)
{
    if (!c.keep_output)
        return true;  // the next block is found by its offset
    c.in.file = c.file;
    c.in.packed_left = m.packed_size;
    c.produced = UnpRead(c.in, c.output, m.unpacked_size);
    return true;
}

// ---- archive walk ----

// Upper case, and "\" and "/" alike.
char name_key(char ch)
{
    if (ch == '\\' || ch == '/')
        return '_';
    if (ch >= 'a' && ch <= 'z')
        return static_cast<char>(ch - 'a' + 'A');
    return ch;
}

bool name_matches(const char *stored, const char *wanted)
{
    for (;; stored++, wanted++) {
        if (name_key(*stored) != name_key(*wanted))
            return false;
        if (!*stored)
            return true;
    }
}

// The low 16 bits of the CRC-32 of the header's bytes from its third up to covered. A header
// that carries more than its CRC covers (a comment) is also taken with a CRC over all of it,
// as archives of our own writer had it.
bool header_crc_matches(const unsigned char *header, uint32_t covered, uint32_t size)
{
    uLong crc = crc32_z(0L, header + 2, covered - 2);
    if ((crc & 0xFFFF) == read_le16(header))
        return true;
    if (size <= covered)
        return false;
    crc = crc32_z(crc, header + covered, size - covered);
    return (crc & 0xFFFF) == read_le16(header);
}

// How much of a file header its CRC covers: the fixed fields and the name, then the salt and
// the extended times where the flags say so, not a comment stored after them. 0 when the
// header cannot hold what its flags say.
uint32_t file_header_covered(const unsigned char *header, uint32_t size)
{
    unsigned flags = read_le16(header + 3);
    uint32_t at = (flags & 0x100) ? 40 : 32;
    if (size < at)
        return 0;
    at += read_le16(header + 26);
    if (flags & 0x400)
        at += 8;
    if (flags & 0x1000) {
        if (at + 2 > size)
            return 0;
        unsigned times = read_le16(header + at);
        at += 2;
        for (int i = 0; i < 4; i++) {
            unsigned mode = (times >> ((3 - i) * 4)) & 15;
            if (mode & 8)
                at += (i ? 4 : 0) + (mode & 3);
        }
    }
    return at <= size ? at : 0;
}

void note_damage(rar_context &c, int kind, const char *member)
{
    c.damage = kind;
    snprintf(c.damaged_member, sizeof c.damaged_member, "%s", member ? member : "");
}

bool IsArchive(rar_context &c)
{
    static const unsigned char rar_mark[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    static const unsigned char alternative_mark[7] = {'B', 'e', 'l', 'v', 'o', 'r', '!'};
    unsigned char mark[7];
    size_t n = fread(mark, 1, 7, c.file);
    if (n != 7 || (memcmp(mark, rar_mark, 7) != 0 && memcmp(mark, alternative_mark, 7) != 0)) {
        c.mark = n >= 4 && memcmp(mark, "RE~^", 4) == 0 ? rar_damage_old_format : rar_damage_not_archive;
        return false;
    }
    unsigned char *header = c.header;
    uint32_t size = 0;
    // The CRC covers the fixed fields, one byte more with the encryption version, not the
    // archive comment stored after them.
    if (fread(header, 1, 13, c.file) != 13 || (size = read_le16(header + 5)) < 13 ||
        (size > 13 && fread(header + 13, 1, size - 13, c.file) != size - 13) ||
        ((read_le16(header + 3) & 0x200) && size < 14) ||
        !header_crc_matches(header, (read_le16(header + 3) & 0x200) ? 14 : 13, size)) {
        note_damage(c, rar_damage_at_start, nullptr);
        return false;
    }
    c.solid_archive = (read_le16(header + 3) & 0x08) != 0;
    return true;
}

// The block's whole header into c.header: its bytes read, fewer than its size at the archive's end.
size_t ReadHeader(rar_context &c, int64_t start)
{
    unsigned char *header = c.header;
    size_t n = fread(header, 1, 7, c.file);
    if (n < 7)
        return n;
    int64_t size = read_le16(header + 5);
    if (size > c.file_size - start)
        size = c.file_size - start;
    if (size > 7)
        n += fread(header + 7, 1, static_cast<size_t>(size) - 7, c.file);
    return n;
}

// The member's name from a header that failed its checks, when the header holds one; its
// bytes may be damaged too, so anything unprintable shows as "?".
void damaged_header_name(const unsigned char *header, size_t n, char (&name)[260])
{
    name[0] = 0;
    if (n < 32 || header[2] != 0x74)
        return;
    size_t at = (read_le16(header + 3) & 0x100) ? 40 : 32;
    size_t size = read_le16(header + 26);
    if (size == 0 || at + size > n)
        return;
    if (size > sizeof name - 1)
        size = sizeof name - 1;
    for (size_t i = 0; i < size; i++) {
        unsigned char ch = header[at + i];
        name[i] = ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : '?';
    }
    name[size] = 0;
}

// A header the walk cannot go past: its sizes cannot be trusted to find the next one.
walk_step damaged_block(rar_context &c, const member_header &m, const unsigned char *header, size_t n)
{
    char name[260];
    damaged_header_name(header, n, name);
    if (name[0])
        note_damage(c, rar_damage_at_member, name);
    else if (m.name)
        note_damage(c, rar_damage_after_member, m.name);
    else
        note_damage(c, rar_damage_at_start, nullptr);
    return walk_end;
}

bool set_name(member_header &m, const unsigned char *name, size_t size)
{
    free(m.name);
    m.name = static_cast<char *>(malloc(size + 1));
    if (!m.name)
        return false;
    memcpy(m.name, name, size);
    m.name[size] = 0;
    return true;
}

// The next file block, its name read: walk_member, or walk_damaged when its header fails its
// CRC but its sizes lead on to a block that the walk can try (m.name is then the name as far
// as it reads). walk_end at the archive's end, or at a header the walk cannot go past (noted
// as damage). In a solid archive the members after a damaged one cannot be decoded: there a
// failed CRC ends the walk.
walk_step ReadBlock(rar_context &c, member_header &m)
{
    for (;;) {
        m.start = ftello(c.file);
        if (m.start < 0)
            return walk_end;
        const unsigned char *header = c.header;
        size_t n = ReadHeader(c, m.start);
        if (n == 0)
            return walk_end;
        if (n < 7)
            return damaged_block(c, m, header, n);
        unsigned type = header[2];
        m.flags = read_le16(header + 3);
        uint32_t header_size = read_le16(header + 5);
        if (header_size < 7 || n != header_size)
            return damaged_block(c, m, header, n);
        uint32_t covered = type == 0x74 ? file_header_covered(header, header_size) : header_size;
        if (type == 0x74 && !covered)
            return damaged_block(c, m, header, n);
        // Other blocks are gone past by their sizes: an old-style sub-block (a Unix owner, a
        // Macintosh record) holds no member's data, whatever its CRC says.
        bool crc_failed = type == 0x74 && !header_crc_matches(header, covered, header_size);
        if (crc_failed && c.solid_archive)
            return damaged_block(c, m, header, n);
        int64_t next = m.start + header_size;
        if ((m.flags & 0x8000) || type == 0x74) {
            if (n < 11)
                return damaged_block(c, m, header, n);
            uint64_t data = read_le32(header + 7);
            if (type == 0x74 && (m.flags & 0x100))
                data |= static_cast<uint64_t>(read_le32(header + 32)) << 32;
            if (data > static_cast<uint64_t>(c.file_size))
                return damaged_block(c, m, header, n);
            next += static_cast<int64_t>(data);
        }
        if (next <= m.start || next > c.file_size)
            return damaged_block(c, m, header, n);
        m.next = next;
        if (type != 0x74 && !crc_failed) {
            if (fseeko(c.file, next, SEEK_SET) != 0)
                return walk_end;
            continue;
        }
        if (crc_failed) {
            // The walk tries the block after it; the member's name as far as it reads.
            char name[260];
            damaged_header_name(header, n, name);
            if (!set_name(m, reinterpret_cast<const unsigned char *>(name), strlen(name)))
                return walk_end;
            return walk_damaged;
        }
        uint32_t name_at = (m.flags & 0x100) ? 40 : 32;
        uint32_t name_size = read_le16(header + 26);
        m.packed_size = read_le32(header + 7);
        m.unpacked_size = read_le32(header + 11);
        if (m.flags & 0x100) {
            m.packed_size |= static_cast<uint64_t>(read_le32(header + 32)) << 32;
            m.unpacked_size |= static_cast<uint64_t>(read_le32(header + 36)) << 32;
        }
        m.crc = read_le32(header + 16);
        m.version = header[24];
        m.method = header[25];
        m.data_start = m.start + header_size;
        if (!set_name(m, header + name_at, name_size))
            return walk_end;
        return walk_member;
    }
}

// Real files pack to at most a few tens of times smaller; what unpacks to more than this many
// times its packed size, beyond a small allowance, is refused before it costs anything.
constexpr uint64_t honest_ratio = 32;
constexpr uint64_t honest_allowance = 1 << 20;

bool within_honest_size(uint64_t unpacked, uint64_t packed)
{
    return unpacked <= honest_ratio * packed + honest_allowance;
}

// A solid archive is decoded in order from its first member: what the walk has decoded and
// what it may still cost count from there.
struct solid_totals {
    bool solid = false;
    uint64_t packed = 0;
    uint64_t unpacked = 0;
    bool refused = false;  // a member so far was over the bound: nothing after it is decoded
    uint64_t refused_packed = 0;
    uint64_t refused_unpacked = 0;
    char refused_member[260] = "";
};

// Adds the member to the totals; false when it (or one before it) is over the bound.
bool solid_totals_add(solid_totals &t, const member_header &m)
{
    t.packed += m.packed_size;
    t.unpacked += m.unpacked_size;
    if (!t.refused && !within_honest_size(t.unpacked, t.packed)) {
        t.refused = true;
        t.refused_packed = t.packed;
        t.refused_unpacked = t.unpacked;
        snprintf(t.refused_member, sizeof t.refused_member, "%s", m.name ? m.name : "");
    }
    return !t.refused;
}

bool member_size_is_plausible(const member_header &m)
{
    return m.method != 0x30 || m.unpacked_size <= m.packed_size;
}

// Decodes the member at the file's position (its data start) into a new output block when
// keep is set (its CRC then checked), or only through the window. false when the data does
// not decode.
bool decode_member(rar_context &c, const member_header &m, bool keep, bool &crc_ok)
{
    crc_ok = false;
    c.keep_output = keep;
    c.output = nullptr;
    c.produced = 0;
    c.failed = false;
    if (keep) {
        c.output_size = m.unpacked_size;
        // Within the bound on what the packed size can give, the block is taken whole at once:
        // growing it would copy it again and again.
        c.output_capacity = c.output_size;
        c.output = static_cast<unsigned char *>(malloc(c.output_capacity ? c.output_capacity : 1));
        if (!c.output)
            return false;
    }
    if (fseeko(c.file, m.data_start, SEEK_SET) != 0)
        return false;
    // Encrypted members are read as they stand: without decryption they fail their CRC.
    bool ok;
    if (m.method == 0x30)
        ok = UnstoreFile(c, m);
    else
        ok = m.packed_size == 0 ? true : Unpack(c, m);
    if (ok && keep && c.produced == c.output_size) {
        uLong crc = crc32_z(0L, Z_NULL, 0);
        crc = crc32_z(crc, c.output, static_cast<z_size_t>(c.output_size));
        crc_ok = crc == m.crc;
    }
    return ok;
}

// A member of a plain archive, its main header read: only the member is decoded.
bool ExtrFile(rar_context &c, const char *wanted)
{
    member_header m = {};
    bool found = false;
    for (;;) {
        walk_step step = ReadBlock(c, m);
        if (step == walk_end)
            break;
        if (step == walk_member && name_matches(m.name, wanted)) {
            bool crc_ok = false;
            if (m.version >= 13 && m.version <= 20 && member_size_is_plausible(m) &&
                within_honest_size(m.unpacked_size, m.packed_size) && decode_member(c, m, true, crc_ok) &&
                crc_ok) {
                found = true;
            } else {
                free(c.output);
                c.output = nullptr;
            }
            break;
        }
        if (fseeko(c.file, m.next, SEEK_SET) != 0)
            break;
    }
    free(m.name);
    return found;
}

// A fresh context on the archive, its size known, read from its start; null when it
// does not open.
rar_context *context_open(const char *archive)
{
    rar_context *c = static_cast<rar_context *>(calloc(1, sizeof(rar_context)));
    if (!c)
        return nullptr;
    c->file = fopen(archive, "rb");
    if (c->file && fseeko(c->file, 0, SEEK_END) == 0 && (c->file_size = ftello(c->file)) >= 0 &&
        fseeko(c->file, 0, SEEK_SET) == 0)
        return c;
    if (c->file)
        fclose(c->file);
    free(c);
    return nullptr;
}

void context_close(rar_context *c)
{
    if (!c)
        return;
    fclose(c->file);
    free(c->window);
    free(c->output);
    free(c);
}

// ---- solid archives: decoded once, in order ----

// One member the walk of a solid archive has decoded; bytes null when it failed or was not kept.
struct decoded_member {
    char *name;
    unsigned char *bytes;
    uint64_t size;
    bool checked;  // decoded into a block and its CRC compared
    bool read;     // checked, and its CRC matched
    bool kept;     // bytes holds it
};

// The members decoded so far are kept, up to this many bytes in all; past it the walk decodes
// again from the start for a member it did not keep.
constexpr uint64_t solid_kept_limit = 64 << 20;

// What tells one version of a file from another: its identity and size, and the CRC-32 of its
// first and last bytes (a file rewritten in place can keep its time stamp).
struct file_identity {
    dev_t device;
    ino_t inode;
    int64_t size;
    int64_t modified_sec;
    long modified_nsec;
    uint32_t crc;
};

// The file's position is kept.
bool identity_of(FILE *file, int64_t size, file_identity &id)
{
    int64_t from = ftello(file);
    struct stat st;
    if (fstat(fileno(file), &st) != 0)
        return false;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = size;
    id.modified_sec = st.st_mtim.tv_sec;
    id.modified_nsec = st.st_mtim.tv_nsec;
    static unsigned char part[1 << 16];
    uLong crc = crc32_z(0L, Z_NULL, 0);
    for (int64_t at : {int64_t{0}, size > int64_t{sizeof part} ? size - int64_t{sizeof part} : int64_t{0}}) {
        if (fseeko(file, at, SEEK_SET) != 0)
            return false;
        size_t n = fread(part, 1, sizeof part, file);
        crc = crc32_z(crc, part, n);
    }
    id.crc = static_cast<uint32_t>(crc);
    return fseeko(file, from, SEEK_SET) == 0;
}

bool same_identity(const file_identity &a, const file_identity &b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified_sec == b.modified_sec &&
           a.modified_nsec == b.modified_nsec && a.crc == b.crc;
}

struct solid_archive {
    rar_context *c;  // its walk stands at the block after the last member decoded
    file_identity identity;
    member_header m;
    decoded_member *members;
    size_t count, capacity;
    uint64_t kept_bytes;
    solid_totals totals;
    bool ended;  // the walk has met the archive's end or a member it cannot get past
};

std::mutex solid_lock;
solid_archive *solid_cached;

void solid_release(solid_archive *s)
{
    if (!s)
        return;
    for (size_t i = 0; i < s->count; i++) {
        free(s->members[i].name);
        free(s->members[i].bytes);
    }
    free(s->members);
    free(s->m.name);
    context_close(s->c);
    free(s);
}

// A copy of a decoded member for the caller.
bool solid_hand_out(const decoded_member &d, void **block, int64_t *size)
{
    if (!d.read)
        return false;
    void *copy = malloc(d.size ? d.size : 1);
    if (!copy)
        return false;
    if (d.size)
        memcpy(copy, d.bytes, d.size);
    *block = copy;
    *size = static_cast<int64_t>(d.size);
    return true;
}

// Decodes on from where the walk stands up to the wanted member; 1 when it reads, 0 when it
// does not, -1 when the walk ended before it.
int solid_walk_to(solid_archive &s, const char *wanted, void **block, int64_t *size)
{
    rar_context &c = *s.c;
    member_header &m = s.m;
    while (!s.ended) {
        walk_step step = ReadBlock(c, m);
        if (step != walk_member || m.version < 13 || m.version > 20 || !member_size_is_plausible(m) ||
            !solid_totals_add(s.totals, m)) {
            s.ended = true;
            break;
        }
        if (s.count == s.capacity) {
            size_t capacity = s.capacity ? s.capacity * 2 : 16;
            void *members = realloc(s.members, capacity * sizeof(decoded_member));
            if (!members) {
                s.ended = true;
                break;
            }
            s.members = static_cast<decoded_member *>(members);
            s.capacity = capacity;
        }
        bool match = name_matches(m.name, wanted);
        bool keep = match || s.kept_bytes + m.unpacked_size <= solid_kept_limit;
        bool crc_ok = false;
        bool decoded = decode_member(c, m, keep, crc_ok);
        decoded_member &d = s.members[s.count];
        d.name = strdup(m.name);
        d.checked = decoded && keep;
        d.read = decoded && crc_ok;
        d.kept = d.read && s.kept_bytes + m.unpacked_size <= solid_kept_limit;
        d.size = d.read ? c.produced : 0;
        d.bytes = nullptr;
        int result = -1;
        if (match) {
            result = d.read ? 1 : 0;
            if (d.read) {
                if (d.kept) {
                    if (!solid_hand_out({nullptr, c.output, d.size, true, true, true}, block, size))
                        result = 0;
                } else {
                    *block = c.output;
                    *size = static_cast<int64_t>(d.size);
                    c.output = nullptr;
                }
            }
        }
        if (d.kept) {
            d.bytes = c.output;
            c.output = nullptr;
            s.kept_bytes += d.size;
        }
        free(c.output);
        c.output = nullptr;
        if (!d.name) {
            free(d.bytes);
            s.ended = true;
            return result == 1 ? 1 : 0;
        }
        s.count++;
        if (!decoded || fseeko(c.file, m.next, SEEK_SET) != 0)
            s.ended = true;
        if (result >= 0)
            return result;
    }
    return -1;
}

// A member of a solid archive (opened: a fresh context whose walk stands after the main header,
// given over to this call): from the members decoded before when they hold it, else by decoding
// on from where the walk stands, or from the start again for a member that was not kept.
bool solid_member_get(rar_context *opened, void **block, int64_t *size, const char *wanted)
{
    std::lock_guard<std::mutex> hold(solid_lock);
    file_identity id = {};
    if (!identity_of(opened->file, opened->file_size, id)) {
        context_close(opened);
        return false;
    }
    solid_archive *s = solid_cached;
    if (s && same_identity(s->identity, id)) {
        bool again = false;
        for (size_t i = 0; i < s->count && !again; i++) {
            const decoded_member &d = s->members[i];
            if (!name_matches(d.name, wanted))
                continue;
            if (d.kept || (d.checked && !d.read)) {
                context_close(opened);
                return solid_hand_out(d, block, size);
            }
            again = true;  // decoded on the way but not kept
        }
        if (!again) {
            context_close(opened);
            return solid_walk_to(*s, wanted, block, size) == 1;
        }
    }
    solid_release(solid_cached);
    solid_cached = static_cast<solid_archive *>(calloc(1, sizeof(solid_archive)));
    if (!solid_cached) {
        context_close(opened);
        return false;
    }
    solid_cached->c = opened;
    solid_cached->identity = id;
    return solid_walk_to(*solid_cached, wanted, block, size) == 1;
}

}  // namespace

int rar_member_get(void **block, int64_t *size, const char *member, const char *archive,
                   const char *password)
{
    (void)password;  // decryption is not supported
    if (block)
        *block = nullptr;
    if (size)
        *size = 0;
    if (!block || !size || !member || !archive)
        return 0;
    rar_context *c = context_open(archive);
    if (!c)
        return 0;
    if (!IsArchive(*c)) {
        context_close(c);
        return 0;
    }
    if (c->solid_archive)
        return solid_member_get(c, block, size, member) ? 1 : 0;
    bool ok = ExtrFile(*c, member);
    if (ok) {
        *block = c->output;
        *size = static_cast<int64_t>(c->produced);
        c->output = nullptr;
    }
    context_close(c);
    return ok ? 1 : 0;
}

namespace {

// Walks the archive's headers from its start, calling visit(step, header, totals) for each
// file block until it returns false; the context is left for the caller to read the damage.
template <typename visitor>
rar_context *walk_headers(const char *archive, visitor visit)
{
    rar_context *c = context_open(archive);
    if (!c)
        return nullptr;
    if (IsArchive(*c)) {
        member_header m = {};
        solid_totals totals;
        totals.solid = c->solid_archive;
        for (;;) {
            walk_step step = ReadBlock(*c, m);
            if (step == walk_end)
                break;
            if (step == walk_member && c->solid_archive)
                solid_totals_add(totals, m);
            if (!visit(step, m, totals) || fseeko(c->file, m.next, SEEK_SET) != 0)
                break;
        }
        free(m.name);
    }
    return c;
}

}  // namespace

int rar_archive_damage(const char *archive, char *member, size_t member_size)
{
    if (member && member_size)
        member[0] = 0;
    if (!archive)
        return rar_damage_none;
    rar_context *c = walk_headers(archive, [](walk_step, const member_header &, const solid_totals &) {
        return true;
    });
    if (!c)
        return rar_damage_none;
    int damage = c->mark ? c->mark : c->damage;
    if (member && member_size)
        snprintf(member, member_size, "%s", c->damaged_member);
    context_close(c);
    return damage;
}

int rar_member_listed(const char *member, const char *archive)
{
    if (!member || !archive)
        return 0;
    bool listed = false;
    rar_context *c = walk_headers(archive, [&](walk_step step, const member_header &m, const solid_totals &) {
        listed = step == walk_member && name_matches(m.name, member);
        return !listed;
    });
    context_close(c);
    return listed ? 1 : 0;
}

int rar_member_header_damaged(const char *member, const char *archive)
{
    if (!member || !archive)
        return 0;
    bool damaged = false;
    rar_context *c = walk_headers(archive, [&](walk_step step, const member_header &m, const solid_totals &) {
        damaged = step == walk_damaged && name_matches(m.name, member);
        return !damaged;
    });
    context_close(c);
    return damaged ? 1 : 0;
}

int rar_member_refused(const char *member, const char *archive, rar_refusal *why)
{
    if (why)
        *why = rar_refusal{};
    if (!member || !archive)
        return 0;
    rar_refusal found = {};
    bool listed = false;
    rar_context *c = walk_headers(archive, [&](walk_step step, const member_header &m, const solid_totals &t) {
        listed = step == walk_member && name_matches(m.name, member);
        if (!listed)
            return true;
        if (t.refused) {
            found = {1, 1, t.refused_unpacked, t.refused_packed, honest_ratio, ""};
            snprintf(found.first, sizeof found.first, "%s", t.refused_member);
        } else if (!t.solid && !within_honest_size(m.unpacked_size, m.packed_size)) {
            found = {1, 0, m.unpacked_size, m.packed_size, honest_ratio, ""};
        }
        return false;
    });
    context_close(c);
    if (why)
        *why = found;
    return found.refused;
}
