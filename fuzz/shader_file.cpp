// Shader files: a tag document whose SHADER elements become shaders, read as
// ShaderManager::ParseFile does (textures are looked up in an empty folder).
#include <unistd.h>

#include <string>

#include "engine/files/virtual_file_system.h"
#include "engine/render/shader_manager.h"
#include "engine/render/tag_document.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (chdir(fuzz::TempFolder().c_str()) != 0)
        return 1;
    VirtualFileSystem::Init(".");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    if (ShaderManager::Init() != 0)
        std::abort();
    TagDocument document;
    if (document.Parse(text.c_str()) == 0 && document.GetRoot())
        for (TagNode* child : document.GetRoot()->children)
            if (child->Is("SHADER") && ShaderManager::ParseShader(child) == -1)
                break;
    ShaderManager::Shutdown();
    return 0;
}
