// Message text compiled to a bytecode stream, then the stream walked both ways,
// copied, and popped to empty, as receivers and the router use messages.
#include <cstdlib>
#include <string>

#include "vessa/scripting/atom.h"
#include "vessa/scripting/bytecode_stream.h"
#include "vessa/scripting/compile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    bytecode_stream* s = compile_string(text.c_str(), nullptr);
    if (!s)
        return 0;
    size_t down = 0, up = 0;
    bytecode_iterator it;
    if (s->iterator_at_top(s, &it))
        while (typed_value* v = it.previous(&it)) {
            if (!v->type || !atom_name(v->type))
                std::abort();
            down++;
        }
    if (s->iterator(s, &it))
        while (it.next(&it))
            up++;
    if (up != down)
        std::abort();
    bytecode_stream* copy = bytecode_stream_new(nullptr);
    copy->copy(copy, s);
    copy->push_integer(copy, 1);
    copy->prepend_float(copy, 0.5f);
    size_t popped = 0;
    while (typed_value* v = copy->pop(copy)) {
        free(v);
        popped++;
    }
    if (popped != down + 2)
        std::abort();
    bytecode_stream_delete(copy);
    bytecode_stream_delete(s);
    return 0;
}
