// Text scene files parsed and converted (shader names only, no device) into
// a binary scene file in memory, which must then read back whole.
#include <cstdlib>
#include <string>

#include "engine/files/memory_stream.h"
#include "engine/render/tag_document.h"
#include "fuzz/fuzz_support.h"
#include "scene/byte_reader.h"
#include "scene/scene_document.h"
#include "scene/scene_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    TagDocument document;
    if (document.Parse(text.c_str()) != 0)
        return 0;
    MemoryStream out;
    if (ConvertSceneText(document.GetRoot(), "fuzz.txt", &out, true) != 0)
        return 0;
    SceneFile file;
    ByteReader in(out.Bytes().data(), out.Bytes().size(), "fuzz.brx");
    // What the converter writes, the reader reads.
    if (file.Read(in) != 0)
        std::abort();
    return 0;
}
