// Trace log.
#ifndef TQPUB_TQLOG_H
#define TQPUB_TQLOG_H

#include <cstddef>

enum { TRACE_PATH_MAX = 4096 };

// Path of the running program's trace log. Each program (and each test program) defines it
// as char filename[TRACE_PATH_MAX].
extern char filename[TRACE_PATH_MAX];

// Appends one numbered, time-stamped line to the trace log named by `filename`.
// Returns -1 for a null channel name, else 1 (whether or not the line was written).
int trace_log(const char* name, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Test hook: sets the trace log's line counter back to 0, as at program start.
void trace_log_reset_for_test();

// Test hook: hands every finished line (with its length) to `sink` instead of appending it to
// the file; the line is built, numbered and counted as for the file. A null `sink` goes back
// to the file. For fuzz targets, which run millions of inputs and need no file of them.
using TraceSink = void (*)(const char* line, size_t len);
void trace_log_sink_for_test(TraceSink sink);

// Test hook: like trace_log_sink_for_test, but `sink` is handed the message alone, formatted
// once and cut as in the line; the number, channel and time are not built, and the counter
// rises as for a line. For fuzz targets whose trace text is not what they check: building the
// line formats every message a second time. A null `sink` goes back to the file.
void trace_log_message_sink_for_test(TraceSink sink);

#endif
