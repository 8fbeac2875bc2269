"""The show's painted textures, written by make_scenes.py into OUT/textures/:

flare.tga            the soft round glow of the light beams (BEAMFLARE)
spark.tga            the particles' sprite: a hot core in a coloured halo
mc_*.tga             lit spheres read through each surface's camera-space
                     normal (sphere-map texgen): the special objects' looks
tiles.tga, slate.tga the stage's floors: stone tiles, dark slate with inlays
plaster.tga, wood.tga the room's walls and floor
stone.tga            the pillars' faces
block.tga            a bevelled block face for the voxels
backdrop.tga         the soft dusk behind the special objects

Every picture is a pure function of its pixel, so the files are the same on
every build.
"""
import math
import os


def clamp(v):
    return max(0, min(255, int(v)))


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def scale(c, k):
    return tuple(x * k for x in c)


def add(*cs):
    return tuple(sum(v) for v in zip(*cs))


def hash2(x, y, seed=0):
    """A repeatable value in [0, 1) for an integer lattice point."""
    h = (x * 374761393 + y * 668265263 + seed * 2147483647) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    return ((h ^ (h >> 16)) & 0xFFFF) / 65536.0


def value_noise(x, y, period, seed=0):
    """Smooth noise that tiles every period lattice cells."""
    xi, yi = int(math.floor(x)), int(math.floor(y))
    fx, fy = x - xi, y - yi
    fx, fy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)

    def at(i, j):
        return hash2(i % period, j % period, seed)
    top = at(xi, yi) + (at(xi + 1, yi) - at(xi, yi)) * fx
    bottom = at(xi, yi + 1) + (at(xi + 1, yi + 1) - at(xi, yi + 1)) * fx
    return top + (bottom - top) * fy


def fractal(x, y, period, seed=0, octaves=4):
    total, amplitude, norm = 0.0, 1.0, 0.0
    for o in range(octaves):
        total += amplitude * value_noise(x, y, period, seed + o)
        norm += amplitude
        x, y, period, amplitude = x * 2, y * 2, period * 2, amplitude * 0.5
    return total / norm


def normalise(v):
    n = math.sqrt(sum(c * c for c in v)) or 1.0
    return tuple(c / n for c in v)


def matcap(base, fill, rim, flip=False, power=40.0, size=128):
    """A lit sphere seen from the front: pixel (x, y) is the shade of the
    normal (nx, ny) with y up. flip turns it half round (for inward normals)."""
    kd = normalise((-0.5, 0.6, 0.65))
    fd = normalise((0.7, -0.35, 0.4))
    half = normalise((kd[0], kd[1], kd[2] + 1.0))

    def pixel(x, y):
        nx = 2.0 * (x + 0.5) / size - 1.0
        ny = 1.0 - 2.0 * (y + 0.5) / size
        if flip:
            nx, ny = -nx, -ny
        d = math.hypot(nx, ny)
        if d > 0.999:
            nx, ny, d = nx / d * 0.999, ny / d * 0.999, 0.999
        nz = math.sqrt(1.0 - d * d)
        n = (nx, ny, nz)
        lk = max(0.0, sum(a * b for a, b in zip(n, kd)))
        lf = max(0.0, sum(a * b for a, b in zip(n, fd)))
        spec = max(0.0, sum(a * b for a, b in zip(n, half))) ** power
        edge = (1.0 - nz) ** 2.5
        c = add(scale(base, 0.18 + 0.85 * lk), scale(fill, 0.6 * lf), scale(rim, 0.9 * edge),
                scale((255, 255, 255), 0.85 * spec))
        return tuple(clamp(v) for v in c)
    return size, size, pixel


MATCAPS = {
    # warm copper, teal fill, gold rim
    "mc_copper": ((235, 120, 60), (30, 110, 140), (255, 200, 90), False),
    # the pulsing ball's normals point inwards: the same look turned round
    "mc_magma": ((240, 70, 40), (120, 30, 150), (255, 170, 60), True),
    "mc_pearl": ((200, 190, 230), (90, 140, 200), (255, 220, 240), False),
    "mc_jade": ((60, 200, 130), (30, 70, 160), (190, 255, 210), False),
    "mc_ice": ((110, 150, 255), (200, 60, 160), (180, 230, 255), False),
    "mc_ember": ((255, 150, 40), (160, 30, 90), (255, 230, 140), False),
    "mc_chrome": ((150, 185, 220), (230, 120, 60), (240, 250, 255), False),
}


def radial(size, inner, outer, falloff):
    def pixel(x, y):
        d = math.hypot(x + 0.5 - size / 2, y + 0.5 - size / 2) / (size / 2)
        if d >= 1.0:
            return (0, 0, 0)
        k = falloff(d)
        c = mix(outer, inner, max(0.0, 1.0 - d * 2.2))
        return tuple(clamp(v * k) for v in c)
    return size, size, pixel


def flare():
    # Bright out to the rim of the beamer's silhouette, black at the quad's edge.
    return radial(64, (255, 250, 235), (255, 210, 150), lambda d: (1.0 - d * d) ** 1.2)


def spark():
    return radial(32, (255, 250, 220), (255, 90, 160), lambda d: (1.0 - d) ** 1.6)


