"""The sample scene of the special objects, written by make_scenes.py:

OUT/scenes/objects.txt  one carrier of each kind ("@PARTICLE", "@SPHERICAL",
                        "@BOLASYNC", "@DISTORTBALL", "@SPIKETUBE", "@TRAUMA"),
                        a group of three "@METABALL" carriers, a mesh drawn
                        through the voxelizer, a mesh whose shader the show
                        deforms, and a camera for each ("PARTICLE" ...,
                        "METABALL", "VOXELS", "DEFORMED")
OUT/scenes/tunnel.txt   the tunnel alone, cameras INSIDE, DEEP and BACK on its axis
OUT/scenes/particle.txt, spherical.txt, bolasync.txt, distortball.txt,
spiketube.txt, metaball.txt, voxels.txt, deformed.txt
                        one object each in a painted sky, with two cameras on
                        tracks (a wide orbit under the object's name and
                        NAME + CLOSE, a low sweep the other way) (SINGLES)
OUT/textures/traumaheight.tga, bump_trauma.tga, trauma.tga
                        the tunnel's height map (32 x 64) and its two textures

The shaders they name are in data/shaders/objects.txt.
"""
import math
import os

from make_scenes import Mesh, axis_angle, camera_rotation, controller, floats, looking_track, quat_mul, xyzw


def marker(name, ident, position, material):
    """A carrier: one small triangle that lends its place and its shader."""
    m = Mesh(name, ident)
    for p in ((0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0)):
        m.add_vertex(p)
    m.add_face(0, 2, 1, material)
    m.position = position
    return m


def sphere(name, ident, radius, rings, columns, material, position, smoothing=0):
    m = Mesh(name, ident)
    for r in range(rings + 1):
        theta = math.pi * r / rings
        for c in range(columns):
            phi = 2 * math.pi * c / columns
            m.add_vertex((radius * math.sin(theta) * math.cos(phi), radius * math.cos(theta),
                          radius * math.sin(theta) * math.sin(phi)))
    for r in range(rings):
        for c in range(columns):
            a, b = r * columns + c, r * columns + (c + 1) % columns
            # outward: (c - a) x (b - a) away from the centre
            m.add_face(a, a + columns, b, material, smoothing)
            m.add_face(b, a + columns, b + columns, material, smoothing)
    m.position = position
    return m


# Carriers, their places (clear of the tube along x, but for the tunnel that
# also stands at the origin) and the camera that looks at each from 4 radii away.
OBJECTS = [
    ("@PARTICLE01", (0.0, 200.0, 300.0), 20.0),
    ("@SPHERICAL01", (300.0, 200.0, 0.0), 30.0),
    ("@BOLASYNC01", (-300.0, 200.0, 0.0), 24.0),
    # The ball's surface lies at about 0.35 x 30 from its middle.
    ("@DISTORTBALL01", (0.0, 200.0, -300.0), 14.0),
    ("@SPIKETUBE01", (0.0, 0.0, 0.0), 30.0),
    ("@TRAUMA01", (0.0, 0.0, 0.0), 25.0),
]
# Away from the tube that runs along x through the origin.
METABALLS = [(28.0, 50.0, 32.0), (36.0, 50.0, 32.0), (32.0, 56.0, 30.0)]


# Cameras that look at their object from above and aside (pitch, yaw):
# the voxels show their tops and sides as well as their fronts.
ANGLED = {"VOXELS": (0.6, 0.5)}


def camera(name, ident, target, distance):
    """A camera on the -z side of the target looking at it, level unless ANGLED."""
    pitch, yaw = ANGLED.get(name, (0.0, 0.0))
    position = (target[0] - distance * math.cos(pitch) * math.sin(yaw), target[1] + distance * math.sin(pitch),
                target[2] - distance * math.cos(pitch) * math.cos(yaw))
    return ('<CAMERA> <POSITION> %s </POSITION> <ROTATION> %s </ROTATION> <FOV> 60.0 </FOV> <NEAR> 1.0 </NEAR>'
            ' <FAR> 5000.0 </FAR> <NAME> "%s" </NAME> <ID> %d </ID> </CAMERA>'
            % (floats(position), floats(xyzw(camera_rotation(pitch, yaw))), name, ident))


