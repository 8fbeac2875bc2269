#!/usr/bin/env python3
"""Writes small data files that unpack to far more than their purpose allows, beside a copy
of the normal ones, to measure what each costs the programs beyond their normal start:

  OUT/normal/data.dat    skelvane's data as built
  OUT/music/data.dat     data/music/intro.mp3 is 900 MiB of zeros
  OUT/scene/data.dat     data/scenesbin/stage.brx is 900 MiB of zeros
  OUT/texture/data.dat   data/textures/stone.tga is followed by 900 MiB of zeros
  OUT/text/data.dat      data/texts/text.txt is 16 MiB of "1 "
  OUT/shader/data.dat    data/shaders/show.txt is 16 MiB of "<A> "
  OUT/quill6/quill.dat   0.jpg to 5.jpg are black 4096 x 4096 RGBA PNGs
  OUT/quill/quill.dat    all 36 stored pictures are black 4096 x 4096 RGBA PNGs
  OUT/quilljpeg/quill.dat  all 36 are black 4096 x 4096 grey JPEGs

Measure with, from BUILD:
  /usr/bin/time -v tools/skelvane-render --data OUT/CASE --times 0.5 --out DIR
  cd OUT/CASE && /usr/bin/time -v BUILD/tools/quill-probe show 2 restore
"""
import argparse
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
}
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
            if kind == 'text':
                out.writestr(name, value, compress_type=zipfile.ZIP_DEFLATED)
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
