// RAR archives: every member the file headers name is extracted (the program
// reads one member per "rar://" URL, each call on its own).
#include <cstdlib>
#include <set>
#include <string>

#include "fuzz/fuzz_support.h"
#include "vessa/demos/lib/rar_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Candidate names: wherever a block of the file type (0x74) could start, the
    // name its header would hold. A few per archive are plenty.
    std::set<std::string> names;
    for (size_t at = 0; at + 32 <= size && names.size() < 3; at++) {
        if (data[at + 2] != 0x74)
            continue;
        size_t length = data[at + 26] | data[at + 27] << 8;
        if (length == 0 || at + 32 + length > size)
            continue;
        names.insert(std::string(reinterpret_cast<const char*>(data + at + 32), length).c_str());
    }
    names.insert("a");
    std::string path = fuzz::WriteTemp("input.rar", data, size);
    for (const std::string& name : names) {
        void* block = nullptr;
        int64_t length = 0;
        if (rar_member_get(&block, &length, name.c_str(), path.c_str(), nullptr)) {
            fuzz::Touch(block, static_cast<size_t>(length));
            free(block);
        } else if (block || length) {
            std::abort();  // a failure hands back nothing
        }
    }
    return 0;
}
