// The C library's small generator as the show's effects expect it: 0 to 32767, seed 1 at
// start. The system's own rand() may give a wider range, so the effects draw from this one.
#pragma once

enum { CRT_RAND_MAX = 32767 };

int crt_rand(void);
void crt_srand(unsigned seed);
