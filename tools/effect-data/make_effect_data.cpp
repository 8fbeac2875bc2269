// Writes the sample data of the effect classes:
//   make-effect-data module OUT.mod     a 4-channel module: kick, hat and tone
//   make-effect-data cards FOLDER        flip-book cards card0..card3.tga (a sun, rings, waves, a star) and
//                                        the colour-and-alpha pair glow@rgb.jpg, glow@alpha.jpg
//   make-effect-data scenes FOLDER       text scenes: font.txt, a dot-matrix font of cubes
//                                        (meshes GLYPH_065 and so on), and textpath.txt, a
//                                        camera and the object TEXTPATH that texts run along
// The module plays at speed 6 and 125 BPM (120 ms a row); the kick is on
// every 4th row, the hat on odd rows, a 1 kHz tone on rows 2 of 4.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Amiga period 428 (C-2) plays a sample at this rate.
constexpr double kSampleRate = 7093789.2 / (2 * 428);
// The same 428 is built into kSampleRate, so a note written with this period plays the samples at
// the speed they were computed for. The two must change together: at period 214 alone, the 1 kHz
// tone would sound at 2 kHz and last half as long.
constexpr unsigned kPeriod = 428;

// The module format stores its 16-bit numbers high byte first, whatever the host's order. Only the
// low 16 bits of value are kept, and both at and at + 1 must already lie inside out. 165 becomes
// 00 A5.
void PutBig16(std::vector<unsigned char>& out, size_t at, unsigned value)
{
    out[at] = static_cast<unsigned char>(value >> 8);
    out[at + 1] = static_cast<unsigned char>(value);
}

// The rate is about 8287 Hz, so 40 ms is 331 samples, and clearing the low bit gives 330. The
// count has to be even because WriteModule stores lengths in two-byte words, here 165.
std::vector<signed char> Kick()
{
    // a falling sine, 120 Hz to 50 Hz, gone after 40 ms
    std::vector<signed char> s(static_cast<size_t>(0.040 * kSampleRate) & ~1u);
    // The phase is summed step by step because the frequency changes with each sample. Computing
    // sin(2 pi f t) from the current f would bend the pitch, since the new f would apply to all
    // the time already passed.
    double phase = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        double t = i / kSampleRate;
        // The frequency decays with a time constant of 15 ms: 120 Hz at the start, about 76 Hz
        // after 15 ms and about 55 Hz at the end.
        double f = 50 + 70 * std::exp(-t / 0.015);
        phase += 2 * kPi * f / kSampleRate;
        // A straight fade from 1 to almost 0 on the last sample, so the sound does not end in a
        // jump that would be heard as a click. Scaled by 127, the result stays inside a signed
        // char.
        double envelope = 1.0 - static_cast<double>(i) / s.size();
        s[i] = static_cast<signed char>(std::lround(127 * envelope * std::sin(phase)));
    }
    return s;
}

// A fixed seed makes the noise, and so the module, the same on each run. 15 ms is 124 samples, or
// 62 words.
std::vector<signed char> Hat()
{
    // differenced noise (little low-frequency energy), 15 ms
    std::vector<signed char> s(static_cast<size_t>(0.015 * kSampleRate) & ~1u);
    uint32_t state = 12345;
    int previous = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // A linear congruential generator that relies on unsigned wrap-around modulo 2^32. Its low
        // bits repeat after short periods, so the next line takes the top eight, which give -128
        // to 127.
        state = state * 1664525u + 1013904223u;
        int noise = static_cast<int>(state >> 24) - 128;
        double envelope = 1.0 - static_cast<double>(i) / s.size();
        // Two neighbouring noise values differ by at most 255, so the output stays within 0.3 *
        // 255 / 2, about 38, and fits a signed char. previous must hold the raw noise, not this
        // scaled value.
        s[i] = static_cast<signed char>(std::lround(0.3 * envelope * (noise - previous) / 2));
        previous = noise;
    }
    return s;
}

