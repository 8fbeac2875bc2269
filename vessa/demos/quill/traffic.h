// Gathers pictures from the network while the show starts: one collector thread per line
// of the picture sources (an image search or a web folder to crawl), then fetch threads
// that download collected addresses and hand them to the projector.
#pragma once

#include "vessa/library/stream.h"

enum {
    TRAFFIC_FETCH_THREADS = 36,
    TRAFFIC_FETCH_TRIES = 11,
    TRAFFIC_WORD_LENGTH = 30,
    // Collectors still running after this long are left to end on their own.
    TRAFFIC_GATHER_CAP_MS = 30000,
};

// The picture sources and the image-search host; the environment settings QUILL_SOURCES
// and QUILL_IMAGE_SEARCH_HOST replace them (tests aim the show at a loopback web).
extern const char traffic_default_sources[];
extern const char traffic_default_image_search_host[];

// Of "freeze" and "restore" the later call wins; prefix null keeps the restore prefix.
void traffic_set_freeze(int flag);
void traffic_set_restore(int flag, const char *prefix);
int traffic_freeze();
int traffic_restore();
const char *traffic_restore_prefix();
const char *traffic_image_search_host();
// Neither freeze nor restore, the default prefix: the settings a show starts with.
void traffic_reset_settings();

// Adds the pictures (restore) or starts the collectors, waits for them while drawing a
// band per collector through the system object, then starts n fetch threads.
void start_grabbing_images(int n);
// Fetch threads stop taking addresses; called on the way out of the show.
void stop_grabbing_images();


// One line of the picture sources: the kind and argument words (each at most 30 characters).
// Returns 1 for a complete line with a kind word, 0 for a comment or blank line.
int traffic_parse_source_line(const char *line, char kind[TRAFFIC_WORD_LENGTH + 1],
                              char argument[TRAFFIC_WORD_LENGTH + 1]);
