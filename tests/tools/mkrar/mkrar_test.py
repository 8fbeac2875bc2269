#!/usr/bin/env python3
"""Archives written by tools/mkrar must extract byte for byte with unar."""

import math
import os
import random
import struct
import zlib
import subprocess
import sys
import unittest

SOURCE_DIR = os.environ.get('SOURCE_DIR',
                            os.path.join(os.path.dirname(__file__), '..', '..', '..'))
MKRAR = os.path.join(SOURCE_DIR, 'tools', 'mkrar', 'mkrar')
TMP = os.environ.get('TEST_TMPDIR') or __import__('tempfile').mkdtemp()


def words_text(seed, size):
    r = random.Random(seed)
    words = [''.join(r.choice('etaoinshrdlucmfw') for _ in range(r.randint(1, 9)))
             for _ in range(300)]
    out = []
    total = 0
    while total < size:
        w = r.choice(words) + r.choice(' \n, ')
        out.append(w)
        total += len(w)
    return ''.join(out).encode()[:size]


def mixed_binary(seed, size):
    """Runs, near repeats at all distances, noise: every symbol class."""
    r = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        kind = r.randrange(6)
        if kind == 0:
            out += bytes([r.randrange(256)]) * r.randint(1, 300)
        elif kind == 1 and out:
            dist = min(len(out), r.choice([1, 2, 3, 7, 200, 5000, 70000, 300000]))
            start = len(out) - dist
            for i in range(r.randint(2, 40)):
                out.append(out[start + i])
        elif kind == 2:
            out += bytes(r.randrange(256) for _ in range(r.randint(1, 50)))
        elif kind == 3 and len(out) > 8:
            # two-byte echoes close by
            out += out[-r.randint(2, 250):][:2] + bytes([r.randrange(256)])
        else:
            out += words_text(r.randrange(1 << 30), r.randint(10, 400))
    return bytes(out[:size])


def pcm(channels, width, frames, seed):
    """Interleaved little-endian PCM of a few tones with a little noise."""
    r = random.Random(seed)
    out = bytearray()
    for n in range(frames):
        for c in range(channels):
            v = (0.5 * math.sin(2 * math.pi * n * (220 + 110 * c) / 22050)
                 + 0.2 * math.sin(2 * math.pi * n * 1234 / 22050)
                 + 0.02 * (r.random() - 0.5))
            if width == 1:
                out.append(int(128 + 120 * v) & 0xFF)
            else:
                out += int(30000 * v).to_bytes(2, 'little', signed=True)
    return bytes(out)


