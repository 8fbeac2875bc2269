#!/usr/bin/env python3
"""The sample scenes as make_scenes.py writes them, read back from their
text: every POSROT track closes its loop (the engine runs a track from its
first sample to its last and starts again at the first), and the stages'
cameras keep their eyes above the floor and see the core past the pillars
over the whole of their tracks."""
import math
import os
import re
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ["SOURCE_DIR"]
GENERATOR = os.path.join(SOURCE, "tools", "scene-data", "make_scenes.py")


def numbers(body, tag):
    found = re.search(r"<%s>(.*?)</%s>" % (tag, tag), body, re.S)
    return [float(v) for v in found.group(1).split()] if found else []


def name_of(body):
    return re.search(r'<NAME>\s*"([^"]*)"', body).group(1)


def ident_of(body):
    # the element's own ID, not a material's or a texture's
    return int(re.findall(r"<ID>\s*(-?\d+)\s*</ID>", body)[-1])


class Scene:
    def __init__(self, path):
        with open(path) as f:
            text = f.read()
        self.meshes = {}
        for body in re.findall(r"<MESH>.*?</MESH>", text, re.S):
            v = numbers(body, "VERTICES")
            self.meshes[name_of(body)] = {"id": ident_of(body), "vertices": [v[i:i + 3] for i in range(0, len(v), 3)],
                                          "position": numbers(body, "POSITION"), "rotation": numbers(body, "ROTATION")}
        self.cameras = {}
        for body in re.findall(r"<CAMERA>.*?</CAMERA>", text, re.S):
            self.cameras[name_of(body)] = {"id": ident_of(body), "near": numbers(body, "NEAR")[0]}
        self.tracks = {}
        for body in re.findall(r"<CONTROLLER>.*?</CONTROLLER>", text, re.S):
            if re.search(r'<TYPE>\s*"POSROT"', body):
                s = numbers(body, "SAMPLES")
                owner = int(re.search(r"<OWNERID>\s*(-?\d+)", body).group(1))
                self.tracks[owner] = [s[i:i + 7] for i in range(0, len(s), 7)]
        rate = re.search(r"<FRAMERATE>\s*([\d.]+)", text)
        self.rate = float(rate.group(1)) if rate else 30.0

    def box(self, name):
        """A mesh's bounds in the world (its rotation must be none)."""
        m = self.meshes[name]
        assert m["rotation"] == [0.0, 0.0, 0.0, 1.0], name
        lo = [min(v[k] for v in m["vertices"]) + m["position"][k] for k in range(3)]
        hi = [max(v[k] for v in m["vertices"]) + m["position"][k] for k in range(3)]
        return lo, hi


def crosses(p, q, box):
    """Whether the segment from p to q meets the box (lo, hi)."""
    lo, hi = box
    t0, t1 = 0.0, 1.0
    for k in range(3):
        d = q[k] - p[k]
        if d == 0.0:
            if not lo[k] <= p[k] <= hi[k]:
                return False
            continue
        a, b = sorted(((lo[k] - p[k]) / d, (hi[k] - p[k]) / d))
        t0, t1 = max(t0, a), min(t1, b)
        if t0 > t1:
            return False
    return True


class SampleScenes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(dir=os.environ.get("TEST_TMPDIR"))
        subprocess.run([sys.executable, GENERATOR, cls.tmp], check=True)
        folder = os.path.join(cls.tmp, "scenes")
        cls.scenes = {name: Scene(os.path.join(folder, name)) for name in sorted(os.listdir(folder))}

    def test_every_track_closes_its_loop(self):
        cameras = 0
        for name, scene in self.scenes.items():
            owners = {c["id"] for c in scene.cameras.values()}
            for owner, samples in scene.tracks.items():
                first, last = samples[0], samples[-1]
                where = "%s track of %d" % (name, owner)
                for k in range(3):
                    self.assertAlmostEqual(first[k], last[k], delta=1e-4, msg=where)
                # q and -q turn alike
                dot = sum(a * b for a, b in zip(first[3:], last[3:]))
                self.assertGreater(abs(dot), 1 - 1e-5, where)
                # the seam is one step like the others, not a pause
                step = math.dist(samples[-2][:3], last[:3])
                self.assertLess(step, 2 * max(math.dist(a[:3], b[:3]) for a, b in zip(samples, samples[1:-1])) + 1e-6,
                                where)
                cameras += owner in owners
        self.assertGreaterEqual(cameras, 24)  # the stages' 8 and two each of the 8 single scenes

    def stage_cases(self):
        for name in ("stage.txt", "night.txt"):
            for camera in ("ORBIT", "LOW", "HIGH", "CREDITS"):
                yield name, camera, self.scenes[name]

    def test_stage_cameras_stay_above_the_floor(self):
        for name, camera, scene in self.stage_cases():
            floor = scene.box("FLOOR")[1][1]  # its top
            near = scene.cameras[camera]["near"]
            low = min(s[1] for s in scene.tracks[scene.cameras[camera]["id"]])
            # the near plane never reaches down to the floor
            self.assertGreater(low - floor, 2 * near, "%s %s: eye at %.2f over the floor at %.2f" % (
                name, camera, low, floor))

    def test_no_pillar_hides_the_core(self):
        for name, camera, scene in self.stage_cases():
            pillars = [scene.box(m) for m in scene.meshes if m.startswith("PILLAR")]
            self.assertEqual(len(pillars), 6)
            eye_track = scene.tracks[scene.cameras[camera]["id"]]
            core_track = scene.tracks[scene.meshes["CORE"]["id"]]
            radius = max(math.hypot(*v) for v in scene.meshes["CORE"]["vertices"])
            hidden = []
            # both tracks run on the scene's animation time; sample k of the
            # camera falls at k / rate, where the core's loop has wrapped.
            # Its middle and the point half its radius below must show.
            for k, eye in enumerate(eye_track[:-1]):
                x, y, z = core_track[k % (len(core_track) - 1)][:3]
                for point in ((x, y, z), (x, y - radius / 2, z)):
                    if any(crosses(eye[:3], point, box) for box in pillars):
                        hidden.append(round(k / scene.rate, 2))
            self.assertEqual(hidden, [], "%s %s: a pillar before the core at these seconds" % (name, camera))


if __name__ == "__main__":
    unittest.main()
