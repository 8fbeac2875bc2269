#include "engine/render/tag_document.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/base/error_box.h"
#include "engine/files/path.h"
#include "engine/files/text_file.h"
#include "engine/files/virtual_file_system.h"

TagNode::~TagNode()
{
    if (HasText())
        std::free(value.text);
    for (TagNode* child : children)
        Free(child);
}

void TagNode::Free(TagNode* node)
{
    if (!node)
        return;
    // Children are detached onto a work list, so a deep tree never recurses.
    std::vector<TagNode*> pending;
    pending.push_back(node);
    while (!pending.empty()) {
        TagNode* n = pending.back();
        pending.pop_back();
        for (TagNode* child : n->children)
            pending.push_back(child);
        n->children.clear();
        delete n;
    }
}

bool TagNode::Is(const char* name) const
{
    return type == TAG_ELEMENT && value.text && std::strcmp(value.text, name) == 0;
}

TagNode* TagNode::FindChild(const char* name) const
{
    for (TagNode* child : children)
        if ((child->type == TAG_ELEMENT || child->type == TAG_STRING) && child->value.text
            && std::strcmp(child->value.text, name) == 0)
            return child;
    return nullptr;
}

bool TagNode::NumberWord(uint32_t& out) const
{
    if (type != TAG_INTEGER && type != TAG_FLOAT)
        return false;
    out = value.word;
    return true;
}

bool TagNode::ChildWord(size_t i, uint32_t& out) const
{
    return i < children.size() && children[i]->NumberWord(out);
}

bool TagNode::ChildFloat(size_t i, float& out) const
{
    uint32_t word;
    if (!ChildWord(i, word))
        return false;
    std::memcpy(&out, &word, sizeof out);
    return true;
}

const char* TagNode::ChildString(size_t i) const
{
    if (i >= children.size() || children[i]->type != TAG_STRING)
        return nullptr;
    return children[i]->value.text;
}

TagDocument::~TagDocument()
{
    Clear();
}

void TagDocument::Clear()
{
    TagNode::Free(root_);
    root_ = nullptr;
}

namespace {

char* CopyText(const char* start, size_t length)
{
    char* text = static_cast<char*>(std::malloc(length + 1));
    if (!text)
        return nullptr;
    std::memcpy(text, start, length);
    text[length] = '\0';
    return text;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

int TagDocument::NextToken(const char*& cursor, TagToken& token)
{
    if (!cursor)
        return 0;
    const char* p = cursor;
    auto malformed = [&]() {
        cursor = nullptr;
        return -1;
    };
    for (;;) {
        char c = *p;
        if (c == '\0') {
            cursor = p;
            return 0;
        }
        if (c == '"') {
            const char* start = ++p;
            while (*p && *p != '"')
                p++;
            if (!*p)
                return malformed();
            token.type = TAG_STRING;
            token.value.text = CopyText(start, static_cast<size_t>(p - start));
            if (!token.value.text)
                return malformed();
            cursor = p + 1;
            return 1;
        }
        if (c == '-' || IsDigit(c)) {
            const char* start = p;
            int points = 0;
            while (*p == '-' || IsDigit(*p) || *p == '.') {
                if (*p == '.' && ++points > 1)
                    return malformed();
                p++;
            }
            char* text = CopyText(start, static_cast<size_t>(p - start));
            if (!text)
                return malformed();
            if (points == 0) {
                token.type = TAG_INTEGER;
                token.value.integer = std::atoi(text);
            } else {
                token.type = TAG_FLOAT;
                token.value.real = static_cast<float>(std::atof(text));
            }
            std::free(text);
            // The character that ends a number is consumed with it.
            cursor = *p ? p + 1 : p;
            return 1;
        }
        if (c == '<') {
            p++;
            bool close = false;
            const char* start = p;
            for (;;) {
                char t = *p;
                if (t == '\0' || t == '<')
                    return malformed();
                if (t == '/') {
                    if (close)
                        return malformed();
                    close = true;
                    start = ++p;
                    continue;
                }
                if (t == '>')
                    break;
                p++;
            }
            size_t length = static_cast<size_t>(p - start);
            if (!close && length == 0)
                return malformed();
            token.type = close ? TAG_CLOSE : TAG_ELEMENT;
            token.value.text = CopyText(start, length);
            if (!token.value.text)
                return malformed();
            cursor = p + 1;
            return 1;
        }
        p++;
    }
}

int TagDocument::Parse(const char* text)
{
    Clear();
    TagNode* root = new (std::nothrow) TagNode();
    if (!root)
        return -1;
    root_ = root;
    std::vector<TagNode*> open;
    open.push_back(root);
    bool failed = false;
    const char* cursor = text;
    TagToken token;
    int result;
    while ((result = NextToken(cursor, token)) == 1) {
        if (token.type == TAG_CLOSE) {
            TagNode* top = open.back();
            bool matches = open.size() > 1 && (token.value.text[0] == '\0' || std::strcmp(token.value.text, top->value.text) == 0);
            std::free(token.value.text);
            if (!matches) {
                failed = true;
                break;
            }
            open.pop_back();
            continue;
        }
        TagNode* node = new (std::nothrow) TagNode();
        if (!node) {
            if (token.type == TAG_ELEMENT || token.type == TAG_STRING)
                std::free(token.value.text);
            failed = true;
            break;
        }
        node->type = token.type;
        if (token.type == TAG_INTEGER)
            node->value.integer = token.value.integer;
        else if (token.type == TAG_FLOAT)
            node->value.real = token.value.real;
        else
            node->value.text = token.value.text;
        open.back()->children.push_back(node);
        if (token.type == TAG_ELEMENT)
            open.push_back(node);
    }
    if (!failed && open.size() == 1)
        return 0;
    Clear();
    return -1;
}

int TagDocument::Load(const char* path)
{
    char* text;
    int size;
    if (TextFile::Load(path, &text, &size) != TextFile::kRead)
        return -1;
    int stored = VirtualFileSystem::StoredSize(path);
    long long maxNodes = static_cast<long long>(stored < 0 ? 0 : stored) * kNodesPerStoredByte;
    if (maxNodes < kFreeNodes)
        maxNodes = kFreeNodes;
    // Counted first, so that a refused text builds no tree at all; a token
    // that makes a node takes two bytes at least, so most texts need no count.
    long long nodes = 0;
    TagToken token;
    bool mayExceed = (static_cast<long long>(size) + 1) / 2 + 1 > maxNodes;
    for (const char* cursor = text; mayExceed && nodes <= maxNodes && NextToken(cursor, token) == 1;) {
        if (token.type == TAG_ELEMENT || token.type == TAG_CLOSE || token.type == TAG_STRING)
            std::free(token.value.text);
        if (token.type != TAG_CLOSE)
            nodes++;
    }
    bool refused = nodes > maxNodes;
    int result = -1;
    if (refused)
        Clear();
    else
        result = Parse(text);
    std::free(text);
    if (refused) {
        char normal[kMaxPath];
        const char* name = NormalizePath(normal, path) ? normal : path;
        VirtualFileSystem::NoteRefused(name);
        ErrorBox("Error reading %s: refused, more than %lld tokens from %d packed bytes is too many for a text "
                 "(at most %d a byte)", name, maxNodes, stored, kNodesPerStoredByte);
    }
    return result;
}