// 60 ms is 496 samples after rounding down to an even count. That is half of a 120 ms row, so the
// tone has died away before the next row begins.
std::vector<signed char> Tone()
{
    // 1 kHz, 60 ms
    std::vector<signed char> s(static_cast<size_t>(0.060 * kSampleRate) & ~1u);
    for (size_t i = 0; i < s.size(); ++i) {
        double envelope = 1.0 - static_cast<double>(i) / s.size();
        s[i] = static_cast<signed char>(std::lround(80 * envelope * std::sin(2 * kPi * 1000 * i / kSampleRate)));
    }
    return s;
}

// Packs one pattern cell into four bytes, splitting the sample number: its high nibble shares byte
// 0 with the top of the period, its low nibble shares byte 2 with the effect. Sample 1 at period
// 428 (0x1AC) gives 01 AC 10 00. Nothing is masked, so period must fit 12 bits and effect 4. All
// four bytes are written, so a second call on the same cell replaces the first.
void PutCell(unsigned char* cell, int sample, unsigned period, int effect, int param)
{
    cell[0] = static_cast<unsigned char>((sample & 0xF0) | (period >> 8));
    cell[1] = static_cast<unsigned char>(period & 0xFF);
    cell[2] = static_cast<unsigned char>(((sample & 0x0F) << 4) | effect);
    cell[3] = static_cast<unsigned char>(param);
}

// One line naming the file and why; false, for the caller to return.
bool CannotWrite(const std::string& path, int error)
{
    std::fprintf(stderr, "make-effect-data: cannot write %s: %s\n", path.c_str(), std::strerror(error));
    return false;
}

// Creates or overwrites the file in one go. The folder must exist, as fopen does not make one.
// Output is buffered, so a full disk may show up only when fclose flushes; that is why its result
// counts as much as that of fwrite.
bool WriteBytes(const std::string& path, const void* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return CannotWrite(path, errno);
    bool ok = std::fwrite(data, 1, size, f) == size;
    // Saved before fclose, which may change errno. The message then gives the write's reason if
    // the write failed, and otherwise the close's.
    int error = errno;
    if (std::fclose(f) != 0 || !ok)
        return CannotWrite(path, ok ? errno : error);
    return true;
}

// Builds the whole file in memory: 1084 bytes of header, one pattern of 1024 bytes, then the
// sample data. With 330, 124 and 496 sample bytes it comes to 3058.
bool WriteModule(const std::string& path)
{
    std::vector<std::vector<signed char>> samples = {Kick(), Hat(), Tone()};
    const char* names[] = {"kick", "hat", "tone"};
    // In order: title, 31 sample records of 30 bytes, order count and restart byte, 128-entry
    // order table, four-byte tag.
    const size_t header = 20 + 31 * 30 + 2 + 128 + 4;
    const size_t pattern = 64 * 4 * 4;
    // The order table stays zero, so both orders play pattern 0. The 64 rows of 120 ms are heard
    // twice, about 15.4 s in all.
    const int orders = 2;
    std::vector<unsigned char> out(header + pattern, 0);
    std::memcpy(out.data(), "beat", 4);
    for (int i = 0; i < 31; ++i) {
        size_t s = 20 + static_cast<size_t>(i) * 30;
        if (i < 3) {
            // The terminator is not copied; the zero-filled buffer pads the 22-byte name field.
            std::memcpy(&out[s], names[i], std::strlen(names[i]));
            // The length is counted in words, not bytes. An odd sample size would lose its last
            // byte here while the data below still held it, shifting the samples after it.
            PutBig16(out, s + 22, static_cast<unsigned>(samples[i].size() / 2));
            out[s + 25] = 64;
        }
        // Written for the 28 empty records too. A loop length of one word is the format's way of
        // saying that the sample does not repeat.
        PutBig16(out, s + 28, 1);  // no loop
    }
    size_t song = 20 + 31 * 30;
    out[song] = orders;
    out[song + 1] = 127;
    // The tag sits at byte 1080, right after the order table, and marks the 31-sample, 4-channel
    // layout.
    std::memcpy(&out[song + 130], "M.K.", 4);
    for (int row = 0; row < 64; ++row) {
        // A row is 16 bytes, four cells of four, so the offsets 0, 4, 8 and 12 below select the
        // channels.
        unsigned char* cells = &out[header + static_cast<size_t>(row) * 16];
        // Speed and tempo are set on the first row, before any later row is timed. They use
        // channels 3 and 4 because row 0 has its kick on channel 1, and the tone on channel 3
        // first comes on row 2, so no cell is written twice.
        if (row == 0) {
            PutCell(cells + 8, 0, 0, 0xF, 6);      // speed 6
            PutCell(cells + 12, 0, 0, 0xF, 125);   // 125 BPM
        }
        if (row % 4 == 0)
            PutCell(cells + 0, 1, kPeriod, 0, 0);
        if (row % 2 == 1)
            PutCell(cells + 4, 2, kPeriod, 0, 0);
        if (row % 4 == 2)
            PutCell(cells + 8, 3, kPeriod, 0, 0);
    }
    // The data must follow in the order of the sample records, because a player finds each sample
    // by adding up the lengths before it. insert may move the buffer, so pointers such as cells
    // must not be used from here on.
    for (const auto& s : samples)
        out.insert(out.end(), reinterpret_cast<const unsigned char*>(s.data()),
                   reinterpret_cast<const unsigned char*>(s.data()) + s.size());
    return WriteBytes(path, out.data(), out.size());
}

