#pragma once
// Arguments of quill-probe's subcommands.

// A whole decimal number from low to high (finite): 1 and *out set. Otherwise 0, after one
// line on standard error that names the argument and says what is wrong with its text.
int probe_number(const char* name, const char* text, double low, double high, double* out);

// One line "quill-probe: WHAT" on standard error, for a usage error; returns 2.
int probe_usage_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
