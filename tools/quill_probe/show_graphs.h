#pragma once
// The show's audio and video graphs as main builds them, without the window, the sound device
// or the network, driven on one synthetic clock: audio blocks of two frame periods are
// rendered as the clock reaches their start (the sound device asks for them ahead of their
// play time), then the frame.

#include <cstdint>
#include <vector>

#include "vessa/demos/modplug/sound_file.h"

struct audio_root;
struct video_root;

struct show_graphs {
    video_root* video;
    audio_root* audio;
    int rate, block_frames;
    long long blocks;  // rendered so far
    std::vector<float> block;
};

// restore: the pictures stored in quill.dat go to the second projector, as "restore" gives
// them. cell: called for every pattern cell before the show's note hook (may be null).
// Returns 0 when a graph cannot be built.
int show_graphs_build(show_graphs* g, const char* module_url, int restore, pattern_cell_callback cell);
// Renders the audio blocks that start at or before t.
void show_graphs_audio_until(show_graphs* g, double t);