// A 32-bit top-down TGA; argb 0xAARRGGBB.
bool WriteTga(const std::string& path, int w, int h, const std::vector<uint32_t>& argb)
{
    // An uncompressed true-colour header with width and height low byte first. The descriptor 0x28
    // states 8 alpha bits and a top-left origin, which is why the pixels can be written from the
    // top row down.
    std::vector<unsigned char> out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<unsigned char>(w & 0xFF),
        static_cast<unsigned char>(w >> 8), static_cast<unsigned char>(h & 0xFF), static_cast<unsigned char>(h >> 8),
        32, 0x28};
    // TGA wants blue, green, red, alpha. Taking the bytes of 0xAARRGGBB from the low end gives
    // that order on any host.
    for (uint32_t v : argb) {
        out.push_back(static_cast<unsigned char>(v));
        out.push_back(static_cast<unsigned char>(v >> 8));
        out.push_back(static_cast<unsigned char>(v >> 16));
        out.push_back(static_cast<unsigned char>(v >> 24));
    }
    return WriteBytes(path, out.data(), out.size());
}

// rgb holds w * h * 3 bytes, top row first, without padding between rows.
bool WriteJpeg(const std::string& path, int w, int h, const std::vector<unsigned char>& rgb)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return CannotWrite(path, errno);
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // Must be set before jpeg_create_compress, which may already report through it. These are
    // libjpeg's default handlers, which print a fatal encoder error and end the process instead of
    // returning. errors must live as long as info.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, f);
    info.image_width = static_cast<JDIMENSION>(w);
    info.image_height = static_cast<JDIMENSION>(h);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Needs in_color_space to be set already, and resets the tables and quality, so
    // jpeg_set_quality has to come after it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, so the loop has no counter of its own.
    // The const_cast is there because the API takes a non-const row, though it only reads it.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(&rgb[static_cast<size_t>(info.next_scanline) * w * 3]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Writes out the remaining data, so it must come before the stream's error check. Destroying
    // info frees the library's memory but leaves f open for fclose.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    bool ok = !std::ferror(f);
    int error = errno;
    if (std::fclose(f) != 0 || !ok)
        return CannotWrite(path, ok ? errno : error);
    return true;
}

// The flip-book cards, 128 x 128 pictures of one hue each: a sun with
// rays (red), rings (green), waves (blue) and a four-pointed star (gold).
uint32_t Rgb(double r, double g, double b)
{
    // Clamping keeps one channel from spilling into the next when they are joined. The sun's
    // centre pixel, for instance, computes a green of about 259.5, which is stored as 255.
    auto byte = [](double v) { return static_cast<uint32_t>(std::lround(std::min(255.0, std::max(0.0, v)))); };
    return 0xFF000000u | byte(r) << 16 | byte(g) << 8 | byte(b);
}

