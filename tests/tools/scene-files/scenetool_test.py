#!/usr/bin/env python3
"""scenetool converts the generated sample room, lists it as the generator
built it, checks good and broken files, and converts the same text to the
same bytes every time."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ["SOURCE_DIR"]
BUILD = os.environ["BUILD_DIR"]
TOOL = os.path.join(BUILD, "tools", "scenetool")
GENERATOR = os.path.join(SOURCE, "tools", "scene-data", "make_scenes.py")


def run(*args):
    return subprocess.run([TOOL] + list(args), capture_output=True, text=True)


class SceneTool(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(dir=os.environ.get("TEST_TMPDIR"))
        subprocess.run([sys.executable, GENERATOR, cls.tmp], check=True)
        cls.text = os.path.join(cls.tmp, "scenes", "room.txt")
        cls.brx = os.path.join(cls.tmp, "room.brx")
        p = run("convert", cls.text, cls.brx)
        assert p.returncode == 0, p.stderr

    def test_dump_lists_meshes_elements_and_counts_in_file_order(self):
        p = run("dump", self.brx)
        self.assertEqual(p.returncode, 0, p.stderr)
        lines = p.stdout.splitlines()
        meshes = [l.split()[1] for l in lines if l.startswith("mesh ")]
        self.assertEqual(meshes, ["FLOOR", "WALLS", "CASTER", "LAMP", "TOTEM", "ARM", "FOREARM", "HAND", "*HELPER"])
        at = lines.index("mesh WALLS elements 3")
        # Three materials in ascending ID order: 4 (four sides, each with its
        # own texture corners: 16 vertices), 5, 6.
        self.assertEqual(lines[at + 1], "element 0 shader ROOM_PLASTER vertices 16 indices 24")
        self.assertEqual(lines[at + 2], "element 1 shader ROOM_PANEL vertices 4 indices 6")
        self.assertEqual(lines[at + 3], "element 2 shader ROOM_STONE vertices 4 indices 6")
        # A cube with a smoothing group per side: 24 vertices.
        self.assertIn("element 0 shader ROOM_CASTER vertices 24 indices 36", lines)
        # The 9 x 9 floor grid of 128 triangles shares its corners.
        self.assertIn("element 0 shader ROOM_FLOOR vertices 81 indices 384", lines)
        self.assertEqual(lines[-3:], ["cameras 2", "lights 9", "tracks 3"])

    def test_conversion_is_repeatable(self):
        again = os.path.join(self.tmp, "again.brx")
        self.assertEqual(run("convert", self.text, again).returncode, 0)
        with open(self.brx, "rb") as a, open(again, "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_check_passes_good_files_and_names_the_fault_in_broken_ones(self):
        self.assertEqual(run("check", self.brx).returncode, 0)
        with open(self.brx, "rb") as f:
            good = f.read()
        cases = {
            "truncated": (good[: len(good) // 2], "more than the"),
            "old version": (struct.pack("<I", 5) + good[4:], "version antigua"),
            "mesh count inflated": (good[:4] + struct.pack("<I", 1 << 30) + good[8:], "mesh count at byte 4"),
            "empty": (b"", "version at byte 0"),
        }
        for name, (data, words) in cases.items():
            path = os.path.join(self.tmp, name.replace(" ", "_") + ".brx")
            with open(path, "wb") as f:
                f.write(data)
            p = run("check", path)
            self.assertEqual(p.returncode, 1, name)
            self.assertIn(words, p.stderr, name)
            self.assertIn(path, p.stderr, name)

    def test_bad_text_and_usage(self):
        bad = os.path.join(self.tmp, "bad.txt")
        with open(bad, "w") as f:
            f.write("<SCENE> </SCENE>")
        p = run("convert", bad, os.path.join(self.tmp, "bad.brx"))
        self.assertEqual(p.returncode, 1)
        self.assertIn("Scene doesnt have a camera!!!", p.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "bad.brx")))
        self.assertEqual(run("frobnicate").returncode, 2)


if __name__ == "__main__":
    unittest.main()
