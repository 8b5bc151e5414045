// Trace log.
#ifndef TQPUB_TQLOG_H
#define TQPUB_TQLOG_H

enum { TRACE_PATH_MAX = 4096 };

// Path of the running program's trace log. Each program (and each test program) defines it
// as char filename[TRACE_PATH_MAX].
extern char filename[TRACE_PATH_MAX];

// Appends one numbered, time-stamped line to the trace log named by `filename`.
// Returns -1 for a null channel name, else 1 (whether or not the line was written).
int trace_log(const char* name, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Test hook: sets the trace log's line counter back to 0, as at program start.
void trace_log_reset_for_test();

#endif
