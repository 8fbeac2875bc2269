// Demo scripts parsed into their command list (nothing runs), then every
// command read and the list freed.
#include <string>

#include "fuzz/fuzz_support.h"
#include "skelvane/demo_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    if (ScriptStart(text.data(), false, true) == 0)
        for (const ScriptCommand* c = GetScriptCommands(); c; c = c->GetNext())
            if (c->GetText())
                fuzz::Touch(c->GetText(), std::strlen(c->GetText()));
    ScriptFree();
    return 0;
}
