#!/usr/bin/env python3
"""Writes skelvane's sample scenes in the text scene format, with the
textures they use:

    make_scenes.py OUT

OUT/scenes/room.txt  a room: a parquet floor, walls of plaster, panelling and
                     stone, a copper caster with smoothing groups, a glowing
                     lamp, a lamp post with vertex colours, a tracked brass
                     arm with an untracked two-node chain, a
                     disabled "*" helper, nine lights, cameras MAIN and TOP
OUT/scenes/captions.txt a camera looking down on the x-z plane through a thin
                     depth range (so that texts drawn with it lie in front of
                     any scene) and one marker a caption (CAPTIONS), each
                     placed to centre its text
OUT/textures/checker.tga
OUT/scenes/objects.txt and its textures: the special objects (object_scenes.py)
OUT/scenes/stage.txt the show's stage: a floor, pillars that throw shadows from
                     two lights, a core whose shader the show deforms, a lamp
                     over it, and cameras on tracks: ORBIT (round the core),
                     LOW (an arc between two pillars), HIGH (turning above)
                     and CREDITS (round it from above, the top of the frame left free)
OUT/scenes/night.txt the same stage at night: slate, glass pillars, magenta and
                     teal lights, a closer, lower orbit
OUT/textures/*.tga   the painted textures (show_textures.py)

Floats are always written with a decimal point (the reader takes numbers
without one as integers). Faces run so that (c - a) x (b - a) points out.
"""
import math
import os
import struct
import sys


def f(v):
    return "%.6f" % v


def floats(vs):
    return " ".join(f(v) for v in vs)


def ints(vs):
    return " ".join(str(v) for v in vs)


def quat_mul(a, b):
    aw, ax, ay, az = a
    bw, bx, by, bz = b
    return (aw * bw - ax * bx - ay * by - az * bz,
            aw * bx + ax * bw + ay * bz - az * by,
            aw * by + ay * bw + az * bx - ax * bz,
            aw * bz + az * bw + ax * by - ay * bx)


def axis_angle(angle, axis):
    s = math.sin(angle / 2)
    return (math.cos(angle / 2), s * axis[0], s * axis[1], s * axis[2])


# The engine turns camera and light rotations by this before use.
QUARTER = axis_angle(1.570796, (1, 0, 0))
UNQUARTER = (QUARTER[0], -QUARTER[1], -QUARTER[2], -QUARTER[3])


def camera_rotation(pitch, yaw=0.0):
    """The file rotation of a camera pitched down by pitch and turned by yaw."""
    # pitched about the camera's own x axis, then turned about the world's y
    q = quat_mul(axis_angle(yaw, (0, 1, 0)), axis_angle(pitch, (1, 0, 0)))
    return quat_mul(q, UNQUARTER)


def xyzw(q):
    return (q[1], q[2], q[3], q[0])


