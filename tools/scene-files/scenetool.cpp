// scenetool convert IN.txt OUT.brx   text scene to binary scene file
// scenetool check X.brx              exit 0, or 1 with the reader's error
// scenetool dump X.brx               meshes and elements in file order, then
//                                    the camera, light and track counts
// No window and no device: materials become shader names only.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/files/memory_stream.h"
#include "engine/render/tag_document.h"
#include "scene/byte_reader.h"
#include "scene/scene_document.h"
#include "scene/scene_file.h"

namespace {

bool ReadFile(const char* path, std::vector<unsigned char>& out)
{
    // Binary mode keeps every byte as stored. An empty file is a success that adds nothing to out.
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        out.insert(out.end(), chunk, chunk + n);
    // fread returns 0 both at the end of the file and on an error, so ferror tells them apart, and
    // it has to be asked before fclose ends the handle. After a false result out may already hold
    // the bytes read before the error.
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

int Convert(const char* in, const char* out)
{
    std::vector<unsigned char> text;
    if (!ReadFile(in, text)) {
        std::fprintf(stderr, "scenetool: cannot read %s\n", in);
        return 1;
    }
    // Parse gets a pointer and no length, so the text has to carry its own terminating zero.
    text.push_back(0);
    TagDocument document;
    if (document.Parse(reinterpret_cast<const char*>(text.data())) != 0) {
        std::fprintf(stderr, "scenetool: %s is not a tag document\n", in);
        return 1;
    }
    // The whole scene is built in memory before OUT is opened, so a text that does not convert
    // leaves an existing OUT as it was.
    MemoryStream converted;
    if (ConvertSceneText(document.GetRoot(), in, &converted, true) != 0)
        return 1;
    FILE* f = std::fopen(out, "wb");
    const std::vector<unsigned char>& bytes = converted.Bytes();
    bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered bytes may reach the disk only at fclose, so a full disk can show here after fwrite
    // has reported success.
    if (f && std::fclose(f) != 0)
        ok = false;
    if (!ok) {
        std::fprintf(stderr, "scenetool: cannot write %s\n", out);
        // A partly written file must not stay behind, where a later step could take it for a whole
        // scene.
        std::remove(out);
        return 1;
    }
    return 0;
}

// Shared by check and dump: the result is 0 or 1 and serves directly as the exit code, with the
// message already on stderr.
int Read(const char* path, SceneFile& file)
{
    std::vector<unsigned char> bytes;
    if (!ReadFile(path, bytes)) {
        std::fprintf(stderr, "scenetool: cannot read %s\n", path);
        return 1;
    }
    ByteReader in(bytes.data(), bytes.size(), path);
    if (file.Read(in) != 0) {
        std::fprintf(stderr, "%s\n", in.Error());
        return 1;
    }
    return 0;
}

int Dump(const char* path)
{
    SceneFile file;
    if (Read(path, file) != 0)
        return 1;
    for (const auto& m : file.meshes) {
        std::printf("mesh %s elements %u\n", m->mesh.name ? m->mesh.name : "", m->mesh.elementCount);
        for (unsigned e = 0; e < m->mesh.elementCount; e++) {
            const MeshElement& el = m->mesh.elements[e];
            // An element with an empty shader name prints "-", so the line keeps the same number
            // of fields.
            std::printf("element %u shader %s vertices %u indices %u\n", e, el.name[0] ? el.name : "-", el.vertexCount,
                el.indexCount);
        }
    }
    std::printf("cameras %zu\nlights %zu\ntracks %zu\n", file.cameras.size(), file.lights.size(),
        file.posRotTracks.size() + file.floatTracks.size());
    return 0;
}

int Usage(FILE* out = stderr)
{
    std::fprintf(out, "usage: scenetool convert IN.txt OUT.brx | check X.brx | dump X.brx\n");
    // The stream decides the exit code: help asked for on stdout ends with 0, a wrong command line
    // on stderr with 2.
    return out == stderr ? 2 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    // A command runs only with its exact argument count. Whatever falls past these tests is a help
    // request or a mistake to be named.
    if (argc == 4 && std::strcmp(argv[1], "convert") == 0)
        return Convert(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "check") == 0) {
        SceneFile file;
        return Read(argv[2], file);
    }
    if (argc == 3 && std::strcmp(argv[1], "dump") == 0)
        return Dump(argv[2]);
    bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    if (help)
        return Usage(stdout);
    const char* command = argc >= 2 ? argv[1] : nullptr;
    // The argc the command needs, counting the program name and the command itself; 0 stands for
    // an unknown command. With "check a b", argc is 4 and wanted is 3, so argv[3], "b", is
    // reported as the surplus argument. An equal count cannot get this far, because the command
    // would have run above.
    int wanted = command && std::strcmp(command, "convert") == 0 ? 4
                 : command && (std::strcmp(command, "check") == 0 || std::strcmp(command, "dump") == 0) ? 3
                                                                                                          : 0;
    if (!command)
        std::fprintf(stderr, "scenetool: no command given\n");
    else if (!wanted)
        std::fprintf(stderr, "scenetool: no command named %s\n", command);
    else if (argc < wanted)
        std::fprintf(stderr, "scenetool: %s needs %s\n", command, wanted == 4 ? "IN.txt and OUT.brx" : "X.brx");
    else
        std::fprintf(stderr, "scenetool: unexpected argument %s\n", argv[wanted]);
    return Usage();
}
