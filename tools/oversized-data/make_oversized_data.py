#!/usr/bin/env python3
"""Writes small data files that unpack to far more than their purpose allows, beside a copy
of the normal ones, to measure what each costs the programs beyond their normal start:

  OUT/normal/data.dat    skelvane's data as built
  OUT/music/data.dat     data/music/intro.mp3 is 900 MiB of zeros
  OUT/scene/data.dat     data/scenesbin/stage.brx is 900 MiB of zeros
  OUT/texture/data.dat   data/textures/stone.tga is followed by 900 MiB of zeros
  OUT/text/data.dat      data/texts/text.txt is 16 MiB of "1 "
  OUT/shader/data.dat    data/shaders/show.txt is 16 MiB of "<A> "
  OUT/tgas/data.dat      eight of the textures are 4096 x 4096 run-length TGAs of one colour
  OUT/progressive/data.dat  data/textures/stone is a 4096 x 4096 progressive JPEG cut to 807 bytes
  OUT/bmp/data.dat       data/textures/wood is a 16384 x 5461 BMP of zeros
  OUT/passes/data.dat    data/shaders/objects.txt gives object_backdrop 1,000 passes, each
                         spelling its texture's name another way
  OUT/script/data.dat    data/script.txt ends in 3.3 million DUMP lines
  OUT/dense/data.dat     data/texts/text.txt is 31 MiB of tokens that pack 31 times smaller
and data of real sizes, which must load:
  OUT/longmusic/data.dat data/music/intro.mp3 is a 40837723-byte MP3 (17 minutes at 320 kbit/s)
  OUT/terrain/data.dat   data/scenes/night.txt is four terrain tiles of 200 x 200 vertices
  OUT/quill6/quill.dat   0.jpg to 5.jpg are black 4096 x 4096 RGBA PNGs
  OUT/quill/quill.dat    all 36 stored pictures are
  OUT/quilljpeg/quill.dat  all 36 are black 4096 x 4096 grey JPEGs

Measure with, from BUILD:
  /usr/bin/time -v tools/skelvane-render --data OUT/CASE --times 0.5 --out DIR
  cd OUT/CASE && /usr/bin/time -v BUILD/tools/quill-probe show 2 restore
"""
import argparse
import math
import os
import struct
import subprocess
import sys
import zipfile
import zlib

MiB = 1 << 20
SKELVANE_CASES = {
    'normal': {},
    'music': {'data/music/intro.mp3': ('zeros', 900 * MiB)},
    'scene': {'data/scenesbin/stage.brx': ('zeros', 900 * MiB)},
    'texture': {'data/textures/stone.tga': ('after', 900 * MiB)},
    'text': {'data/texts/text.txt': ('text', b'1 ' * (8 * MiB))},
    'shader': {'data/shaders/show.txt': ('text', b'<A> ' * (4 * MiB))},
    'tgas': {'data/textures/%s.tga' % name: ('make', 'runs_tga')
             for name in ('mc_chrome', 'mc_copper', 'mc_ember', 'mc_ice', 'mc_jade', 'mc_magma', 'mc_pearl', 'wood')},
    'progressive': {'data/textures/stone.tga': ('drop', None), 'data/textures/stone.jpg': ('make', 'cut_progressive_jpeg')},
    'bmp': {'data/textures/wood.tga': ('drop', None), 'data/textures/wood.bmp': ('make', 'zero_bmp')},
    'passes': {'data/shaders/objects.txt': ('edit', 'many_passes')},
    'script': {'data/script.txt': ('edit', 'dump_lines')},
    'dense': {'data/texts/text.txt': ('make', 'dense_tokens')},
    'longmusic': {'data/music/intro.mp3': ('make', 'long_mp3')},
    'terrain': {'data/scenes/night.txt': ('make', 'terrain_scene')},
}