# The show's scenes of one object each (every object of a scene is worked
# out in every frame, whichever camera looks at it): file, the carriers and
# meshes it keeps, its camera.
SINGLES = [("particle.txt", ["@PARTICLE01"], "PARTICLE"), ("spherical.txt", ["@SPHERICAL01"], "SPHERICAL"),
           ("bolasync.txt", ["@BOLASYNC01"], "BOLASYNC"), ("distortball.txt", ["@DISTORTBALL01"], "DISTORTBALL"),
           ("spiketube.txt", ["@SPIKETUBE01"], "SPIKETUBE"), ("metaball.txt", ["@METABALL"], "METABALL"),
           ("voxels.txt", ["VOXELBALL"], "VOXELS"), ("deformed.txt", ["DEFORMBALL"], "DEFORMED")]


# Each carrier's material (its shader in data/shaders/objects.txt).
MATERIALS = ["object_flat", "object_particle", "object_voxels", "object_deformed", "object_spherical",
             "object_bolasync", "object_distortball", "object_spiketube", "object_metaball", "object_backdrop"]
LOOKS = {"@PARTICLE": 2, "@SPHERICAL": 5, "@BOLASYNC": 6, "@DISTORTBALL": 7, "@SPIKETUBE": 8, "@METABALL": 9}


def torus(name, ident, major, minor, rings, sides, material, position):
    m = Mesh(name, ident)
    for i in range(rings):
        a = 2 * math.pi * i / rings
        for j in range(sides):
            b = 2 * math.pi * j / sides
            r = major + minor * math.cos(b)
            m.add_vertex((r * math.cos(a), minor * math.sin(b), r * math.sin(a)))
    for i in range(rings):
        for j in range(sides):
            a, b = i * sides + j, i * sides + (j + 1) % sides
            c, d = ((i + 1) % rings) * sides + j, ((i + 1) % rings) * sides + (j + 1) % sides
            # outward: (c - a) x (b - a) away from the ring's core
            m.add_face(a, c, b, material, 1)
            m.add_face(b, c, d, material, 1)
    m.position = position
    return m


def tumble(owner, position, seconds):
    """A track that turns a mesh about two axes in place, once in seconds."""
    samples = []
    frames = int(seconds * 30)
    for k in range(frames + 1):
        a = 2 * math.pi * k / frames
        q = quat_mul(axis_angle(a, (0, 1, 0)), axis_angle(0.6 + 0.5 * math.sin(a), (1, 0, 0)))
        samples += list(position) + [q[1], q[2], q[3], q[0]]
    return controller("POSROT", owner, samples)


def drift(owner, centre, phase, seconds=8.0):
    """A track that carries a metaball round the group's middle, in and out,
    so that the blobs part and merge."""
    samples = []
    frames = int(seconds * 30)
    for k in range(frames + 1):
        a = 2 * math.pi * k / frames + phase
        reach = 5.0 + 3.0 * math.sin(2 * a)
        position = (centre[0] + reach * math.cos(a), centre[1] + 2.5 * math.sin(3 * a), centre[2] + reach * math.sin(a))
        samples += list(position) + [0.0, 0.0, 0.0, 1.0]
    return controller("POSROT", owner, samples)


def sky(name, ident, target, radius, rings=12, columns=24, repeats=4):
    """A sphere round the target, painted inside: a moving camera sees it
    slide past. v runs down the picture within 0.6 rad of the horizon."""
    m = Mesh(name, ident)
    for r in range(rings + 1):
        theta = math.pi * r / rings
        v = min(0.98, max(0.02, 0.5 + (theta - math.pi / 2) / 1.2))
        for c in range(columns + 1):
            phi = 2 * math.pi * c / columns
            m.add_vertex((target[0] + radius * math.sin(theta) * math.cos(phi), target[1] + radius * math.cos(theta),
                          target[2] + radius * math.sin(theta) * math.sin(phi)))
            m.uvs.append((repeats * c / columns, v))
    for r in range(rings):
        for c in range(columns):
            a, b = r * (columns + 1) + c, r * (columns + 1) + c + 1
            m.add_face(a, b, a + columns + 1, 10, 0, (a, b, a + columns + 1))
            m.add_face(b, b + columns + 1, a + columns + 1, 10, 0, (b, b + columns + 1, a + columns + 1))
    return m


