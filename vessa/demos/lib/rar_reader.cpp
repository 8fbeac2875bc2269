#include "vessa/demos/lib/rar_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

namespace {

constexpr uint32_t window_size = 0x100000;
constexpr uint32_t window_mask = window_size - 1;
// The window and the output block start this small and double as the data needs them.
constexpr uint32_t window_start = 1 << 16;
constexpr uint64_t output_start = 1 << 16;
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
// A match of at most 260 bytes costs at least one bit.
constexpr uint64_t max_expansion = 260 * 8;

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
    uint32_t packed_size;
    uint32_t unpacked_size;
    uint32_t crc;
    unsigned version;
    unsigned method;
    char *name;
};

struct rar_context {
    FILE *file;
    int64_t file_size;
    bool solid_archive;
    // Where the walk met a header that failed its checks (rar_damage_none while it has not).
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

void input_start(bit_input &in, FILE *file, uint32_t packed_size)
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

// The low 16 bits of the CRC-32 of the header from its third byte on.
bool header_crc_matches(const unsigned char *header, uint32_t size)
{
    uLong crc = crc32_z(0L, header + 2, size - 2);
    return (crc & 0xFFFF) == read_le16(header);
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
    if (fread(mark, 1, 7, c.file) != 7)
        return false;
    if (memcmp(mark, rar_mark, 7) != 0 && memcmp(mark, alternative_mark, 7) != 0)
        return false;
    unsigned char *header = c.header;
    uint32_t size = 0;
    if (fread(header, 1, 13, c.file) != 13 || (size = read_le16(header + 5)) < 13 ||
        (size > 13 && fread(header + 13, 1, size - 13, c.file) != size - 13) || !header_crc_matches(header, size)) {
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
    size_t size = read_le16(header + 26);
    if (size == 0 || 32 + size > n)
        return;
    if (size > sizeof name - 1)
        size = sizeof name - 1;
    for (size_t i = 0; i < size; i++) {
        unsigned char ch = header[32 + i];
        name[i] = ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : '?';
    }
    name[size] = 0;
}

// The walk stops at a damaged header: its sizes cannot be trusted to find the next one.
bool damaged_block(rar_context &c, const member_header &m, const unsigned char *header, size_t n)
{
    char name[260];
    damaged_header_name(header, n, name);
    if (name[0])
        note_damage(c, rar_damage_at_member, name);
    else if (m.name)
        note_damage(c, rar_damage_after_member, m.name);
    else
        note_damage(c, rar_damage_at_start, nullptr);
    return false;
}

// The next file block, its name read. false at the archive's end, at a sub-block or at a
// broken header (which is noted as damage).
bool ReadBlock(rar_context &c, member_header &m)
{
    for (;;) {
        m.start = ftello(c.file);
        if (m.start < 0)
            return false;
        const unsigned char *header = c.header;
        size_t n = ReadHeader(c, m.start);
        if (n == 0)
            return false;
        if (n < 7)
            return damaged_block(c, m, header, n);
        unsigned type = header[2];
        m.flags = read_le16(header + 3);
        uint32_t header_size = read_le16(header + 5);
        if (header_size < 7 || n != header_size)
            return damaged_block(c, m, header, n);
        if (type == 0x74 && !header_crc_matches(header, header_size))
            return damaged_block(c, m, header, n);
        int64_t next = m.start + header_size;
        if (m.flags & 0x8000) {
            if (n < 11)
                return damaged_block(c, m, header, n);
            next += read_le32(header + 7);
        }
        if (next <= m.start || next > c.file_size)
            return damaged_block(c, m, header, n);
        m.next = next;
        if (type == 0x77)
            return false;
        if (type != 0x74) {
            if (fseeko(c.file, next, SEEK_SET) != 0)
                return false;
            continue;
        }
        uint32_t name_size = read_le16(header + 26);
        if (n < 32 || header_size < 32 + name_size || !(m.flags & 0x8000))
            return damaged_block(c, m, header, n);
        m.packed_size = read_le32(header + 7);
        m.unpacked_size = read_le32(header + 11);
        m.crc = read_le32(header + 16);
        m.version = header[24];
        m.method = header[25];
        m.data_start = m.start + header_size;
        free(m.name);
        m.name = static_cast<char *>(malloc(name_size + 1));
        if (!m.name)
            return false;
        memcpy(m.name, header + 32, name_size);
        m.name[name_size] = 0;
        return true;
    }
}

bool output_size_is_plausible(const member_header &m)
{
    if (m.method == 0x30)
        return m.unpacked_size <= m.packed_size;
    return m.unpacked_size <= (static_cast<uint64_t>(m.packed_size) + 64) * max_expansion;
}

bool ExtrFile(rar_context &c, const char *wanted)
{
    if (!IsArchive(c))
        return false;
    member_header m = {};
    bool found = false;
    while (!found) {
        if (!ReadBlock(c, m))
            break;
        bool match = name_matches(m.name, wanted);
        if (match || c.solid_archive) {
            if (m.version < 13 || m.version > 20)
                break;
            if (match) {
                if (!output_size_is_plausible(m))
                    break;
                c.output_size = m.unpacked_size;
                // Stored data is as long as the archive holds; unpacked data may fall short.
                c.output_capacity = m.method == 0x30 || c.output_size < output_start ? c.output_size : output_start;
                c.output = static_cast<unsigned char *>(calloc(1, c.output_capacity ? c.output_capacity : 1));
                if (!c.output)
                    break;
                c.produced = 0;
                c.keep_output = true;
            }
            // Encrypted members are read as they stand: without decryption they fail their CRC.
            if (fseeko(c.file, m.data_start, SEEK_SET) != 0)
                break;
            bool ok;
            if (m.method == 0x30)
                ok = UnstoreFile(c, m);
            else
                ok = m.packed_size == 0 ? true : Unpack(c, m);
            if (!ok)
                break;
            if (match) {
                if (c.produced != c.output_size)
                    break;
                uLong crc = crc32_z(0L, Z_NULL, 0);
                crc = crc32_z(crc, c.output, static_cast<z_size_t>(c.output_size));
                if (crc != m.crc)
                    break;
                found = true;
            }
        }
        if (!found && fseeko(c.file, m.next, SEEK_SET) != 0)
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
    bool ok = ExtrFile(*c, member);
    fclose(c->file);
    free(c->window);
    if (ok) {
        *block = c->output;
        *size = static_cast<int64_t>(c->produced);
    } else {
        free(c->output);
    }
    free(c);
    return ok ? 1 : 0;
}

int rar_archive_damage(const char *archive, char *member, size_t member_size)
{
    if (member && member_size)
        member[0] = 0;
    if (!archive)
        return rar_damage_none;
    rar_context *c = context_open(archive);
    if (!c)
        return rar_damage_none;
    if (IsArchive(*c)) {
        member_header m = {};
        while (ReadBlock(*c, m) && fseeko(c->file, m.next, SEEK_SET) == 0) {
        }
        free(m.name);
    }
    int damage = c->damage;
    if (member && member_size)
        snprintf(member, member_size, "%s", c->damaged_member);
    fclose(c->file);
    free(c);
    return damage;
}

int rar_member_listed(const char *member, const char *archive)
{
    if (!member || !archive)
        return 0;
    rar_context *c = context_open(archive);
    if (!c)
        return 0;
    bool listed = false;
    if (IsArchive(*c)) {
        member_header m = {};
        while (!listed && ReadBlock(*c, m)) {
            listed = name_matches(m.name, member);
            if (fseeko(c->file, m.next, SEEK_SET) != 0)
                break;
        }
        free(m.name);
    }
    fclose(c->file);
    free(c);
    return listed ? 1 : 0;
}
