// Crawls HTML pages for picture addresses: the anchors' href targets are resolved against
// the page and handed to a filter, which records a picture or has the link crawled deeper.
#pragma once

#include <pthread.h>

#include "vessa/library/http_stream.h"
#include "vessa/library/vector_impl.h"

struct image_fetcher;

// 1: download the link and crawl it one level deeper; 0: the link is done with.
typedef int (*image_fetcher_filter)(image_fetcher *fetcher, http_stream *link);

enum {
    IMAGE_FETCHER_MAX_DEPTH = 2,
    IMAGE_FETCHER_MAX_TARGET = 254,
};

struct image_fetcher {
    void (*parse_links)(image_fetcher *fetcher, http_stream *page, int depth);
    image_fetcher_filter filter;  // null: no link is examined
    http_stream *current_page;
    vector visited;  // url records
    pthread_mutex_t result_mutex;
    vector results;  // char*, owned copies, appended under result_mutex
    int current_depth;
    int max_depth;
};

image_fetcher *image_fetcher_new(image_fetcher *record);
// Releases the visited pages, the results and the mutex; frees the record when free_record.
void image_fetcher_destroy(image_fetcher *fetcher, int free_record);

void parse_links(image_fetcher *fetcher, http_stream *page, int depth);
int image_search_callback(image_fetcher *fetcher, http_stream *link);
int http_directory_callback(image_fetcher *fetcher, http_stream *link);

// Appends a copy of text to the results under the result mutex.
void image_fetcher_add_result(image_fetcher *fetcher, const char *text);