# The single scenes' camera paths (seconds a turn, reach and height as
# parts of the camera's distance, the swing of the distance and the height,
# and the half width of the arc in radians, or None for a full turn): the
# wide camera circles its object while it closes in and draws back; CLOSE
# sweeps low round the other way. The tube runs along x: seen from its end
# it would vanish, so its cameras swing on arcs in front of it.
PATHS = {"": (30.0, 1.0, 0.25, 0.3, 0.35, None), "CLOSE": (-20.0, 0.62, -0.12, 0.15, 0.25, None)}
ARCS = {"SPIKETUBE": {"": (12.0, 1.0, 0.1, 0.2, 0.3, 0.45), "CLOSE": (-10.0, 0.7, -0.1, 0.1, 0.2, 0.35)},
        # the balls swell and twist, the ring of blocks is wide: more room round
        # them; the distort ball also shrinks to a third at times: a steadier
        # distance, closer in
        "DISTORTBALL": {"": (30.0, 0.8, 0.25, 0.15, 0.35, None), "CLOSE": (-20.0, 0.75, -0.12, 0.12, 0.25, None)},
        "DEFORMED": {"": PATHS[""], "CLOSE": (-20.0, 0.8, -0.12, 0.15, 0.25, None)},
        "VOXELS": {"": (30.0, 0.85, 0.1, 0.2, 0.3, None), "CLOSE": (-20.0, 0.95, -0.25, 0.15, 0.2, None)}}


def path(owner, target, distance, pitch, turn, reach, rise, breathe, sway, arc):
    def at(a):
        yaw = math.copysign(a, turn) if arc is None else math.copysign(arc * math.sin(a), turn)
        d = distance * reach * (1.0 + breathe * math.sin(2 * a))
        lift = math.sin(pitch) + rise + sway * math.sin(3 * a)
        return (target[0] - d * math.sin(yaw), target[1] + d * lift, target[2] - d * math.cos(yaw))
    return looking_track(owner, int(abs(turn) * 30), at, target)


def objects(keep=None, only_camera=None):
    """The objects scene; with keep, only the carriers and meshes whose names
    begin with one of its words, the sky round only_camera's target and only
    that camera's two, on their paths."""
    def kept(name):
        return keep is None or any(name.startswith(k) for k in keep)

    parts = ["<SCENE> <SCENEINFO> <FRAMERATE> 30 </FRAMERATE> <AMBIENT> 0.2 0.2 0.2 </AMBIENT> </SCENEINFO>"]
    for ident, name in enumerate(MATERIALS, 1):
        parts.append('<MATERIAL> <NAME> "%s" </NAME> <DIFFUSETEXTUREID> -1 </DIFFUSETEXTUREID> <REFLECTIONTEXTUREID> -1'
                     ' </REFLECTIONTEXTUREID> <DIFFUSECOLOR> 1.0 1.0 1.0 </DIFFUSECOLOR> <ID> %d </ID> </MATERIAL>'
                     % (name, ident))
    ident = 1
    for name, place, _ in OBJECTS:
        if kept(name):
            parts.append(marker(name, ident, place, LOOKS.get(name[:-2], 1)).text())
        ident += 1
    tracks = []
    for k, place in enumerate(METABALLS):
        if kept("@METABALL"):
            parts.append(marker("@METABALL%02d" % (k + 1), ident, place, LOOKS["@METABALL"]).text())
            tracks.append(drift(ident, (32.0, 52.0, 31.0), 2 * math.pi * k / len(METABALLS)))
        ident += 1
    if kept("VOXELBALL"):
        # A ring that tumbles, so that its blocks are laid anew every frame.
        parts.append(torus("VOXELBALL", ident, 10.0, 4.5, 20, 10, 3, (0.0, 300.0, 0.0)).text())
        tracks.append(tumble(ident, (0.0, 300.0, 0.0), 12.0))
    ident += 1
    if kept("DEFORMBALL"):
        parts.append(sphere("DEFORMBALL", ident, 12.0, 16, 24, 4, (0.0, -300.0, 0.0), smoothing=1).text())
    ident += 1
    cameras = [(name[1:-2], place, 4 * radius) for name, place, radius in OBJECTS]
    cameras[4] = ("SPIKETUBE", (0.0, 0.0, 0.0), 120.0)
    cameras[5] = ("TRAUMA", (0.0, 0.0, 0.0), 70.0)
    cameras += [("METABALL", (32.0, 52.0, 31.0), 40.0), ("VOXELS", (0.0, 300.0, 0.0), 40.0),
                ("DEFORMED", (0.0, -300.0, 0.0), 60.0)]
    for k, (name, target, distance) in enumerate(cameras):
        if only_camera is None:
            parts.append(camera(name, 100 + k, target, distance))
        elif name == only_camera:
            # The sky (the whole scene keeps its black) and the two cameras on their paths.
            parts.append(sky("BACKDROP", ident, target, 4.0 * distance).text())
            pitch = ANGLED.get(name, (0.0, 0.0))[0]
            for j, (suffix, plan) in enumerate(ARCS.get(name, PATHS).items()):
                parts.append(camera(name + suffix, 100 + 20 * j + k, target, distance))
                tracks.append(path(100 + 20 * j + k, target, distance, pitch, *plan))
    parts += tracks
    parts.append("</SCENE>")
    return "\n".join(parts) + "\n"