class Case(unittest.TestCase):
    count = 0

    def path(self, name):
        return os.path.join(TMP, name)

    def write(self, name, data):
        with open(self.path(name), 'wb') as f:
            f.write(data)
        return self.path(name)

    def mkrar(self, *args, check=True):
        r = subprocess.run([MKRAR, '--stats'] + list(args),
                           capture_output=True, text=True)
        if check:
            self.assertEqual(r.returncode, 0, r.stderr)
        return r

    def stats(self, output):
        """Symbol class counts per member from --stats."""
        result = {}
        for line in output.splitlines():
            name, _, rest = line.partition(': ')
            fields = rest.split()
            result[name] = dict(f.split('=') for f in fields[1:])
            result[name] = {k: int(v) for k, v in result[name].items()}
            result[name]['kind'] = fields[0]
        return result

    def archive(self, members, *options):
        """Build an archive of (name, data, member options) and check every
        member through unar; returns the --stats counts."""
        Case.count += 1
        archive = self.path('t%d.rar' % Case.count)
        args = list(options) + [archive]
        for i, (name, data, opts) in enumerate(members):
            args += list(opts) + ['%s=%s' % (name, self.write('in%d' % i, data))]
        stats = self.stats(self.mkrar(*args).stderr)
        listing = subprocess.run(['lsar', archive], capture_output=True,
                                 text=True).stdout
        for name, data, _ in members:
            stored = name.replace('\\', '/')
            self.assertIn(stored, listing)
            out = subprocess.run(['unar', '-q', '-o', '-', archive, stored],
                                 capture_output=True)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertTrue(out.stdout == data,
                            '%s: %d bytes back of %d' % (name, len(out.stdout), len(data)))
        return stats

    def test_stored_members_and_names(self):
        self.archive([('plain.txt', b'hello, world\n', ['--method', 'store']),
                      ('pics\\a.jpg', bytes(range(256)) * 9, ['--method', 'store']),
                      ('Deep/Dir/B.bin', mixed_binary(1, 5000), ['--method', 'store'])])

    def test_every_symbol_class(self):
        stats = self.archive([('mixed', mixed_binary(2, 400000), [])])
        s = stats['mixed']
        for kind in ('literal', 'last', 'ring', 'short', 'long'):
            self.assertGreater(s[kind], 0, kind)
        self.assertGreater(s['tables'], 2)

    def test_table_switches_and_levels(self):
        data = words_text(3, 30000) + mixed_binary(4, 20000)
        for level in ('1', '3', '5'):
            for every in ('0', '1000', '7777'):
                stats = self.archive([('m', data, ['--level', level,
                                                   '--table-every', every])])
                expected = 1 if every == '0' else len(data) // int(every)
                self.assertGreaterEqual(stats['m']['tables'], expected)

    def test_small_and_degenerate_members(self):
        r = random.Random(5)
        cases = [b'x', b'ab', b'aaa', b'\0' * 70000, bytes(range(256)),
                 bytes(r.randrange(256) for _ in range(20000)),
                 b'abcabcabcabd' * 10]
        self.archive([('c%d' % i, d, []) for i, d in enumerate(cases)])
        self.archive([('a%d' % i, d, ['--method', 'audio:%d' % (i % 4 + 1)])
                      for i, d in enumerate(cases)])

    def test_audio_channels(self):
        members = []
        for channels in (1, 2, 3, 4):
            members.append(('pcm8_%d' % channels, pcm(channels, 1, 6000, channels),
                            ['--method', 'audio:%d' % channels]))
            members.append(('pcm16_%d' % channels, pcm(channels, 2, 6000, channels),
                            ['--method', 'audio:%d' % channels, '--table-every', '9000']))
        stats = self.archive(members)
        for name, data, _ in members:
            self.assertEqual(stats[name]['kind'], 'audio')
            self.assertEqual(stats[name]['audio'], len(data))
        self.assertGreater(stats['pcm16_4']['tables'], 1)

    def test_empty_members(self):
        self.archive([('empty', b'', []), ('e2', b'', ['--method', 'audio:2']),
                      ('full', b'data' * 100, [])])

    def test_solid_chains(self):
        text = words_text(6, 30000)
        members = [('one.txt', text, []),
                   ('two.txt', text[5000:] + b'tail', ['--table-every', '4000']),
                   ('sound', pcm(2, 2, 5000, 7), ['--method', 'audio:2']),
                   ('sound3', pcm(3, 1, 5000, 8), ['--method', 'audio:3']),
                   ('nothing', b'', ['--method', 'normal']),
                   ('kept', b'stored in the middle' * 50, ['--method', 'store']),
                   ('three.txt', text[:9000] + mixed_binary(9, 20000), []),
                   ('four', pcm(1, 1, 3000, 9), ['--method', 'audio:1'])]
        stats = self.archive(members, '--solid')
        # a later member reaches back into an earlier one
        self.assertLess(stats['two.txt']['literal'], 200)
        listing = subprocess.run(['lsar', '-L', self.path('t%d.rar' % Case.count)],
                                 capture_output=True, text=True).stdout
        self.assertIn('Solid', listing)
        self.assertAligned(stats)

    def assertAligned(self, stats):
        # every compressed member that another follows in the chain ends on a
        # byte boundary, whether or not a reader resets its bit position
        aligned = [s['aligned'] for s in stats.values() if 'aligned' in s]
        self.assertTrue(aligned)
        self.assertEqual(aligned, [1] * len(aligned))

    def test_solid_chains_of_small_members(self):
        makers = [lambda r, n: words_text(r.randrange(99), n),
                  lambda r, n: mixed_binary(r.randrange(99), n),
                  lambda r, n: bytes([r.randrange(3)]) * n,
                  lambda r, n: pcm(2, 2, n // 4 + 1, r.randrange(99))]
        for seed in range(12):
            r = random.Random(seed)
            members = []
            for i in range(r.randint(2, 5)):
                data = r.choice(makers)(r, r.choice([1, 2, 3, 5, 20, 100, 1000]))
                method = r.choice(['normal', 'audio:1', 'audio:2', 'audio:3', 'audio:4'])
                every = str(r.choice([0, 100, 700]))
                members.append(('m%d' % i, data, ['--method', method, '--table-every', every]))
            self.assertAligned(self.archive(members, '--solid'))

    def test_large_member(self):
        # Past the end of the 1 MiB window, which is the point: size, not kinds of data.
        data = words_text(10, 1 << 20) + mixed_binary(11, 1 << 17)
        self.archive([('large', data, [])])

    def test_header_layout(self):
        archive = self.path('layout.rar')
        self.mkrar('--solid', '--unpack-version', '29', archive,
                   '--method', 'store', 'A\\b.txt=' + self.write('lay1', b'abc'),
                   '--method', 'normal', 'c=' + self.write('lay2', b'defdefdef'))
        with open(archive, 'rb') as f:
            data = f.read()
        self.assertEqual(data[:7], b'Rar!\x1a\x07\x00')
        blocks = []
        p = 7
        while p < len(data):
            crc, kind, flags, size = struct.unpack_from('<HBHH', data, p)
            # a header's CRC: the low 16 bits of the CRC-32 from its third byte
            self.assertEqual(crc, zlib.crc32(data[p + 2:p + size]) & 0xFFFF)
            packed = struct.unpack_from('<I', data, p + 7)[0] if flags & 0x8000 else 0
            blocks.append((kind, flags, data[p:p + size]))
            p += size + packed
        self.assertEqual(p, len(data))
        self.assertEqual([(k, f & 0x8010) for k, f, _ in blocks],
                         [(0x73, 0), (0x74, 0x8000), (0x74, 0x8010)])
        self.assertEqual(blocks[0][1] & 0x08, 0x08)
        # compressed before stored in a solid archive; names keep their "\\"
        self.assertEqual(blocks[1][2][32:], b'c')
        self.assertEqual(blocks[2][2][32:], b'A\\b.txt')
        self.assertEqual([b[2][24] for b in blocks[1:]], [29, 29])
        self.assertEqual([b[2][25] for b in blocks[1:]], [0x33, 0x30])

    def test_comments_and_sub_blocks(self):
        # unar reads every member and the archive comment; each CRC covers what the format
        # has it cover: the archive header's fixed fields, a file header up to its name, all
        # of a sub-block that keeps its data in its header.
        text = words_text(12, 5000)
        self.archive([('a.txt', text, ['--file-comment', 'about a', '--unix-owner', 'alice:staff',
                                       '--mac-info', 'TEXT:ttxt']),
                      ('b.bin', mixed_binary(13, 3000), ['--file-comment', '', '--unix-owner', '',
                                                         '--mac-info', '']),
                      ('c.txt', text[:100], ['--method', 'store'])],
                     '--comment', 'the archive comment')
        archive = self.path('t%d.rar' % Case.count)
        listing = subprocess.run(['lsar', '-j', archive], capture_output=True, text=True).stdout
        self.assertIn('"XADComment": "the archive comment"', listing)
        with open(archive, 'rb') as f:
            data = f.read()
        crc, kind, flags, size = struct.unpack_from('<HBHH', data, 7)
        self.assertEqual((kind, flags & 0x02), (0x73, 0x02))
        self.assertEqual(crc, zlib.crc32(data[9:20]) & 0xFFFF)
        self.assertEqual(data[20 + 2], 0x75)
        self.assertNotEqual(crc, zlib.crc32(data[9:7 + size]) & 0xFFFF)
        blocks = []
        p = 7 + size
        while p < len(data):
            crc, kind, flags, size = struct.unpack_from('<HBHH', data, p)
            header = data[p:p + size]
            if kind == 0x74:
                covered = 32 + struct.unpack_from('<H', header, 26)[0]
                p += struct.unpack_from('<I', header, 7)[0]
                if flags & 0x08:
                    self.assertEqual(header[covered + 2], 0x75)
                blocks.append((kind, flags & 0x08, header[32:covered]))
            else:
                covered = size
                blocks.append((kind, struct.unpack_from('<H', header, 11)[0], header[14:]))
            self.assertEqual(crc, zlib.crc32(header[2:covered]) & 0xFFFF)
            p += size
        self.assertEqual(blocks, [(0x74, 0x08, b'a.txt'), (0x77, 0x101, b'\x05\x00\x05\x00alicestaff'),
                                  (0x77, 0x102, b'TEXTttxt'), (0x74, 0, b'b.bin'), (0x74, 0, b'c.txt')])

    def test_usage_errors(self):
        for args in (['--method', 'audio:5', 'x.rar', 'a=b'], ['x.rar', 'nameonly'],
                     ['--bogus', 'x.rar'], []):
            r = self.mkrar(*args, check=False)
            self.assertEqual(r.returncode, 2, args)
        r = self.mkrar(self.path('x.rar'), 'a=' + self.path('missing'), check=False)
        self.assertEqual(r.returncode, 1)
        r = subprocess.run([MKRAR, '--help'], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0)
        self.assertIn('NAME=PATH', r.stdout)


def main():
    # "--part K/N": every Nth test from the Kth in name order, so that the parts can run in
    # parallel, each well inside its time limit on a loaded machine.
    if len(sys.argv) == 3 and sys.argv[1] == '--part':
        part, parts = (int(n) for n in sys.argv[2].split('/'))
        names = unittest.TestLoader().getTestCaseNames(Case)
        suite = unittest.TestSuite(Case(n) for i, n in enumerate(names) if i % parts == part - 1)
        result = unittest.TextTestRunner(verbosity=2).run(suite)
        sys.exit(0 if result.wasSuccessful() and result.testsRun else 1)
    unittest.main(verbosity=2)


if __name__ == '__main__':
    main()
