#pragma once
// The probe's data files: a run away from quill.dat says so instead of drawing and playing
// without them in silence.

// Opens the address and, when that fails, prints one line to standard error naming what is
// missing: the archive of a "rar://ARCHIVE#MEMBER" address when the archive itself does not
// open, else the address; nothing when the opener has named a damaged archive or member
// itself. Each name is printed once. 1 when the address opened.
int probe_need(const char* url);
