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
                        one object each with its camera (SINGLES)
OUT/textures/traumaheight.tga, bump_trauma.tga, trauma.tga
                        the tunnel's height map (32 x 64) and its two textures

The shaders they name are in data/shaders/objects.txt.
"""
import math
import os

from make_scenes import Mesh, camera_rotation, floats, xyzw


def marker(name, ident, position, material):
    """A carrier: one small triangle that lends its place and its shader."""
    m = Mesh(name, ident)
    for p in ((0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0)):
        m.add_vertex(p)
    m.add_face(0, 2, 1, material)
    m.position = position
    return m


def sphere(name, ident, radius, rings, columns, material, position):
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
            m.add_face(a, b, a + columns, material)
            m.add_face(b, b + columns, a + columns, material)
    m.position = position
    return m


# Carriers, their places (clear of the tube along x, but for the tunnel that
# also stands at the origin) and the camera that looks at each from 4 radii away.
OBJECTS = [
    ("@PARTICLE01", (0.0, 200.0, 300.0), 20.0),
    ("@SPHERICAL01", (300.0, 200.0, 0.0), 30.0),
    ("@BOLASYNC01", (-300.0, 200.0, 0.0), 46.0),
    ("@DISTORTBALL01", (0.0, 200.0, -300.0), 26.0),
    ("@SPIKETUBE01", (0.0, 0.0, 0.0), 30.0),
    ("@TRAUMA01", (0.0, 0.0, 0.0), 25.0),
]
# Away from the tube that runs along x through the origin.
METABALLS = [(28.0, 50.0, 32.0), (36.0, 50.0, 32.0), (32.0, 56.0, 30.0)]


def camera(name, ident, target, distance):
    """A camera on the -z side of the target, level, looking along +z."""
    position = (target[0], target[1], target[2] - distance)
    return ('<CAMERA> <POSITION> %s </POSITION> <ROTATION> %s </ROTATION> <FOV> 60.0 </FOV> <NEAR> 1.0 </NEAR>'
            ' <FAR> 5000.0 </FAR> <NAME> "%s" </NAME> <ID> %d </ID> </CAMERA>'
            % (floats(position), floats(xyzw(camera_rotation(0.0))), name, ident))


# The show's scenes of one object each (every object of a scene is worked
# out in every frame, whichever camera looks at it): file, the carriers and
# meshes it keeps, its camera.
SINGLES = [("particle.txt", ["@PARTICLE01"], "PARTICLE"), ("spherical.txt", ["@SPHERICAL01"], "SPHERICAL"),
           ("bolasync.txt", ["@BOLASYNC01"], "BOLASYNC"), ("distortball.txt", ["@DISTORTBALL01"], "DISTORTBALL"),
           ("spiketube.txt", ["@SPIKETUBE01"], "SPIKETUBE"), ("metaball.txt", ["@METABALL"], "METABALL"),
           ("voxels.txt", ["VOXELBALL"], "VOXELS"), ("deformed.txt", ["DEFORMBALL"], "DEFORMED")]


def objects(keep=None, only_camera=None):
    """The objects scene; with keep, only the carriers and meshes whose names
    begin with one of its words, and only the camera only_camera."""
    def kept(name):
        return keep is None or any(name.startswith(k) for k in keep)

    parts = ["<SCENE> <SCENEINFO> <FRAMERATE> 30 </FRAMERATE> <AMBIENT> 0.2 0.2 0.2 </AMBIENT> </SCENEINFO>"]
    materials = ["object_flat", "object_particle", "object_voxels", "object_deformed"]
    for ident, name in enumerate(materials, 1):
        parts.append('<MATERIAL> <NAME> "%s" </NAME> <DIFFUSETEXTUREID> -1 </DIFFUSETEXTUREID> <REFLECTIONTEXTUREID> -1'
                     ' </REFLECTIONTEXTUREID> <DIFFUSECOLOR> 1.0 1.0 1.0 </DIFFUSECOLOR> <ID> %d </ID> </MATERIAL>'
                     % (name, ident))
    ident = 1
    for name, place, _ in OBJECTS:
        if kept(name):
            parts.append(marker(name, ident, place, 2 if name.startswith("@PARTICLE") else 1).text())
        ident += 1
    for k, place in enumerate(METABALLS):
        if kept("@METABALL"):
            parts.append(marker("@METABALL%02d" % (k + 1), ident, place, 1).text())
        ident += 1
    if kept("VOXELBALL"):
        parts.append(sphere("VOXELBALL", ident, 12.0, 12, 16, 3, (0.0, 300.0, 0.0)).text())
    ident += 1
    if kept("DEFORMBALL"):
        parts.append(sphere("DEFORMBALL", ident, 12.0, 16, 24, 4, (0.0, -300.0, 0.0)).text())
    ident += 1
    cameras = [(name[1:-2], place, 4 * radius) for name, place, radius in OBJECTS]
    cameras[4] = ("SPIKETUBE", (0.0, 0.0, 0.0), 120.0)
    cameras[5] = ("TRAUMA", (0.0, 0.0, 0.0), 70.0)
    cameras += [("METABALL", (32.0, 52.0, 31.0), 40.0), ("VOXELS", (0.0, 300.0, 0.0), 60.0),
                ("DEFORMED", (0.0, -300.0, 0.0), 60.0)]
    for k, (name, target, distance) in enumerate(cameras):
        if only_camera is None or name == only_camera:
            parts.append(camera(name, 100 + k, target, distance))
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