def runs_tga(side=4096):
    header = struct.pack('<BBBHHBHHHHBB', 0, 0, 10, 0, 0, 0, 0, 0, side, side, 32, 0x20)
    return header + b'\xff\x30\x20\x10\xff' * (side * side // 128)


def cut_progressive_jpeg(side=4096, keep=807):
    # A real progressive encoder's flat picture, cut after its header and a little of its first scan.
    made = subprocess.run(['convert', '-size', '%dx%d' % (side, side), 'xc:#406080', '-interlace', 'JPEG',
                           '-quality', '50', 'jpeg:-'], check=True, stdout=subprocess.PIPE).stdout
    return made[:keep]


def zero_bmp(width=16384, height=5461):
    row = (width * 3 + 3) & ~3
    header = b'BM' + struct.pack('<IHHI', 54 + row * height, 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, row * height, 0, 0, 0, 0)
    return header + info + bytes(row * height)


def many_passes(text, count=1000):
    spellings = ['backdrop', 'BACKDROP', 'Backdrop.tga', 'textures/backdrop', 'bAcKdRoP']
    old = b'<SHADER> <NAME> "object_backdrop" </NAME>'
    passes = b''.join(b'<PASS> <TEXTURE> "%s" </TEXTURE> </PASS> ' % spellings[i % len(spellings)].encode()
                      for i in range(count))
    return text.replace(old, old + b' ' + passes)


def dump_lines(text, count=3300000):
    return text + b'\n' + b'DUMP\n' * count


def dense_tokens(size=31 * MiB):
    # As many tokens as the bytes hold, a random number among every eighty ones: it packs
    # about 31 times, just within what a text may.
    import random
    rng = random.Random(1)
    parts, n = [], 0
    while n < size:
        t = '%d ' % rng.randint(0, 99999) if rng.random() < 0.0125 else '1 '
        parts.append(t)
        n += len(t)
    return ''.join(parts).encode()


def long_mp3(size=40837723):
    # Silent 320 kbit/s frames without side information; their unused bytes are noise, so that
    # the file packs no smaller than real music does.
    frame = 1044
    out = bytearray()
    while len(out) < size:
        out += b'\xff\xfb\xe0\x04' + bytes(32) + os.urandom(frame - 36)
    return bytes(out[:size])


def terrain_scene(tiles=4, side=200):
    def camera(name, ident, position):
        return ('<CAMERA> <POSITION> %.1f %.1f %.1f </POSITION> <ROTATION> 0.0 0.0 0.0 1.0 </ROTATION> '
                '<FOV> 60.0 </FOV> <NEAR> 1.0 </NEAR> <FAR> 1000.0 </FAR> <NAME> "%s" </NAME> <ID> %d </ID> '
                '</CAMERA>' % (position + (name, ident)))
    out = ['<SCENE> <SCENEINFO> <FRAMERATE> 30 </FRAMERATE> </SCENEINFO>',
           '<MATERIAL> <NAME> "GROUND" </NAME> <DIFFUSETEXTUREID> -1 </DIFFUSETEXTUREID> '
           '<REFLECTIONTEXTUREID> -1 </REFLECTIONTEXTUREID> <DIFFUSECOLOR> 0.4 0.6 0.3 </DIFFUSECOLOR> '
           '<ID> 1 </ID> </MATERIAL>']
    for t in range(tiles):
        x0, z0 = (t % 2) * (side - 1), (t // 2) * (side - 1)
        vertices = ' '.join('%.4f %.4f %.4f' % ((x0 + x) * 0.5, 3 * math.sin((x0 + x) * 0.07) * math.cos((z0 + z) * 0.05)
                                                 + 0.7 * math.sin((x0 + x) * 0.31 + (z0 + z) * 0.17), (z0 + z) * 0.5)
                            for z in range(side) for x in range(side))
        faces = ' '.join('%d %d %d %d %d %d' % (a, a + side, a + 1, a + 1, a + side, a + side + 1)
                         for a in (z * side + x for z in range(side - 1) for x in range(side - 1)))
        out.append('<MESH> <NAME> "TILE%d" </NAME> <ID> %d </ID> <MAXMESH> <VERTICES> %s </VERTICES> '
                   '<UVVERTICES> </UVVERTICES> <COLORVERTICES> </COLORVERTICES> <FACES> <VERTICESINDICES> %s '
                   '</VERTICESINDICES> <MATERIALINDICES> %s </MATERIALINDICES> </FACES> </MAXMESH> '
                   '<POSITION> 0.0 0.0 0.0 </POSITION> <ROTATION> 0.0 0.0 0.0 1.0 </ROTATION> '
                   '<PIVOTPOSITION> 0.0 0.0 0.0 </PIVOTPOSITION> <PIVOTROTATION> 0.0 0.0 0.0 1.0 </PIVOTROTATION> '
                   '</MESH>' % (t, t + 1, vertices, faces, ' '.join(['1'] * (2 * (side - 1) ** 2))))
    for i, name in enumerate(('MAIN', 'ORBIT', 'LOW', 'HIGH', 'CREDITS')):
        out.append(camera(name, 100 + i, (100.0, 40.0 + 10 * i, -50.0)))
    return ('\n'.join(out) + '\n</SCENE>\n').encode()
QUILL_CASES = {'quill6': (6, 'png'), 'quill': (36, 'png'), 'quilljpeg': (36, 'jpeg')}


def write_zeros(archive, name, size, prefix=b''):
    # Streamed, so that the member never lies whole in memory.
    info = zipfile.ZipInfo(name, (2026, 1, 1, 0, 0, 0))
    info.compress_type = zipfile.ZIP_DEFLATED
    block = bytes(MiB)
    with archive.open(info, 'w') as out:
        out.write(prefix)
        for at in range(0, size, MiB):
            out.write(block[:min(MiB, size - at)])


def skelvane_case(build, folder, replace):
    os.makedirs(folder, exist_ok=True)
    with zipfile.ZipFile(os.path.join(build, 'data.dat')) as normal, \
            zipfile.ZipFile(os.path.join(folder, 'data.dat'), 'w', zipfile.ZIP_DEFLATED) as out:
        for item in normal.infolist():
            if item.filename not in replace:
                out.writestr(item, normal.read(item.filename), compress_type=zipfile.ZIP_DEFLATED)
        for name, (kind, value) in replace.items():
            if kind == 'drop':
                continue
            if kind in ('text', 'make', 'edit'):
                data = (value if kind == 'text' else globals()[value]() if kind == 'make'
                        else globals()[value](normal.read(name)))
                out.writestr(name, data, compress_type=zipfile.ZIP_DEFLATED)
            else:
                prefix = normal.read(name) if kind == 'after' else b''
                write_zeros(out, name, value, prefix)


def black_png(side):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    rows = (b'\0' + bytes(side * 4)) * side
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', side, side, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b''))


def black_jpeg(side):
    # Baseline, one grey component; one-code Huffman tables: each 8 x 8 block is a DC
    # difference of 0 and an end of block, two zero bits.
    def segment(marker, data):
        return b'\xff' + marker + struct.pack('>H', len(data) + 2) + data
    one_code = bytes([1] + [0] * 15)
    blocks = ((side + 7) // 8) ** 2
    return (b'\xff\xd8' + segment(b'\xdb', b'\0' + bytes([1] * 64))
            + segment(b'\xc0', struct.pack('>BHHB', 8, side, side, 1) + b'\x01\x11\x00')
            + segment(b'\xc4', b'\x00' + one_code + b'\x00') + segment(b'\xc4', b'\x10' + one_code + b'\x00')
            + segment(b'\xda', b'\x01\x01\x00\x00\x3f\x00') + bytes((blocks * 2 + 7) // 8) + b'\xff\xd9')


def quill_case(build, source, folder, count, kind):
    os.makedirs(folder, exist_ok=True)
    picture = os.path.join(folder, 'black.' + kind)
    with open(picture, 'wb') as out:
        out.write(black_png(4096) if kind == 'png' else black_jpeg(4096))
    members = ['loopset.it=%s/data/quill/loopset.it' % build,
               'din.ttf=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf',
               'frame.png=%s/frame.png' % build,
               'sources.text=%s/data/quill/members/sources.text' % source]
    for i in range(36):
        path = picture if i < count else '%s/data/quill/pictures/%d.jpg' % (build, i)
        members.append('%d.jpg=%s' % (i, path))
    subprocess.check_call([sys.executable, os.path.join(source, 'tools/mkrar/mkrar'),
                           os.path.join(folder, 'quill.dat')] + members)
    os.remove(picture)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('build', metavar='BUILD', help='the build folder (data.dat, quill\'s members)')
    parser.add_argument('out', metavar='OUT', help='the folder the cases are written into')
    parser.add_argument('cases', metavar='CASE', nargs='*', help='the cases to write (default: all)')
    args = parser.parse_args()
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    build = os.path.abspath(args.build)
    for case in args.cases or list(SKELVANE_CASES) + list(QUILL_CASES):
        folder = os.path.join(args.out, case)
        if case in SKELVANE_CASES:
            skelvane_case(build, folder, SKELVANE_CASES[case])
            written = os.path.join(folder, 'data.dat')
        elif case in QUILL_CASES:
            quill_case(build, source, folder, *QUILL_CASES[case])
            written = os.path.join(folder, 'quill.dat')
        else:
            parser.error('CASE: %s is none of %s' % (case, ', '.join(list(SKELVANE_CASES) + list(QUILL_CASES))))
        print('%s: %d bytes' % (written, os.path.getsize(written)))


if __name__ == '__main__':
    main()