// Cards 0 to 2 have their own formulas; any other number draws the star.
uint32_t CardPixel(int card, int x, int y)
{
    // Pixel centres map to -1..1, from -0.992 at 0 to 0.992 at 127, so the picture is symmetric.
    // The 64 is half the card size and must follow n in WriteCards. v grows downwards.
    const double u = (x + 0.5) / 64.0 - 1.0, v = (y + 0.5) / 64.0 - 1.0;
    const double d = std::hypot(u, v), a = std::atan2(v, u);
    // Darkens towards the rim: 0.55 at d = 1 and about 0.11 in the corners, where d is about 1.4.
    const double vignette = std::max(0.0, 1.0 - 0.45 * d * d);
    switch (card) {
    case 0: {
        // Twelve periods around the circle make twelve rays. The core falls to 0 at d = 0.45, and
        // the rays fill in only as far as the core leaves room.
        double rays = 0.5 + 0.5 * std::cos(12 * a);
        double core = std::max(0.0, 1.0 - d / 0.45);
        double k = core + (1 - core) * (0.35 + 0.4 * rays) * vignette;
        return Rgb(60 + 195 * k, 20 + 200 * core * core + 50 * k, 30 + 120 * core * core);
    }
    case 1: {
        // Rings lie 2 pi / 28, about 0.22, apart, which is some 14 pixels. Squaring ring narrows
        // the bright bands.
        double ring = 0.5 + 0.5 * std::cos(d * 28.0);
        double k = (0.25 + 0.75 * ring * ring) * vignette;
        return Rgb(20 + 80 * k * (1 - d), 60 + 180 * k, 50 + 110 * k);
    }
    case 2: {
        // The stripes run along the diagonal u + v; the inner sine bends them.
        double wave = 0.5 + 0.5 * std::sin((u + v) * 9.0 + 1.5 * std::sin(u * 5.0));
        double k = (0.3 + 0.7 * wave) * vignette;
        return Rgb(30 + 90 * k * k, 50 + 90 * k, 110 + 140 * k);
    }
    default: {
        // The product of u and v is 0 on the axes and grows quickly off them, which leaves four
        // points. At d = 0.5 the star is 0.7 on an axis, but on a diagonal 14 * 0.125 = 1.75
        // pushes it to 0.
        double star = std::max(0.0, 1.0 - (std::fabs(u) * std::fabs(v) * 14.0 + d * 0.6));
        double glow = std::max(0.0, 1.0 - d) * 0.5;
        double k = std::min(1.0, star + glow) * vignette;
        return Rgb(70 + 185 * k, 40 + 170 * k, 10 + 90 * k * k);
    }
    }
}

// Stops at the first file that fails; those written before it stay.
bool WriteCards(const std::string& folder)
{
    const int n = 128;
    for (int c = 0; c < 4; ++c) {
        std::vector<uint32_t> argb(n * n);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                argb[static_cast<size_t>(y) * n + x] = CardPixel(c, x, y);
        if (!WriteTga(folder + "/card" + std::to_string(c) + ".tga", n, n, argb))
            return false;
    }
    // A soft white disc: colour picture white, alpha picture a radial ramp.
    std::vector<unsigned char> rgb(n * n * 3, 255), alpha(n * n * 3);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // 63.5 is the middle between pixels 63 and 64. The ramp goes from 252 at the four
            // centre pixels to 2 at the middle of an edge, and the corners, beyond d = 1, are 0.
            double d = std::hypot(x - 63.5, y - 63.5) / 64.0;
            unsigned char a = static_cast<unsigned char>(d >= 1 ? 0 : std::lround(255 * (1 - d)));
            // JPEG has no alpha channel, so the ramp is stored as a grey picture with equal red,
            // green and blue.
            for (int k = 0; k < 3; ++k)
                alpha[(static_cast<size_t>(y) * n + x) * 3 + k] = a;
        }
    return WriteJpeg(folder + "/glow@rgb.jpg", n, n, rgb) && WriteJpeg(folder + "/glow@alpha.jpg", n, n, alpha);
}