def tunnel():
    """The tunnel alone, with cameras on its axis looking along it."""
    parts = ["<SCENE> <SCENEINFO> <FRAMERATE> 30 </FRAMERATE> <AMBIENT> 0.2 0.2 0.2 </AMBIENT> </SCENEINFO>",
             '<MATERIAL> <NAME> "object_flat" </NAME> <DIFFUSETEXTUREID> -1 </DIFFUSETEXTUREID> <REFLECTIONTEXTUREID> -1'
             ' </REFLECTIONTEXTUREID> <DIFFUSECOLOR> 1.0 1.0 1.0 </DIFFUSECOLOR> <ID> 1 </ID> </MATERIAL>',
             marker("@TRAUMA01", 1, (0.0, 0.0, 0.0), 1).text()]
    for k, (name, y, pitch) in enumerate((("INSIDE", -40.0, -1.5707), ("DEEP", 0.0, -1.5707), ("BACK", 40.0, 1.5707))):
        parts.append('<CAMERA> <POSITION> 0.0 %s 0.0 </POSITION> <ROTATION> %s </ROTATION> <FOV> 75.0 </FOV> <NEAR> 0.5 </NEAR>'
                     ' <FAR> 5000.0 </FAR> <NAME> "%s" </NAME> <ID> %d </ID> </CAMERA>'
                     % (floats((y,)), floats(xyzw(camera_rotation(pitch))), name, 100 + k))
    parts.append("</SCENE>")
    return "\n".join(parts) + "\n"


def write_objects(out, write_tga):
    with open(os.path.join(out, "scenes", "objects.txt"), "w") as f:
        f.write(objects())
    with open(os.path.join(out, "scenes", "tunnel.txt"), "w") as f:
        f.write(tunnel())
    for name, keep, camera_name in SINGLES:
        with open(os.path.join(out, "scenes", name), "w") as f:
            f.write(objects(keep, camera_name))
    # Heights in the blue byte: ridges along and across the tunnel.
    write_tga(os.path.join(out, "textures", "traumaheight.tga"), 32, 64,
              lambda x, y: (0, 0, int(127 + 127 * math.sin(x * 0.4) * math.cos(y * 0.3))))
    write_tga(os.path.join(out, "textures", "bump_trauma.tga"), 32, 32,
              lambda x, y: ((x * 8) % 256, (y * 8) % 256, 128))
    write_tga(os.path.join(out, "textures", "trauma.tga"), 32, 32,
              lambda x, y: (180, 90 + (x * 4) % 100, 60 + (y * 5) % 120))
