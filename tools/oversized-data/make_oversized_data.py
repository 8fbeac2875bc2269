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
  OUT/quill/quill.dat    all 36 stored pictures are black 4096 x 4096 RGBA PNGs
  OUT/quilljpeg/quill.dat  all 36 are black 4096 x 4096 grey JPEGs
  OUT/quillmodule/quill.dat  loopset.it unpacks to 1 GiB: one match repeated, every CRC right
  OUT/quillframe/quill.dat   frame.png likewise
  OUT/quillsolid/quill.dat   a solid quill.dat whose first member is 891 MB of zeros
  OUT/quilledge/quill.dat    loopset.it unpacks to the most that is read: 32 times its
                             1,000,000 packed bytes, and 1 MiB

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
# name of the member that unpacks huge, its size, its byte, whether the archive is solid, its
# packed size (0: as small as it packs)
QUILL_BOMBS = {'quillmodule': ('loopset.it', 1 << 30, 0x41, False, 0),
               'quillframe': ('frame.png', 1 << 30, 0x89, False, 0),
               'quillsolid': ('zeros.bin', 891 * 10 ** 6, 0, True, 0),
               'quilledge': ('loopset.it', 32 * 10 ** 6 + MiB, 0x41, False, 10 ** 6)}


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


def repeated_match(byte, size):
    """RAR 2.0 data of size bytes (1 + 258 k) of one byte value: the byte, one match of 258
    at distance 1, then that match again, one bit each."""
    def code(value, bits):
        return format(value, '0%db' % bits) if bits else ''
    # bit-length code: 0, 1 and the long zero run 18 in two bits, 2 and the short run 17 in three
    bits = ['00', '0010' '0010' '0011' + '0000' * 14 + '0011' '0010']

    def zeros(n):
        while n > 0:
            run = min(n, 138) if n >= 11 else n if n >= 3 else 1
            bits.append('10' + code(run - 11, 7) if run >= 11 else '111' + code(run - 3, 3) if run >= 3 else '00')
            n -= run
    # main code: 256 (the last match again) "0", the byte "10", the match slot 297 "11"; the
    # one distance slot, 0, "0"
    zeros(byte)
    bits.append('110')
    zeros(255 - byte)
    bits.append('01')
    zeros(297 - 257)
    bits.append('110' '01')
    zeros(374 - 299)
    repeats = (size - 1) // 258 - 1
    assert 1 + 258 * (repeats + 1) == size
    bits.append('10' '11' '11111' '0')
    head = ''.join(bits)
    # every bit after the match is the match again, a few bytes spare
    length = (len(head) + repeats + 7) // 8 + 8
    return int(head.ljust(length * 8, '0'), 2).to_bytes(length, 'big')


def run_crc(byte, size):
    block = bytes([byte]) * MiB
    crc = 0
    for at in range(0, size, MiB):
        crc = zlib.crc32(block[:min(MiB, size - at)], crc)
    return crc


def quill_bomb(build, source, folder, name, size, byte, solid, packed_size):
    # The other members as mkrar writes them, the bomb's block first after the archive header.
    os.makedirs(folder, exist_ok=True)
    members = ['loopset.it=%s/data/quill/loopset.it' % build,
               'din.ttf=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf',
               'frame.png=%s/frame.png' % build,
               'sources.text=%s/data/quill/members/sources.text' % source]
    members += ['%d.jpg=%s/data/quill/pictures/%d.jpg' % (i, build, i) for i in range(36)]
    members = [m for m in members if m.split('=')[0] != name]
    path = os.path.join(folder, 'quill.dat')
    subprocess.check_call([sys.executable, os.path.join(source, 'tools/mkrar/mkrar')] +
                          (['--solid'] if solid else []) + [path] + members)
    with open(path, 'rb') as f:
        archive = f.read()
    size = 1 + 258 * ((size - 1) // 258)
    packed = repeated_match(byte, size)
    packed += bytes(max(0, packed_size - len(packed)))
    encoded = name.encode()
    body = struct.pack('<BHHIIBIIBBHI', 0x74, 0x8000, 32 + len(encoded), len(packed), size, 2,
                       run_crc(byte, size), 0, 20, 0x33, len(encoded), 0x20) + encoded
    block = struct.pack('<H', zlib.crc32(body) & 0xFFFF) + body + packed
    with open(path, 'wb') as f:
        f.write(archive[:20] + block + archive[20:])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('build', metavar='BUILD', help='the build folder (data.dat, quill\'s members)')
    parser.add_argument('out', metavar='OUT', help='the folder the cases are written into')
    parser.add_argument('cases', metavar='CASE', nargs='*', help='the cases to write (default: all)')
    args = parser.parse_args()
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    build = os.path.abspath(args.build)
    for case in args.cases or list(SKELVANE_CASES) + list(QUILL_CASES) + list(QUILL_BOMBS):
        folder = os.path.join(args.out, case)
        if case in SKELVANE_CASES:
            skelvane_case(build, folder, SKELVANE_CASES[case])
            written = os.path.join(folder, 'data.dat')
        elif case in QUILL_CASES:
            quill_case(build, source, folder, *QUILL_CASES[case])
            written = os.path.join(folder, 'quill.dat')
        elif case in QUILL_BOMBS:
            quill_bomb(build, source, folder, *QUILL_BOMBS[case])
            written = os.path.join(folder, 'quill.dat')
        else:
            parser.error('CASE: %s is none of %s' % (case, ', '.join(list(SKELVANE_CASES) + list(QUILL_CASES) +
                                                                    list(QUILL_BOMBS))))
        print('%s: %d bytes' % (written, os.path.getsize(written)))


if __name__ == '__main__':
    main()
