#pragma once
// CPU time of the benchmark's thread, and what an iteration costs of quill's 20 ms frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>
#include <vector>

// CPU time of this thread: a present also sleeps until the display's next
// vertical blank, which costs the frame nothing.
inline double thread_cpu_seconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU seconds per iteration since start.
inline double cpu_seconds_per_iteration(const benchmark::State& state, double start)
{
    return state.iterations() ? (thread_cpu_seconds() - start) / double(state.iterations()) : 0.0;
}

// Counter "frame_%": the share of a 20 ms frame period one iteration took.
inline void report_share_of_frame_period(benchmark::State& state, double cpu_start)
{
    state.counters["frame_%"] = cpu_seconds_per_iteration(state, cpu_start) / 0.020 * 100.0;
}

// A frame of pseudo-random colours.
inline std::vector<uint32_t> test_frame(int width, int height)
{
    std::vector<uint32_t> frame(size_t(width) * height);
    uint32_t x = 1;
    for (uint32_t& p : frame) {
        x = x * 1664525u + 1013904223u;
        p = x >> 8;
    }
    return frame;
}