class Mesh:
    def __init__(self, name, ident):
        self.name, self.id = name, ident
        self.vertices, self.uvs, self.colours = [], [], []
        self.faces, self.uv_faces, self.colour_faces = [], [], []
        self.smoothing, self.materials = [], []
        self.position, self.rotation, self.parent = (0.0, 0.0, 0.0), (0.0, 0.0, 0.0, 1.0), 0

    def add_vertex(self, p):
        self.vertices.append(p)
        return len(self.vertices) - 1

    def add_face(self, a, b, c, material, smoothing=0, uv=None, colour=None):
        self.faces.append((a, b, c))
        self.materials.append(material)
        self.smoothing.append(smoothing)
        if uv is not None:
            self.uv_faces.append(uv)
        if colour is not None:
            self.colour_faces.append(colour)

    def text(self):
        out = ['<MESH> <NAME> "%s" </NAME> <ID> %d </ID>' % (self.name, self.id), "<MAXMESH>"]
        out.append("<VERTICES> %s </VERTICES>" % floats(v for p in self.vertices for v in p))
        out.append("<UVVERTICES> %s </UVVERTICES>" % floats(v for p in self.uvs for v in p))
        out.append("<COLORVERTICES> %s </COLORVERTICES>" % floats(v for p in self.colours for v in p))
        out.append("<FACES> <VERTICESINDICES> %s </VERTICESINDICES>" % ints(i for t in self.faces for i in t))
        if self.uvs:
            out.append("<TVERTICESINDICES> %s </TVERTICESINDICES>" % ints(i for t in self.uv_faces for i in t))
        if self.colours:
            out.append("<CVERTICESINDICES> %s </CVERTICESINDICES>" % ints(i for t in self.colour_faces for i in t))
        if any(self.smoothing):
            out.append("<SMOOTHINGGROUP> %s </SMOOTHINGGROUP>" % ints(self.smoothing))
        out.append("<MATERIALINDICES> %s </MATERIALINDICES> </FACES> </MAXMESH>" % ints(self.materials))
        out.append("<POSITION> %s </POSITION> <ROTATION> %s </ROTATION>" % (floats(self.position), floats(self.rotation)))
        out.append("<PIVOTPOSITION> 0.0 0.0 0.0 </PIVOTPOSITION> <PIVOTROTATION> 0.0 0.0 0.0 1.0 </PIVOTROTATION>")
        if self.parent:
            out.append("<PARENTID> %d </PARENTID>" % self.parent)
        out.append("</MESH>")
        return "\n".join(out)


def box(mesh, half, material, smoothing_per_side=False, inward=False, repeat=None):
    """A box of half extents half; with repeat (u, v), each side carries its
    own texture coordinates, v running down from its top edge (the top and
    bottom sides take only the upper half of the picture)."""
    hx, hy, hz = half
    corners = [(-hx, -hy, -hz), (hx, -hy, -hz), (hx, hy, -hz), (-hx, hy, -hz),
               (-hx, -hy, hz), (hx, -hy, hz), (hx, hy, hz), (-hx, hy, hz)]
    base = len(mesh.vertices)
    for c in corners:
        mesh.add_vertex(c)
    sides = [(0, 1, 2, 3), (5, 4, 7, 6), (4, 0, 3, 7), (1, 5, 6, 2), (3, 2, 6, 7), (4, 5, 1, 0)]
    for s, (a, b, c, d) in enumerate(sides):
        m = material[s] if isinstance(material, list) else material
        group = s + 1 if smoothing_per_side else 0
        uv_of = {}
        if repeat:
            u, v = repeat
            bottom = v if s < 4 else 0.5
            first = len(mesh.uvs)
            mesh.uvs += [(0.0, bottom), (u, bottom), (u, 0.0), (0.0, 0.0)]
            uv_of = {a: first, b: first + 1, c: first + 2, d: first + 3}
        tris = [(a, b, c), (a, c, d)]
        for t in tris:
            if inward:
                t = (t[0], t[2], t[1])
            uv = tuple(uv_of[k] for k in t) if repeat else None
            mesh.add_face(base + t[0], base + t[1], base + t[2], m, group, uv)


def floor(ident):
    m = Mesh("FLOOR", ident)
    n, size = 8, 10.0
    for j in range(n + 1):
        for i in range(n + 1):
            x, z = -size + 2 * size * i / n, -size + 2 * size * j / n
            m.add_vertex((x, 0.0, z))
            m.uvs.append((i / 2.0, j / 2.0))
    for j in range(n):
        for i in range(n):
            a = j * (n + 1) + i
            b, c, d = a + 1, a + n + 2, a + n + 1
            # Up-facing: (c - a) x (b - a) along +y.
            m.add_face(a, c, d, 1, 0, (a, c, d))
            m.add_face(a, b, c, 1, 0, (a, b, c))
    return m


