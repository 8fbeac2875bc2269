// Test helper: records what a log category logs while a `recording` lives.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "logger/logger.h"

// Holds copies of the strings, so a record outlives the event it came from.
struct log_record {
    std::string category;
    int priority;
    std::string format;
    std::string text;  // the format with its arguments
};

inline std::vector<log_record> log_records;

inline void log_record_output(log_appender *, const log_event *event)
{
    std::string text;
    // Without arguments the text stays empty; the format is still recorded.
    if (event->arguments) {
        va_list copy;
        // Formatting uses up a copy and leaves the event's own list unread.
        va_copy(copy, *event->arguments);
        // Text beyond 1023 characters is cut.
        char buffer[1024];
        vsnprintf(buffer, sizeof buffer, event->format, copy);
        va_end(copy);
        text = buffer;
    }
    log_records.push_back({event->category->name, event->priority, event->format, text});
}

inline log_appender log_recorder = {log_record_output, nullptr};

struct recording {
    log_category *category;
    explicit recording(log_category *c) : category(c)
    {
        // Clearing here and not in the destructor keeps the records readable after the recording
        // ends, until the next one begins.
        log_records.clear();
        log_category_set_appender(category, &log_recorder);
    }
    ~recording() { log_category_set_appender(category, nullptr); }
};
