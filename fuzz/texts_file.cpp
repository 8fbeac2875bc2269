// Texts files read by the texts library from a file, then every text laid
// out glyph by glyph the way the text effect places them, and the library freed.
#include <unistd.h>

#include "effects/text_layout.h"
#include "effects/texts_file.h"
#include "engine/files/virtual_file_system.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The file system looks names up in lower case: work below the temporary folder.
    if (chdir(fuzz::TempFolder().c_str()) != 0)
        std::abort();
    VirtualFileSystem::Init("");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::WriteTemp("text.txt", data, size);
    if (TextLibrary::Load("text.dat") == 0) {
        static float widths[256];
        TextLayout layout;
        layout.widths = widths;
        float sum = 0.0f;
        for (int i = 0; i < TextLibrary::Count(); ++i) {
            const TextEntry* text = TextLibrary::Get(i);
            fuzz::Touch(text->name.data(), text->name.size());
            TextLibrary::Find(text->name.c_str());
            layout.Run(*text, 1.0f, -1.0f / 255.0f, [&sum](const TextLayout::Glyph& g) { sum += g.position.x; });
        }
        fuzz::Touch(&sum, sizeof sum);
    }
    TextLibrary::Free();
    return 0;
}