def octahedron(name, ident, radius, material):
    m = Mesh(name, ident)
    pts = [(radius, 0, 0), (-radius, 0, 0), (0, radius, 0), (0, -radius, 0), (0, 0, radius), (0, 0, -radius)]
    for p in pts:
        m.add_vertex(p)
    for a in (0, 1):
        for b in (2, 3):
            for c in (4, 5):
                tri = (a, b, c)
                pa, pb, pc = pts[a], pts[b], pts[c]
                u = [pc[k] - pa[k] for k in range(3)]
                v = [pb[k] - pa[k] for k in range(3)]
                n = (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
                centre = [pa[k] + pb[k] + pc[k] for k in range(3)]
                if sum(n[k] * centre[k] for k in range(3)) < 0:
                    tri = (a, c, b)
                m.add_face(tri[0], tri[1], tri[2], material)
    return m


def controller(kind, owner, samples):
    return ('<CONTROLLER> <TYPE> "%s" </TYPE> <OWNERID> %d </OWNERID> <DATA> <SAMPLES> %s </SAMPLES> </DATA> </CONTROLLER>'
            % (kind, owner, floats(samples)))


def looking_track(owner, frames, path, target):
    """A POSROT track of frames + 1 samples along path(a), a from 0 to 2 pi, always facing target."""
    samples = []
    for k in range(frames + 1):
        position = path(2 * math.pi * k / frames)
        samples += list(position) + list(xyzw(look_rotation(position, target)))
    return controller("POSROT", owner, samples)


def material_tags(materials):
    """MATERIAL tags of (name, id, diffuse texture, reflection texture, colour or None)."""
    tags = []
    for name, ident, diffuse, reflection, colour in materials:
        s = '<MATERIAL> <NAME> "%s" </NAME> <DIFFUSETEXTUREID> %d </DIFFUSETEXTUREID> <REFLECTIONTEXTUREID> %d </REFLECTIONTEXTUREID>' % (
            name, diffuse, reflection)
        if colour:
            s += " <DIFFUSECOLOR> %s </DIFFUSECOLOR>" % floats(colour)
        tags.append(s + " <ID> %d </ID> </MATERIAL>" % ident)
    return tags


def room():
    # Every light carries the scene's ambient and the device adds them up:
    # eight lights of 0.015 give 0.12.
    parts = ["<SCENE>", "<SCENEINFO> <FRAMERATE> 30 </FRAMERATE> <AMBIENT> 0.015 0.015 0.015 </AMBIENT> </SCENEINFO>",
             '<TEXTURE> <FILE> "maps/wood.tga" </FILE> <ID> 1 </ID> </TEXTURE>']
    # A parquet floor, plaster walls with a wainscot, one wall of panelling
    # and one of stone, a copper block, a lamp post and a brass arm.
    materials = [("ROOM_FLOOR", 1, 1, -1, None), ("ROOM_CASTER", 2, -1, -1, (0.9, 0.5, 0.2)),
                 ("ROOM_LAMP", 3, -1, -1, (1.0, 1.0, 0.8)), ("ROOM_PLASTER", 4, -1, -1, (0.85, 0.75, 0.65)),
                 ("ROOM_PANEL", 5, -1, -1, (0.6, 0.4, 0.25)), ("ROOM_STONE", 6, -1, -1, (0.7, 0.68, 0.62)),
                 ("ROOM_LAMP", 7, -1, -1, (1.0, 0.8, 0.5))]
    parts += material_tags(materials)
    meshes = [floor(10)]
    walls = Mesh("WALLS", 11)
    box(walls, (10.0, 6.0, 10.0), [4, 4, 5, 6, 4, 4], inward=True, repeat=(2.0, 1.0))
    # Its bottom just under the floor, so that the two never fight for depth.
    walls.position = (0.0, 5.95, 0.0)
    meshes.append(walls)
    caster = Mesh("CASTER", 12)
    box(caster, (1.0, 1.0, 1.0), 2, smoothing_per_side=True)
    caster.position = (0.0, 2.0, 0.0)
    meshes.append(caster)
    lamp = octahedron("LAMP", 13, 0.8, 3)
    lamp.position = (-4.0, 4.0, 3.0)
    meshes.append(lamp)
    totem = Mesh("TOTEM", 14)
    box(totem, (0.5, 1.5, 0.5), 7)
    totem.colours = [(1.0, 0.7, 0.3), (0.9, 0.45, 0.2), (0.3, 0.6, 0.7), (1.0, 0.85, 0.6)]
    totem.colour_faces = [(i % 4, (i + 1) % 4, (i + 2) % 4) for i in range(len(totem.faces))]
    totem.position = (5.0, 1.5, 4.0)
    meshes.append(totem)
    arm = octahedron("ARM", 15, 0.6, 4)
    arm.position = (-5.0, 1.0, -4.0)
    meshes.append(arm)
    forearm = octahedron("FOREARM", 16, 0.4, 5)
    forearm.position, forearm.parent = (2.0, 0.0, 0.0), 15
    meshes.append(forearm)
    hand = octahedron("HAND", 17, 0.25, 6)
    hand.position, hand.parent = (0.0, 1.0, 0.0), 16
    meshes.append(hand)
    helper = octahedron("*HELPER", 18, 0.5, 4)
    helper.position = (0.0, 5.0, 0.0)
    meshes.append(helper)
    parts += [m.text() for m in meshes]
    pitch = math.atan2(8.0, 14.0)
    parts.append('<CAMERA> <POSITION> 0.0 8.0 -14.0 </POSITION> <ROTATION> %s </ROTATION> <FOV> 70.0 </FOV> <NEAR> 1.0 </NEAR>'
                 ' <FAR> 1000.0 </FAR> <NAME> "MAIN" </NAME> <ID> 20 </ID> </CAMERA>' % floats(xyzw(camera_rotation(pitch))))
    parts.append('<CAMERA> <POSITION> 0.0 18.0 -0.5 </POSITION> <ROTATION> %s </ROTATION> <FOV> 80.0 </FOV> <NEAR> 1.0 </NEAR>'
                 ' <FAR> 1000.0 </FAR> <NAME> "TOP" </NAME> <ID> 21 </ID> </CAMERA>' % floats(xyzw(camera_rotation(1.5))))
    # Dim enough that the shadow passes, which add every light on its own, stay below white.
    colours = [(0.8, 0.68, 0.5), (0.12, 0.12, 0.22), (0.3, 0.14, 0.08), (0.1, 0.16, 0.12),
               (0.24, 0.18, 0.08), (0.06, 0.16, 0.2), (0.16, 0.08, 0.16), (0.1, 0.1, 0.1)]
    for i, c in enumerate(colours):
        a = 2 * math.pi * i / 8
        position = (0.0, 9.0, 0.0) if i == 0 else (7 * math.cos(a), 5.0, 7 * math.sin(a))
        parts.append('<LIGHT> <POSITION> %s </POSITION> <COLOR> %s </COLOR> <TYPE> "OMNI" </TYPE> <MULTIPLIER> 1.0 </MULTIPLIER>'
                     ' <ID> %d </ID> </LIGHT>' % (floats(position), floats(c), 30 + i))
    parts.append('<LIGHT> <POSITION> 0.0 10.0 0.0 </POSITION> <COLOR> 0.1 0.1 0.15 </COLOR> <TYPE> "DIRECTIONAL" </TYPE>'
                 ' <ROTATION> 0.0 0.0 0.0 1.0 </ROTATION> <ID> 38 </ID> </LIGHT>')
    # The caster bobs and turns; the arm swings its chain; MAIN breathes its field of view.
    samples = []
    for k in range(61):
        a = 2 * math.pi * k / 60
        q = axis_angle(a, (0, 1, 0))
        samples += [0.0, 2.0 + 0.5 * math.sin(a), 0.0, q[1], q[2], q[3], q[0]]
    parts.append(controller("POSROT", 12, samples))
    samples = []
    for k in range(61):
        a = 2 * math.pi * k / 60
        q = axis_angle(a, (0, 0, 1))
        samples += [-5.0, 1.0, -4.0, q[1], q[2], q[3], q[0]]
    parts.append(controller("POSROT", 15, samples))
    parts.append(controller("FLOAT", 20, [70.0 + 5.0 * math.sin(2 * math.pi * k / 90) for k in range(90)]))
    parts.append("</SCENE>")
    return "\n".join(parts) + "\n"


def look_rotation(position, target):
    """The file rotation of a camera at position looking at target."""
    d = [target[k] - position[k] for k in range(3)]
    yaw = math.atan2(d[0], d[2])
    pitch = math.atan2(-d[1], math.hypot(d[0], d[2]))
    return camera_rotation(pitch, yaw)


# The stage's two looks: (floor shader and picture, pillar shaders, the
# lights' colours, the orbit's radius, height and swing). The orbit passes
# behind every pillar, so it looks at the core over their tops there.
STAGES = {
    "day": ("STAGE_FLOOR", "tiles", "STAGE_PILLAR", "SCENE_VERTEX", ((0.8, 0.62, 0.45), (0.2, 0.3, 0.6)),
            (13.0, 8.5, 1.0)),
    "night": ("STAGE_SLATE", "slate", "STAGE_PILLAR", "STAGE_GLASS", ((0.75, 0.25, 0.55), (0.15, 0.55, 0.6)),
              (10.0, 7.0, 1.0)),
}


def stage(look="day"):
    """Pillars in a ring round a core, lit by two lights (few, so that the
    shadow passes, which add each light's share, stay in range)."""
    floor_shader, floor_picture, pillar_shader, second_pillar, lights, (reach, height, swing) = STAGES[look]
    parts = ["<SCENE>", "<SCENEINFO> <FRAMERATE> 30 </FRAMERATE> <AMBIENT> 0.06 0.06 0.08 </AMBIENT> </SCENEINFO>",
             '<TEXTURE> <FILE> "maps/%s.tga" </FILE> <ID> 1 </ID> </TEXTURE>' % floor_picture]
    materials = [(floor_shader, 1, 1, -1, None), (pillar_shader, 2, -1, -1, (0.9, 0.5, 0.2)),
                 ("STAGE_LAMP", 3, -1, -1, (1.0, 1.0, 0.8)), ("ENVIROMENT", 4, -1, -1, (0.3, 0.8, 1.0)),
                 (second_pillar, 5, -1, -1, (1.0, 1.0, 1.0))]
    parts += material_tags(materials)
    meshes = [floor(10)]
    for k in range(6):
        a = 2 * math.pi * k / 6
        pillar = Mesh("PILLAR%d" % k, 11 + k)
        box(pillar, (0.6, 2.0, 0.6), 2 if k % 2 == 0 else 5, smoothing_per_side=True, repeat=(0.5, 1.5))
        pillar.position = (6.0 * math.cos(a), 2.0, 6.0 * math.sin(a))
        if k % 2:
            pillar.colours = [(1.0, 0.35, 0.7), (0.3, 0.8, 0.9), (0.6, 0.35, 1.0), (1.0, 0.7, 0.4)]
            pillar.colour_faces = [(i % 4, (i + 1) % 4, (i + 2) % 4) for i in range(len(pillar.faces))]
        meshes.append(pillar)
    core = Mesh("CORE", 20)
    rings, columns, radius = 12, 18, 1.6
    for r in range(rings + 1):
        theta = math.pi * r / rings
        for c in range(columns):
            phi = 2 * math.pi * c / columns
            core.add_vertex((radius * math.sin(theta) * math.cos(phi), radius * math.cos(theta),
                             radius * math.sin(theta) * math.sin(phi)))
    for r in range(rings):
        for c in range(columns):
            a, b = r * columns + c, r * columns + (c + 1) % columns
            # outward: (c - a) x (b - a) away from the centre
            core.add_face(a, a + columns, b, 4, 1)
            core.add_face(b, a + columns, b + columns, 4, 1)
    core.position = (0.0, 2.5, 0.0)
    meshes.append(core)
    lamp = octahedron("LAMP", 21, 0.7, 3)
    lamp.position = (0.0, 6.0, 0.0)
    meshes.append(lamp)
    parts += [m.text() for m in meshes]
    target = (0.0, 2.0, 0.0)
    for ident, name, position, fov in ((40, "ORBIT", (0.0, 5.0, -13.0), 65.0), (41, "LOW", (8.7, 1.2, -5.0), 75.0),
                                       (42, "HIGH", (0.0, 16.0, -4.0), 70.0), (43, "CREDITS", (0.0, 3.5, -16.0), 60.0)):
        parts.append('<CAMERA> <POSITION> %s </POSITION> <ROTATION> %s </ROTATION> <FOV> %s </FOV> <NEAR> 0.5 </NEAR>'
                     ' <FAR> 1000.0 </FAR> <NAME> "%s" </NAME> <ID> %d </ID> </CAMERA>'
                     % (floats(position), floats(xyzw(look_rotation(position, target))), f(fov), name, ident))
    for ident, position, colour in ((50, (-4.0, 9.0, -3.0), lights[0]), (51, (5.0, 6.0, 4.0), lights[1])):
        parts.append('<LIGHT> <POSITION> %s </POSITION> <COLOR> %s </COLOR> <TYPE> "OMNI" </TYPE>'
                     ' <MULTIPLIER> 1.0 </MULTIPLIER> <ID> %d </ID> </LIGHT>' % (floats(position), floats(colour), ident))
    # ORBIT circles the core once in 24 s, rising and falling; the core spins.
    # It is lowest in the gaps between two pillars (a = 120 and 300 degrees)
    # and highest behind the pillars at 30 and 210 degrees.
    parts.append(looking_track(40, 720, lambda a: (reach * math.sin(a),
                                                   height + swing * math.sin(2 * a + math.radians(30.0)),
                                                   -reach * math.cos(a)), target))
    # LOW sways at pillar height along an arc in the gap between two
    # pillars, once in 16 s, so that none of them stands between it and the
    # core, and every jump of the scene's time shows as a jump of the view.
    def low(t):
        a = math.radians(-30.0 + 13.0 * math.sin(t))
        return (10.0 * math.cos(a), 1.2, 10.0 * math.sin(a))
    parts.append(looking_track(41, 480, low, target))
    # HIGH turns above the floor, once in 20 s.
    parts.append(looking_track(42, 600, lambda a: (4.0 * math.sin(a), 16.0 + 1.5 * math.sin(2 * a), -4.0 * math.cos(a)),
                               target))
    # CREDITS: circles the core once in 24 s from above the pillars' tops,
    # so that none of them hides it, looking over it: the core sits low in
    # the frame and words above stand on the sky.
    parts.append(looking_track(43, 720, lambda a: (15.0 * math.sin(a), 9.5 + 0.8 * math.sin(3 * a), -15.0 * math.cos(a)),
                               (0.0, 6.6, 0.0)))
    samples = []
    for k in range(121):
        a = 2 * math.pi * k / 120
        q = quat_mul(axis_angle(a, (0, 1, 0)), axis_angle(0.4, (1, 0, 0)))
        samples += [0.0, 2.5 + 0.4 * math.sin(a), 0.0, q[1], q[2], q[3], q[0]]
    parts.append(controller("POSROT", 20, samples))
    parts.append("</SCENE>")
    return "\n".join(parts) + "\n"


# Each caption's marker: (name, longest line in characters, lines, scale,
# where its middle stands on the screen in world units, x and z). A glyph is
# 5 units wide (advance 5.5) and 7 tall; a line is 10.5 units.
CAPTIONS = [("TITLE", 8, 2, 1.6, 0.0, 8.0), ("STAGE", 11, 2, 1.0, 0.0, -30.0),
            ("MELT", 13, 2, 1.0, 0.0, -30.0), ("TUNNEL", 10, 2, 1.0, 0.0, 30.0),
            ("END", 19, 4, 0.9, 0.0, 22.0)]


def captions():
    parts = ["<SCENE> <SCENEINFO> <FRAMERATE> 30 </FRAMERATE> <AMBIENT> 1.0 1.0 1.0 </AMBIENT> </SCENEINFO>",
             '<MATERIAL> <NAME> "GLYPH" </NAME> <DIFFUSETEXTUREID> -1 </DIFFUSETEXTUREID> <REFLECTIONTEXTUREID> -1'
             ' </REFLECTIONTEXTUREID> <DIFFUSECOLOR> 1.0 1.0 1.0 </DIFFUSECOLOR> <ID> 1 </ID> </MATERIAL>']
    for ident, (name, chars, lines, scale, x, z) in enumerate(CAPTIONS, 1):
        m = Mesh(name, ident)
        for p in ((0.0, 0.0, 0.0), (0.1, 0.0, 0.0), (0.0, 0.0, 0.1)):
            m.add_vertex(p)
        m.add_face(0, 2, 1, 1)
        width = chars * 5.5 * scale - 0.5 * scale
        # the pen's first line stands on z0, the lines go down (-z)
        z0 = z - (7.0 * scale - (lines - 1) * 10.5 * scale) / 2
        m.position = (x - width / 2, 0.0, z0)
        # x along the line, z down the page
        m.rotation = (1.0, 0.0, 0.0, 0.0)
        parts.append(m.text())
    parts.append('<CAMERA> <POSITION> 0.0 100.0 0.0 </POSITION> <ROTATION> 0.0 0.0 0.0 1.0 </ROTATION> <FOV> 60.0 </FOV>'
                 ' <NEAR> 95.0 </NEAR> <FAR> 105.0 </FAR> <NAME> "MAIN" </NAME> <ID> 100 </ID> </CAMERA>')
    parts.append("</SCENE>")
    return "\n".join(parts) + "\n"


def write_tga(path, width, height, pixel):
    with open(path, "wb") as out:
        out.write(struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 32, 0x28))
        for y in range(height):
            for x in range(width):
                r, g, b = pixel(x, y)
                out.write(bytes((b, g, r, 255)))


