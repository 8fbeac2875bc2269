#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum TagNodeType : int32_t {
    TAG_ROOT = 0,
    TAG_ELEMENT = 1,
    TAG_CLOSE = 2,
    TAG_INTEGER = 3,
    TAG_FLOAT = 4,
    TAG_STRING = 5,
};

struct TagNode {
    int32_t type = TAG_ROOT;
    union {
        char* text; // elements, close tags and strings; owned
        int32_t integer;
        float real;
        uint32_t word;
    } value = {nullptr};
    std::vector<TagNode*> children;

    TagNode() = default;
    TagNode(const TagNode&) = delete;
    TagNode& operator=(const TagNode&) = delete;
    ~TagNode();

    bool HasText() const { return type == TAG_ELEMENT || type == TAG_CLOSE || type == TAG_STRING; }
    const char* Text() const { return HasText() ? value.text : nullptr; }
    bool Is(const char* name) const;
    TagNode* FindChild(const char* name) const;

    // The value word of a number child, taken unconverted whatever its type;
    // false for strings and elements, which readers treat as absent.
    bool NumberWord(uint32_t& out) const;
    // Child i read as a number word (float bits for float fields, integer for ints).
    bool ChildWord(size_t i, uint32_t& out) const;
    bool ChildFloat(size_t i, float& out) const;
    // The text of child i when it is a string.
    const char* ChildString(size_t i) const;

    // Frees the subtree below and including this node without recursion.
    static void Free(TagNode* node);
};

struct TagToken {
    int32_t type;
    union {
        char* text;
        int32_t integer;
        float real;
    } value;
};

class TagDocument {
public:
    TagDocument() = default;
    TagDocument(const TagDocument&) = delete;
    TagDocument& operator=(const TagDocument&) = delete;
    ~TagDocument();

    // Each token but a closing tag becomes a node, which costs far more than
    // the token's bytes. A loaded text may make kFreeNodes, and beyond that
    // kNodesPerStoredByte for each byte its file takes where it lies: a
    // detailed scene makes about one per packed byte, an inflated text
    // hundreds. Load refuses a text past that by name before it builds a node;
    // Parse takes any number.
    static constexpr int kFreeNodes = 1 << 20;
    static constexpr int kNodesPerStoredByte = 4;

    int Load(const char* path);
    int Parse(const char* text);
    TagNode* GetRoot() const { return root_; }

    // 1 token read, 0 end of text, -1 malformed (cursor cleared).
    static int NextToken(const char*& cursor, TagToken& token);

private:
    void Clear();

    TagNode* root_ = nullptr;
};
