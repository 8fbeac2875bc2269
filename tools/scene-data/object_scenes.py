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
                        one object each with its camera and a painted
                        backdrop behind it (SINGLES)
OUT/textures/traumaheight.tga, bump_trauma.tga, trauma.tga
                        the tunnel's height map (32 x 64) and its two textures

The shaders they name are in data/shaders/objects.txt.
"""
import math
import os

from make_scenes import Mesh, axis_angle, camera_rotation, controller, floats, quat_mul, xyzw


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
    ("@DISTORTBALL01", (0.0, 200.0, -300.0), 26.0),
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


def backdrop(name, ident, target, distance, pitch, yaw):
    """A painted quad behind the target, square to the view of the camera
    that stands distance in front of it (field of view 60 degrees, 4:3)."""
    m = Mesh(name, ident)
    depth = 3.0 * distance
    h = math.tan(math.radians(30.0)) * (distance + depth) * 1.6
    w = h * 4.0 / 3.0
    cp, sp, cy, sy = math.cos(pitch), math.sin(pitch), math.cos(yaw), math.sin(yaw)
    view, right, up = (cp * sy, -sp, cp * cy), (cy, 0.0, -sy), (sp * sy, cp, sp * cy)
    centre = [target[k] + depth * view[k] for k in range(3)]
    for x, y, u, v in ((-w, -h, 0.0, 1.0), (w, -h, 1.0, 1.0), (w, h, 1.0, 0.0), (-w, h, 0.0, 0.0)):
        m.add_vertex(tuple(centre[k] + x * right[k] + y * up[k] for k in range(3)))
        m.uvs.append((u, v))
    # Facing the camera: (c - a) x (b - a) against the view.
    m.add_face(0, 1, 2, 10, 0, (0, 1, 2))
    m.add_face(0, 2, 3, 10, 0, (0, 2, 3))
    return m


def objects(keep=None, only_camera=None):
    """The objects scene; with keep, only the carriers and meshes whose names
    begin with one of its words, and only the camera only_camera."""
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
    cameras += [("METABALL", (32.0, 52.0, 31.0), 40.0), ("VOXELS", (0.0, 300.0, 0.0), 60.0),
                ("DEFORMED", (0.0, -300.0, 0.0), 60.0)]
    # A backdrop behind each single object (the whole scene keeps its black).
    if keep is not None:
        for name, target, distance in cameras:
            if name == only_camera:
                parts.append(backdrop("BACKDROP", ident, target, distance, *ANGLED.get(name, (0.0, 0.0))).text())
    for k, (name, target, distance) in enumerate(cameras):
        if only_camera is None or name == only_camera:
            parts.append(camera(name, 100 + k, target, distance))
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
