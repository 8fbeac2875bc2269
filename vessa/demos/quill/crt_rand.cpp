#include "vessa/demos/quill/crt_rand.h"

// Main thread only, like the effects that draw from it.
static unsigned crt_rand_state = 1;

int crt_rand(void) {
    crt_rand_state = crt_rand_state * 214013u + 2531011u;
    return static_cast<int>((crt_rand_state >> 16) & 0x7FFFu);
}

void crt_srand(unsigned seed) {
    crt_rand_state = seed;
}