// The dot-matrix font: 5 x 7 dots a character, one flat box a dot, in the
// x-z plane (z up, as the scenes stand).
struct GlyphRows
{
    // Also names the mesh, so a code used twice in the table would give two meshes of the same
    // name.
    char code;
    // Top row first. Each string must have five characters, as WriteFont reads five without
    // looking for the terminator; '#' is a dot and anything else is blank.
    const char* rows[7];
};

// The order sets the mesh IDs, 1 to 43. There are no lower-case letters and no space.
const GlyphRows kGlyphs[] = {
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'B', {"#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "}},
    {'C', {" ####", "#    ", "#    ", "#    ", "#    ", "#    ", " ####"}},
    {'D', {"#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "}},
    {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
    {'F', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "}},
    {'G', {" ####", "#    ", "#    ", "#  ##", "#   #", "#   #", " ### "}},
    {'H', {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'I', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "#####"}},
    {'J', {"  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "}},
    {'K', {"#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"}},
    {'L', {"#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"}},
    {'M', {"#   #", "## ##", "# # #", "#   #", "#   #", "#   #", "#   #"}},
    {'N', {"#   #", "##  #", "# # #", "#  ##", "#   #", "#   #", "#   #"}},
    {'O', {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
    {'Q', {" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"}},
    {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
    {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'U', {"#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'V', {"#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "}},
    {'W', {"#   #", "#   #", "#   #", "#   #", "# # #", "## ##", "#   #"}},
    {'X', {"#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"}},
    {'Y', {"#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'Z', {"#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"}},
    {'0', {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "}},
    {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
    {'3', {"#### ", "    #", "    #", " ### ", "    #", "    #", "#### "}},
    {'4', {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}},
    {'5', {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}},
    {'6', {" ### ", "#    ", "#    ", "#### ", "#   #", "#   #", " ### "}},
    {'7', {"#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "}},
    {'8', {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "}},
    {'9', {" ### ", "#   #", "#   #", " ####", "    #", "    #", " ### "}},
    {'.', {"     ", "     ", "     ", "     ", "     ", " ##  ", " ##  "}},
    {',', {"     ", "     ", "     ", "     ", " ##  ", "  #  ", " #   "}},
    {'!', {"  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "     ", "  #  "}},
    {'?', {" ### ", "#   #", "    #", "   # ", "  #  ", "     ", "  #  "}},
    {'-', {"     ", "     ", "     ", "#####", "     ", "     ", "     "}},
    {':', {"     ", " ##  ", " ##  ", "     ", " ##  ", " ##  ", "     "}},
    {'\'', {"  #  ", "  #  ", "     ", "     ", "     ", "     ", "     "}},
};

// Fixed notation with four decimals, never an exponent. The decimal sign follows the C locale,
// which is a point as nothing here calls setlocale.
std::string Float(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.4f", v);
    return b;
}

// A mesh of boxes of half size h (half as deep along y) at the given centres, material 1.
std::string CubesMesh(const std::string& name, int id, const std::vector<std::array<double, 3>>& centres, double h,
                      const std::array<double, 3>& position, const std::array<double, 4>& rotation, double depth = 1.0)
{
    std::string vertices, faces, materials;
    // Twelve triangles, two a side, as indices into the eight corners made below: 0 to 3 go round
    // the low-z side, 4 to 7 round the high-z side in the same order. All wind clockwise seen from
    // outside, in right-handed axes. Renumbering the corners means rewriting this table.
    static const int kFaces[36] = {0, 1, 2, 0, 2, 3, 5, 4, 7, 5, 7, 6, 4, 0, 3, 4, 3, 7,
                                   1, 5, 6, 1, 6, 2, 3, 2, 6, 3, 6, 7, 4, 5, 1, 4, 1, 0};
    int base = 0;
    for (const auto& c : centres) {
        for (int k = 0; k < 8; ++k) {
            double x = c[0] + ((k == 1 || k == 2 || k == 5 || k == 6) ? h : -h);
            // depth scales the y half size alone: the font's 0.45 * 0.2 gives 0.09, while the
            // default 1.0 leaves a true cube.
            double y = c[1] + ((k == 2 || k == 3 || k == 6 || k == 7) ? h : -h) * depth;
            double z = c[2] + (k >= 4 ? h : -h);
            vertices += Float(x) + " " + Float(y) + " " + Float(z) + " ";
        }
        // Boxes share no vertices, so each one's indices start 8 further on: corner 2 of the third
        // box is 18.
        for (int f = 0; f < 36; ++f)
            faces += std::to_string(base + kFaces[f]) + " ";
        // One material index a triangle, matching the ID that SceneHead gives its only material.
        for (int f = 0; f < 12; ++f)
            materials += "1 ";
        base += 8;
    }
    std::string s = "<MESH> <NAME> \"" + name + "\" </NAME> <ID> " + std::to_string(id) + " </ID>\n<MAXMESH> <VERTICES> " +
                    vertices + "</VERTICES> <UVVERTICES> </UVVERTICES> <COLORVERTICES> </COLORVERTICES>\n<FACES> "
                    "<VERTICESINDICES> " + faces + "</VERTICESINDICES> <MATERIALINDICES> " + materials +
                    "</MATERIALINDICES> </FACES> </MAXMESH>\n";
    s += "<POSITION> " + Float(position[0]) + " " + Float(position[1]) + " " + Float(position[2]) + " </POSITION> ";
    s += "<ROTATION> " + Float(rotation[0]) + " " + Float(rotation[1]) + " " + Float(rotation[2]) + " " +
         Float(rotation[3]) + " </ROTATION>\n";
    s += "<PIVOTPOSITION> 0.0 0.0 0.0 </PIVOTPOSITION> <PIVOTROTATION> 0.0 0.0 0.0 1.0 </PIVOTROTATION> </MESH>\n";
    return s;
}

// Leaves <SCENE> open. The caller adds the meshes and the camera and then closes it.
std::string SceneHead(const char* material)
{
    return std::string("<SCENE> <SCENEINFO> <FRAMERATE> 30 </FRAMERATE> <AMBIENT> 1.0 1.0 1.0 </AMBIENT> </SCENEINFO>\n"
                       "<MATERIAL> <NAME> \"") + material +
           "\" </NAME> <DIFFUSETEXTUREID> -1 </DIFFUSETEXTUREID> <REFLECTIONTEXTUREID> -1 </REFLECTIONTEXTUREID> "
           "<DIFFUSECOLOR> 1.0 1.0 1.0 </DIFFUSECOLOR> <ID> 1 </ID> </MATERIAL>\n";
}

// q is written with w last, so {0, 0, 0, 1} means no rotation.
std::string Camera(const std::array<double, 3>& p, const std::array<double, 4>& q)
{
    return "<CAMERA> <POSITION> " + Float(p[0]) + " " + Float(p[1]) + " " + Float(p[2]) + " </POSITION> <ROTATION> " +
           Float(q[0]) + " " + Float(q[1]) + " " + Float(q[2]) + " " + Float(q[3]) +
           " </ROTATION> <FOV> 60.0 </FOV> <NEAR> 1.0 </NEAR> <FAR> 1000.0 </FAR> <ID> 100 </ID> <NAME> \"MAIN\" "
           "</NAME> </CAMERA>\n";
}

// The font scene: GLYPH_065 and so on, each glyph from x = 0 and y = 0 up.
bool WriteFont(const std::string& path)
{
    std::string s = SceneHead("GLYPH");
    int id = 1;
    for (const GlyphRows& g : kGlyphs) {
        // first starts past the last column, so any dot lowers it. It is the glyph's leftmost used
        // column.
        int first = 5, last = -1;
        for (const char* row : g.rows)
            for (int c = 0; c < 5; ++c)
                if (row[c] == '#') {
                    first = c < first ? c : first;
                    last = c > last ? c : last;
                }
        // Subtracting first moves the glyph flush left: the '!' has its dots in column 2, yet its
        // boxes span x = 0 to 0.9. Dots are 1 apart and 0.9 wide, leaving a gap of 0.1. Row 0 is
        // the top, so r is turned round: row 6 stands on z = 0 and row 0 reaches 6.9.
        std::vector<std::array<double, 3>> dots;
        for (int r = 0; r < 7; ++r)
            for (int c = 0; c < 5; ++c)
                if (g.rows[r][c] == '#')
                    dots.push_back({c - first + 0.45, 0.0, 6 - r + 0.45});
        char name[16];
        // The cast keeps codes above 127 from turning negative where char is signed. Three digits
        // pad '!' to GLYPH_033.
        std::snprintf(name, sizeof name, "GLYPH_%03d", static_cast<unsigned char>(g.code));
        // thin along y, the way the text scene's camera looks: no dot hides behind its neighbour
        s += CubesMesh(name, id++, dots, 0.45, {0, -1000, 0}, {0, 0, 0, 1}, 0.2);
    }
    s += Camera({0, 0, -100}, {0, 0, 0, 1});
    s += "</SCENE>\n";
    return WriteBytes(path, s.data(), s.size());
}

// The scene a text runs in: the marker TEXTPATH (its x axis along the line,
// its z axis down the page) and a camera looking down at the x-z plane.
bool WriteTextPath(const std::string& path)
{
    std::string s = SceneHead("GLYPH");
    // One small cube at the mesh's own origin, so the object's position marks the start of the
    // line. The rotation {1, 0, 0, 0} is a half turn about x: x keeps its direction and z is
    // reversed.
    s += CubesMesh("TEXTPATH", 1, {{0, 0, 0}}, 0.2, {-40, 0, 10}, {1, 0, 0, 0});
    s += Camera({0, 100, 0}, {0, 0, 0, 1});
    s += "</SCENE>\n";
    return WriteBytes(path, s.data(), s.size());
}

} // namespace

// Exit codes: 0 for success or help, 1 when a file could not be written, 2 for wrong usage. Help
// goes to stdout, usage errors to stderr.
int main(int argc, char** argv)
{
    const char kUsage[] = "usage: make-effect-data module OUT.mod | cards FOLDER | scenes FOLDER\n";
    bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // argc is tested first, so argv[1] is read only when it exists.
    bool known = argc >= 2 && (std::strcmp(argv[1], "module") == 0 || std::strcmp(argv[1], "cards") == 0 ||
                               std::strcmp(argv[1], "scenes") == 0);
    // The order of the cases matters: the first guards the later uses of argv[1], and the last is
    // reached only with more than three arguments, so argv[3] exists. "cards a b" reports b.
    if (argc != 3 || !known) {
        if (argc < 2)
            std::fprintf(stderr, "make-effect-data: no command given\n");
        else if (!known)
            std::fprintf(stderr, "make-effect-data: no command named %s\n", argv[1]);
        else if (argc == 2)
            std::fprintf(stderr, "make-effect-data: %s needs %s\n", argv[1],
                         std::strcmp(argv[1], "module") == 0 ? "OUT.mod" : "FOLDER");
        else
            std::fprintf(stderr, "make-effect-data: unexpected argument %s\n", argv[3]);
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "module") == 0)
        return WriteModule(argv[2]) ? 0 : 1;
    if (std::strcmp(argv[1], "cards") == 0)
        return WriteCards(argv[2]) ? 0 : 1;
    // If the font cannot be written, the text path is not tried.
    return WriteFont(std::string(argv[2]) + "/font.txt") && WriteTextPath(std::string(argv[2]) + "/textpath.txt") ? 0
                                                                                                                : 1;
}
