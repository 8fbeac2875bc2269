// Modules through the module player: load from a memory stream, then the
// first seconds of rendering with the row report on.
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "vessa/demos/modplug/modplug_player.h"
#include "vessa/library/stream.h"

namespace {

unsigned cells_seen;

void count_cell(double, int channel, int note, int instrument, int, int volume, int, int)
{
    cells_seen += unsigned(channel + note + instrument + volume) & 1;
}

const int frames = 1764;
// One player for every input: effects stay registered for the program's life.
modplug_player* player;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    player = modplug_player_new(nullptr);
    player->init(player);
    player->set_area_parameters(player, 44100, frames, 2);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mem_stream* memory = mem_stream_open(nullptr, const_cast<uint8_t*>(data), int64_t(size), "rb");
    if (player->load(player, &memory->base)) {
        player->set_pattern_cell_callback(player, count_cell);
        std::vector<float> block(frames * 2);
        for (int i = 0; i < 75; i++) {  // three seconds
            audio_buffer b = {block.data(), 0, frames};
            player->render(player, &b, 0.0);
        }
        fuzz::Touch(block.data(), block.size() * sizeof(float));
        double ms = 0;
        int ticks = 0;
        player->get_tick_timing(player, &ms, &ticks);
    }
    memory->base.stream_close(&memory->base);
    free(memory);
    if (player->module)
        modplug_unload(player->module);
    player->module = nullptr;
    player->loaded = 0;
    return 0;
}
