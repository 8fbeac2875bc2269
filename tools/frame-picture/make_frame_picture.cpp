// make-frame-picture OUT.png: draws the projector's frame, a 320x240 RGBA picture laid over
// the whole show: a dark film-gate border with perforations along the top and bottom, a thin
// warm edge around a rounded window, and a soft shadow falling into the window.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/quill_probe/probe_png.h"

namespace {

const int frame_width = 320;
const int frame_height = 240;
const int samples = 4;  // per axis, for smooth edges

// The window the pictures show through, and the perforations in the top and bottom bands.
const double window_left = 7, window_top = 16, window_right = 313, window_bottom = 224, window_radius = 14;
const double hole_width = 10, hole_height = 6, hole_radius = 2, hole_spacing = 26;
const int hole_count = 12;  // centred along each band
const double shadow_depth = 11;

// Distance from (x, y) to a rounded rectangle's edge, negative inside.
double rounded_box(double x, double y, double left, double top, double right, double bottom, double radius)
{
    double cx = (left + right) / 2, cy = (top + bottom) / 2;
    double hx = (right - left) / 2 - radius, hy = (bottom - top) / 2 - radius;
    double qx = std::fabs(x - cx) - hx, qy = std::fabs(y - cy) - hy;
    double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

double hole_distance(double x, double y)
{
    double best = 1e9;
    for (double band_y : {window_top / 2, frame_height - (frame_height - window_bottom) / 2}) {
        double first = (frame_width - hole_spacing * (hole_count - 1)) / 2;
        double k = std::clamp(std::round((x - first) / hole_spacing), 0.0, double(hole_count - 1));
        double column = first + k * hole_spacing;
        best = std::min(best, rounded_box(x, y, column - hole_width / 2, band_y - hole_height / 2,
                                          column + hole_width / 2, band_y + hole_height / 2, hole_radius));
    }
    return best;
}

struct rgba {
    double r, g, b, a;  // premultiplied, 0..1
};

rgba over(rgba top, rgba under)
{
    double k = 1 - top.a;
    return {top.r + under.r * k, top.g + under.g * k, top.b + under.b * k, top.a + under.a * k};
}

rgba colour(double r, double g, double b, double a)
{
    return {r * a, g * a, b * a, a};
}

// One sample of the picture.
rgba frame_sample(double x, double y)
{
    double window = rounded_box(x, y, window_left, window_top, window_right, window_bottom, window_radius);
    if (window < 0) {
        // Inside: a shadow that deepens towards the edge, then the warm rim.
        double t = std::clamp(1 + window / shadow_depth, 0.0, 1.0);
        rgba shade = colour(0, 0, 0, 0.62 * t * t * t);
        double rim = std::clamp(1 - std::fabs(window + 1.0), 0.0, 1.0);
        return over(colour(0.86, 0.66, 0.38, 0.85 * rim), shade);
    }
    // The border: charcoal, lighter towards the window, with a faint sheen along the top.
    double depth = std::clamp(window / 10, 0.0, 1.0);
    double base = 0.16 - 0.08 * depth;
    double sheen = 0.05 * std::exp(-std::pow((y - 4) / 5, 2));
    rgba border = colour(base + sheen, base + sheen, base * 1.15 + sheen, 1);
    double outer = std::min({x, y, frame_width - x, frame_height - y});
    if (outer < 1)
        border = colour(0.03, 0.03, 0.04, 1);
    double hole = hole_distance(x, y);
    if (hole < 0)
        return colour(0, 0, 0, 0);
    if (hole < 1)
        border = over(colour(0.55, 0.55, 0.6, 0.7 * (1 - hole)), border);
    return border;
}

} // namespace

int main(int argc, char** argv)
{
    bool help = argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0);
    if (argc != 2 || help || argv[1][0] == '-') {
        if (argc < 2)
            fprintf(stderr, "make-frame-picture: OUT.png is missing\n");
        else if (argc > 2)
            fprintf(stderr, "make-frame-picture: unexpected argument %s\n", argv[2]);
        else if (!help)
            fprintf(stderr, "make-frame-picture: no option %s\n", argv[1]);
        fprintf(help ? stdout : stderr, "usage: make-frame-picture OUT.png\n");
        return help ? 0 : 2;
    }
    std::vector<uint32_t> pixels(size_t(frame_width) * frame_height);
    for (int y = 0; y < frame_height; ++y)
        for (int x = 0; x < frame_width; ++x) {
            rgba sum{0, 0, 0, 0};
            for (int sy = 0; sy < samples; ++sy)
                for (int sx = 0; sx < samples; ++sx) {
                    rgba s = frame_sample(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples);
                    sum = {sum.r + s.r, sum.g + s.g, sum.b + s.b, sum.a + s.a};
                }
            double n = samples * samples, a = sum.a / n;
            auto channel = [&](double premultiplied) {
                return a > 0 ? uint32_t(std::lround(std::clamp(premultiplied / n / a, 0.0, 1.0) * 255)) : 0u;
            };
            pixels[size_t(y) * frame_width + x] = uint32_t(std::lround(a * 255)) << 24 | channel(sum.r) << 16 |
                                                  channel(sum.g) << 8 | channel(sum.b);
        }
    if (!probe_write_png(argv[1], pixels.data(), frame_width, frame_height, frame_width, true)) {
        fprintf(stderr, "make-frame-picture: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