def main(argv):
    if argv in (["--help"], ["-h"]):
        sys.stdout.write(__doc__)
        return 0
    if len(argv) != 1 or argv[0].startswith("-"):
        problem = ("OUT is missing" if not argv else "unexpected argument %s" % argv[1] if len(argv) > 1
                   else "no option %s" % argv[0])
        sys.stderr.write("make_scenes.py: %s\nusage: make_scenes.py OUT\n" % problem)
        return 2
    out = argv[0]
    try:
        os.makedirs(os.path.join(out, "scenes"), exist_ok=True)
        os.makedirs(os.path.join(out, "textures"), exist_ok=True)
    except OSError as e:
        sys.stderr.write("make_scenes.py: cannot make folders in %s: %s\n" % (out, e.strerror))
        return 1
    with open(os.path.join(out, "scenes", "room.txt"), "w") as f:
        f.write(room())
    with open(os.path.join(out, "scenes", "stage.txt"), "w") as f:
        f.write(stage())
    with open(os.path.join(out, "scenes", "night.txt"), "w") as f:
        f.write(stage("night"))
    with open(os.path.join(out, "scenes", "captions.txt"), "w") as f:
        f.write(captions())
    import object_scenes
    import show_textures
    object_scenes.write_objects(out, write_tga)
    show_textures.write_textures(out, write_tga)
    write_tga(os.path.join(out, "textures", "checker.tga"), 64, 64,
              lambda x, y: (200, 200, 200) if ((x // 8) + (y // 8)) % 2 else (90, 90, 110))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
