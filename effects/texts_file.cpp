#include "effects/texts_file.h"

#include <cstring>

#include "engine/base/error_box.h"
#include "engine/files/handle_pool.h"
#include "engine/files/path.h"
#include "engine/render/tag_document.h"

namespace {

HandlePool<TextEntry*> s_texts;
unsigned s_generation = 0;

void FreeAll()
{
    for (int h = s_texts.Head(); h != -1; h = s_texts.Next(h))
        delete *s_texts.Get(h);
    s_texts.Destroy();
}

struct Release
{
    ~Release() { FreeAll(); }
} s_release;

uint32_t Byte(float v)
{
    if (!(v > 0.0f))
        return 0;
    return v >= 1.0f ? 255u : static_cast<uint32_t>(v * 255.0f);
}

// The three floats of a COLOR element, or false.
bool ReadColour(const TagNode* element, uint32_t* colour)
{
    float rgb[3];
    for (size_t i = 0; i < 3; ++i)
        if (element->children.size() <= i || element->children[i]->type != TAG_FLOAT ||
            !element->ChildFloat(i, rgb[i]))
            return false;
    *colour = Byte(rgb[0]) << 16 | Byte(rgb[1]) << 8 | Byte(rgb[2]);
    return true;
}

const TagNode* FindElement(const TagNode* parent, const char* name)
{
    for (const TagNode* child : parent->children)
        if (child->Is(name))
            return child;
    return nullptr;
}

TextEntry* ReadText(const TagNode* text)
{
    const TagNode* id = FindElement(text, "ID");
    const char* name = id ? id->ChildString(0) : nullptr;
    if (!name) {
        ErrorBox("El texto tiene que tener <ID>\"nombretexto\"</ID>");
        return nullptr;
    }
    TextEntry* entry = new TextEntry;
    entry->name = name;
    const TagNode* data = FindElement(text, "DATA");
    if (!data)
        return entry;
    for (const TagNode* child : data->children) {
        TextPart part;
        if (child->type == TAG_STRING) {
            part.kind = TextPart::kWord;
            part.word = child->Text();
            entry->totalCharacters += static_cast<int>(part.word.size());
        } else if (child->type == TAG_ELEMENT && child->Is("BR")) {
            part.kind = TextPart::kLineBreak;
        } else if (child->type == TAG_ELEMENT && child->Is("COLOR")) {
            part.kind = TextPart::kColour;
            if (!ReadColour(child, &part.colour)) {
                ErrorBox("El color del texto %s tiene que tener tres valores r g b", name);
                continue;
            }
        } else {
            continue;
        }
        entry->parts.push_back(std::move(part));
    }
    return entry;
}

} // namespace

namespace TextLibrary {

int Load(const char* path)
{
    char stripped[kMaxPath];
    if (!path || !StripExtension(stripped, path))
        return -1;
    std::string name = std::string(stripped) + ".txt";
    TagDocument document;
    if (document.Load(name.c_str()) != 0 || !document.GetRoot())
        return -1;
    FreeAll();
    ++s_generation;
    if (s_texts.Create(1) != 0)
        return -1;
    for (const TagNode* child : document.GetRoot()->children) {
        if (child->type != TAG_ELEMENT || !child->Is("TEXT"))
            continue;
        if (TextEntry* entry = ReadText(child)) {
            if (s_texts.Add(entry) < 0) {
                delete entry;
                return -1;
            }
        }
    }
    return 0;
}

int Free()
{
    FreeAll();
    ++s_generation;
    return 0;
}

const TextEntry* Find(const char* name)
{
    if (!name)
        return nullptr;
    for (int h = s_texts.Head(); h != -1; h = s_texts.Next(h))
        if ((*s_texts.Get(h))->name == name)
            return *s_texts.Get(h);
    return nullptr;
}

const TextEntry* Get(int i)
{
    for (int h = s_texts.Head(); h != -1; h = s_texts.Next(h))
        if (i-- == 0)
            return *s_texts.Get(h);
    return nullptr;
}

int Count()
{
    return s_texts.Count();
}

unsigned Generation()
{
    return s_generation;
}

} // namespace TextLibrary
