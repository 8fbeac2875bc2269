// A memory stream filled by an HTTP/1.1 GET with the response body, or left empty by a HEAD
// that records the response's status, content type and length.
#pragma once

#include "vessa/demos/lib/url.h"
#include "vessa/library/stream.h"

enum {
    HTTP_STREAM_ATTEMPTS = 6,
    HTTP_STREAM_REDIRECTS = 4,
    // Bounds a whole request with its retries: a silent or dripping server cannot hold a caller.
    // The environment setting VESSA_HTTP_DEADLINE_MS (1 to 30000) may shorten it.
    HTTP_STREAM_DEADLINE_MS = 30000,
};

struct http_stream {
    mem_stream base;
    struct url url;  // the resource; replaced by each followed redirect
    http_stream *(*get)(http_stream *s);
    http_stream *(*head)(http_stream *s);
    char *content_type;
    int status;
    int content_length;
    int redirected;
    int redirect_count;
};

// Closing also releases the url and the content type; the record is freed by its owner.
http_stream *http_stream_new(http_stream *record);
http_stream *http_stream_get(http_stream *s);
http_stream *http_stream_head(http_stream *s);
// method 0 GET, 1 HEAD; s on success, null on failure.
http_stream *http_stream_do(http_stream *s, int method);
