// Tag documents parsed from text, then every node of the tree visited without
// recursion, reading each value the way the shader and scene readers do.
#include <string>
#include <vector>

#include "engine/render/tag_document.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    TagDocument document;
    if (document.Parse(text.c_str()) != 0 || !document.GetRoot())
        return 0;
    std::vector<const TagNode*> pending{document.GetRoot()};
    while (!pending.empty()) {
        const TagNode* node = pending.back();
        pending.pop_back();
        if (node->Text())
            fuzz::Touch(node->Text(), std::strlen(node->Text()));
        uint32_t word;
        node->NumberWord(word);
        node->FindChild("NAME");
        for (size_t i = 0; i < node->children.size(); i++) {
            float f;
            node->ChildWord(i, word);
            node->ChildFloat(i, f);
            node->ChildString(i);
            pending.push_back(node->children[i]);
        }
    }
    return 0;
}