def tiles(size=128, cells=2):
    """Square stone tiles with bevelled grout, each its own tone."""
    step = size // cells

    def pixel(x, y):
        i, j = x // step, y // step
        u, v = (x % step) / step, (y % step) / step
        edge = min(u, v, 1 - u, 1 - v)
        tone = 0.8 + 0.3 * hash2(i, j, 3)
        n = fractal(x / 16.0, y / 16.0, size // 16, 5)
        stone = scale((120, 118, 135), tone * (0.75 + 0.5 * n))
        if edge < 0.035:
            return tuple(clamp(v) for v in scale(stone, 0.3))
        if edge < 0.08:
            bevel = 1.25 if (u < v) == (u + v < 1) else 0.8
            return tuple(clamp(v) for v in scale(stone, bevel))
        return tuple(clamp(v) for v in stone)
    return size, size, pixel


def slate(size=128):
    """Dark slate with a thin bright inlay along the edges and across."""
    def pixel(x, y):
        n = fractal(x / 10.0, y / 20.0, size // 10 or 1, 11)
        c = scale((46, 44, 70), 0.7 + 0.6 * n)
        if min(x, y) < 3 or x in (63, 64) or y in (63, 64):
            c = (210, 160, 90)
        return tuple(clamp(v) for v in c)
    return size, size, pixel


def plaster(size=128):
    """Warm plaster with a dado rail and wainscot panels below it."""
    def pixel(x, y):
        n = fractal(x / 12.0, y / 12.0, size // 12 or 1, 21)
        c = scale((214, 190, 160), 0.85 + 0.25 * n)
        if 78 <= y < 84:
            c = (120, 72, 40)
        elif y >= 84:
            panel = (x % 64) in (0, 1, 62, 63) or y in (84, 85, 126, 127)
            c = scale((150, 92, 52), 0.65 if panel else 0.95 + 0.1 * n)
        return tuple(clamp(v) for v in c)
    return size, size, pixel


def wood(size=128):
    """Parquet: planks in rows, each shifted, with grain."""
    def pixel(x, y):
        row = y // 16
        shift = int(hash2(row, 0, 31) * 128)
        xx = (x + shift) % size
        plank = xx // 64
        # grain along the plank, wavering slowly
        grain = math.sin((y % 16) * 1.1 + 2.5 * math.sin(xx * 0.06 + 6 * hash2(plank, row, 7)) + row)
        tone = 0.8 + 0.25 * hash2(plank, row, 9)
        c = scale((170, 108, 60), tone * (0.9 + 0.1 * grain))
        if y % 16 == 0 or xx % 64 == 0:
            c = scale(c, 0.5)
        return tuple(clamp(v) for v in c)
    return size, size, pixel


def stone(size=64):
    """Ashlar blocks for the pillars' faces."""
    def pixel(x, y):
        row = y // 16
        xx = (x + (8 if row % 2 else 0)) % size
        n = fractal(x / 8.0, y / 8.0, size // 8, 41)
        c = scale((190, 178, 160), 0.75 + 0.4 * n)
        if y % 16 in (0, 15) or xx % 32 in (0, 31):
            c = scale(c, 0.55)
        return tuple(clamp(v) for v in c)
    return size, size, pixel


def block(size=32):
    """A bevelled block face: light in its middle, a lit and a shaded edge."""
    def pixel(x, y):
        u, v = (x + 0.5) / size, (y + 0.5) / size
        edge = min(u, v, 1 - u, 1 - v)
        if edge < 0.06:
            k = 0.35
        elif edge < 0.16:
            k = 1.15 if u + v < 1 else 0.7
        else:
            k = 0.95 + 0.05 * hash2(x, y, 61)
        return tuple(clamp(c * k) for c in (235, 235, 235))
    return size, size, pixel


def backdrop(width=256, height=128):
    """A dusky sky that wraps round: dark at the top with a few stars,
    banks of cloud lit from below near the horizon; the first and last
    rows, which the sky's poles stretch, are plain."""
    def pixel(x, y):
        t = y / (height - 1)
        c = mix((6, 5, 22), (78, 26, 64), t)
        edge = min(1.0, max(0.0, min(t, 1.0 - t) / 0.12 - 0.2))
        n = fractal(x / 32.0, y / 16.0, width // 32, 51)
        c = add(c, scale((120, 70, 150), max(0.0, n - 0.4) * 2.6 * (0.3 + t) * edge))
        if 0.12 < t < 0.5 and hash2(x, y, 77) > 0.993:
            c = add(c, scale((140, 120, 170), 1.0 - t * 1.6))
        return tuple(clamp(v) for v in c)
    return width, height, pixel


def write_textures(out, write_tga):
    pictures = {"flare": flare(), "spark": spark(), "tiles": tiles(), "slate": slate(), "plaster": plaster(),
                "wood": wood(), "stone": stone(), "block": block(), "backdrop": backdrop()}
    for name, (base, fill, rim, flip) in MATCAPS.items():
        pictures[name] = matcap(base, fill, rim, flip)
    for name, (w, h, pixel) in pictures.items():
        write_tga(os.path.join(out, "textures", name + ".tga"), w, h, pixel)


NAMES = ["flare", "spark", "tiles", "slate", "plaster", "wood", "stone", "block", "backdrop"] + list(MATCAPS)
