#pragma once
// Arguments of quill-probe's subcommands.

// A whole decimal number from low to high (finite): 1 and *out set, or 0 for
// anything else (empty, trailing characters, out of range).
int probe_number(const char* text, double low, double high, double* out);
