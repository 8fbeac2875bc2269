// Opening data by its name: "scheme://rest", "scheme:rest" or a plain file path.
#pragma once

#include "vessa/library/stream.h"

// A stream that the caller closes and frees, or null.
stream *url_open(const char *text, const char *mode);
// 1 when url_open can open the address for reading (the stream is closed again), else 0.
int url_opens(const char *text);
// 1 when the last url_open of this thread gave null and has logged why (a damaged archive
// or member), so that the caller need not name the address again.
int url_open_said_why();

stream *file_opener(const char *rest, const char *mode);
// rest: the archive path, "#", the member name.
stream *rar_opener(const char *rest, const char *mode);
// rest: the address without "http://" (either form is accepted).
stream *http_opener(const char *rest, const char *mode);

// Start-up registrations of the default table's "http" and "rar" rows; they run before
// main, "http" first.
void register_http_scheme();
void register_rar_scheme();
