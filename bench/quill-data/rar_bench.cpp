// Extraction throughput of a large compressed member and a large audio-mode member, with
// unar extracting the same member for comparison (counter unar_over_reader: above 1 means
// the reader is faster); and what members that unpack to far more than they pack cost: one
// match repeated to 1 GiB, a solid archive whose first member is 891 MB of zeros, and a member
// at the edge of what is read (32 times its packed size and 1 MiB), each beside its sizes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vessa/demos/lib/rar_reader.h"

namespace {

struct fixture {
    std::string dir;
    std::string lz_archive, audio_archive;
    std::string one_match, solid_first, edge;
    bool ok = false;
};

void write_file(const std::string &path, const std::vector<unsigned char> &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

std::vector<unsigned char> text_like(size_t n)
{
    unsigned seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7FFF; };
    std::vector<std::string> words;
    for (int i = 0; i < 2000; i++) {
        std::string w;
        for (unsigned j = 0, len = 1 + next() % 10; j < len; j++)
            w += static_cast<char>('a' + next() % 26);
        words.push_back(w);
    }
    std::vector<unsigned char> out;
    while (out.size() < n) {
        const std::string &w = words[next() % words.size()];
        out.insert(out.end(), w.begin(), w.end());
        out.push_back(next() % 9 ? ' ' : '\n');
    }
    out.resize(n);
    return out;
}

std::vector<unsigned char> audio_like(size_t frames, int channels)
{
    std::vector<unsigned char> out;
    unsigned seed = 99;
    for (size_t i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++) {
            seed = seed * 1103515245 + 12345;
            double v = 128 + 80 * std::sin(i * 0.0071 * (c + 1)) + 30 * std::sin(i * 0.053) +
                       static_cast<int>((seed >> 16) % 5) - 2;
            out.push_back(static_cast<unsigned char>(static_cast<int>(v) & 0xFF));
        }
    return out;
}

fixture built;

void remove_archives()
{
    for (const char *name : {"/text.bin", "/audio.raw", "/lz.rar", "/audio.rar", "/one-match.rar", "/solid-first.rar",
                             "/edge.rar"})
        remove((built.dir + name).c_str());
    if (!built.dir.empty())
        remove(built.dir.c_str());
}

const fixture &archives()
{
    static bool once = [] {
        fixture &f = built;
        char pattern[] = "/tmp/rar_bench.XXXXXX";
        if (!mkdtemp(pattern))
            return false;
        f.dir = pattern;
        write_file(f.dir + "/text.bin", text_like(4 << 20));
        write_file(f.dir + "/audio.raw", audio_like(1536 * 1024, 2));
        f.lz_archive = f.dir + "/lz.rar";
        f.audio_archive = f.dir + "/audio.rar";
        std::atexit(remove_archives);
        std::string mkrar = std::string(PYTHON_PATH) + " " + MKRAR_PATH + " ";
        f.one_match = f.dir + "/one-match.rar";
        f.solid_first = f.dir + "/solid-first.rar";
        f.edge = f.dir + "/edge.rar";
        // The bombs' data as the oversized-data tool writes it.
        std::string bombs = std::string(PYTHON_PATH) + " -c \"import struct, sys, zlib\n"
                            "sys.path.insert(0, '" OVERSIZED_DIR "')\n"
                            "from make_oversized_data import repeated_match, run_crc\n"
                            "def block(name, flags, packed, size, crc, method):\n"
                            "    body = struct.pack('<BHHIIBIIBBHI', 0x74, 0x8000 | flags, 32 + len(name), len(packed),"
                            " size, 2, crc, 0, 20, method, len(name), 0x20) + name\n"
                            "    return struct.pack('<H', zlib.crc32(body) & 0xFFFF) + body + packed\n"
                            "def archive(path, solid, blocks):\n"
                            "    body = struct.pack('<BHHHI', 0x73, 0x08 if solid else 0, 13, 0, 0)\n"
                            "    open(path, 'wb').write(b'Rar!\\x1a\\x07\\x00' + struct.pack('<H', zlib.crc32(body) &"
                            " 0xFFFF) + body + b''.join(blocks))\n"
                            "def bomb(name, byte, size, packed_size=0):\n"
                            "    size = 1 + 258 * ((size - 1) // 258)\n"
                            "    packed = repeated_match(byte, size)\n"
                            "    packed += bytes(max(0, packed_size - len(packed)))\n"
                            "    return block(name, 0, packed, size, run_crc(byte, size), 0x33)\n"
                            "after = block(b'after', 0x10, b'after', 5, zlib.crc32(b'after'), 0x30)\n"
                            "archive(sys.argv[1], False, [bomb(b'x', 0x41, 1 << 30), after])\n"
                            "archive(sys.argv[2], True, [bomb(b'zeros', 0, 891 * 10 ** 6), after])\n"
                            "archive(sys.argv[3], False, [bomb(b'x', 0x41, 32 * 1000000 + (1 << 20), 1000000)])\n"
                            "\" ";
        f.ok = std::system((mkrar + f.lz_archive + " text.bin=" + f.dir + "/text.bin").c_str()) == 0 &&
               std::system((mkrar + f.audio_archive + " --method audio:2 audio.raw=" + f.dir + "/audio.raw")
                               .c_str()) == 0 &&
               std::system((bombs + f.one_match + " " + f.solid_first + " " + f.edge).c_str()) == 0;
        return f.ok;
    }();
    (void)once;
    return built;
}

double seconds_of_unar(const std::string &archive)
{
    std::string command = "unar -q -o - -i '" + archive + "' 0 > /dev/null";
    double best = 1e9;
    for (int i = 0; i < 5; i++) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0)
            return 0;
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

// The packed or (at 11) the unpacked size that the first file header gives: these archives
// hold the member measured first.
uint64_t header_size_of(const std::string &archive, int at)
{
    unsigned char header[32 + 20];
    FILE *f = fopen(archive.c_str(), "rb");
    if (!f)
        return 0;
    size_t n = fread(header, 1, sizeof header, f);
    fclose(f);
    if (n < sizeof header)
        return 0;
    const unsigned char *p = header + 20 + at;
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint64_t>(p[3]) << 24;
}

// One call for the member, refused or read: its cost beside its sizes.
void cost(benchmark::State &state, const std::string &archive, const char *member, bool reads)
{
    if (!archives().ok) {
        state.SkipWithError("the archives could not be built");
        return;
    }
    int64_t size = 0;
    for (auto _ : state) {
        void *block = nullptr;
        if (rar_member_get(&block, &size, member, archive.c_str(), nullptr) != (reads ? 1 : 0)) {
            state.SkipWithError(reads ? "the member did not read" : "the member was not refused");
            free(block);
            return;
        }
        free(block);
    }
    state.counters["packed_bytes"] = static_cast<double>(header_size_of(archive, 7));
    state.counters["unpacked_bytes"] = static_cast<double>(header_size_of(archive, 11));
    state.counters["read_bytes"] = static_cast<double>(size);
}

void BM_refuse_one_match_of_1GiB(benchmark::State &state)
{
    cost(state, archives().one_match, "x", false);
}

void BM_refuse_solid_after_891MB_of_zeros(benchmark::State &state)
{
    cost(state, archives().solid_first, "after", false);
}

void BM_read_at_the_bound(benchmark::State &state)
{
    cost(state, archives().edge, "x", true);
}

void extract(benchmark::State &state, const std::string &archive, const char *member)
{
    if (!archives().ok) {
        state.SkipWithError("the archives could not be built");
        return;
    }
    int64_t size = 0;
    double best = 1e9;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        void *block = nullptr;
        if (!rar_member_get(&block, &size, member, archive.c_str(), nullptr)) {
            state.SkipWithError("extraction failed");
            return;
        }
        free(block);
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["unpacked_bytes"] = static_cast<double>(size);
    state.counters["packed_bytes"] = static_cast<double>(header_size_of(archive, 7));
    double unar = seconds_of_unar(archive);
    state.counters["reader_ms"] = best * 1000;
    state.counters["unar_ms"] = unar * 1000;
    state.counters["unar_over_reader"] = unar / best;
}

void BM_extract_compressed(benchmark::State &state)
{
    extract(state, archives().lz_archive, "text.bin");
}

void BM_extract_audio(benchmark::State &state)
{
    extract(state, archives().audio_archive, "audio.raw");
}

}  // namespace

BENCHMARK(BM_extract_compressed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_extract_audio)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_refuse_one_match_of_1GiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_refuse_solid_after_891MB_of_zeros)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_at_the_bound)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
