// Trace log: one numbered, time-stamped line per call, appended to the file named by
// `filename`; the file is renamed to <filename>.bak once it holds 20000 lines.
#include "tqLog.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

enum {
    TRACE_MSG_LIMIT = 20480,     // the message is cut to 20479 characters
    TRACE_COPY_SIZE = 20484,     // working copy of the message
    TRACE_PREFIX_ROOM = 1024,    // line number, channel and date-time
    TRACE_LINE_SIZE = 20482 + TRACE_PREFIX_ROOM,
    TRACE_LINES_PER_FILE = 20000,
};

uint32_t icount = 0;
char buffer[TRACE_LINE_SIZE];
TraceSink sink = nullptr;
bool sinkTakesMessage = false;  // the sink gets the message, not the line

// Moves the full trace log aside to its backup and starts numbering again.
void rotate_if_full() {
    if (icount <= TRACE_LINES_PER_FILE - 1) {
        return;
    }
    const std::string backup = std::string(filename) + ".bak";
    (void)remove(backup.c_str());
    (void)rename(filename, backup.c_str());
    icount = 0;
}

// Builds the finished line in `buffer` from the counter, the channel, the time and `message`.
void build_line(const char* name, const char* message) {
    time_t now = time(nullptr);
    struct tm t;
    memset(&t, 0, sizeof t);
    localtime_r(&now, &t);
    snprintf(buffer, sizeof buffer, "%ld=[%s][%d-%02d-%02d %02d:%02d:%02d] %s", static_cast<long>(icount), name,
             t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, message);
}

// Appends the line in `buffer` to the trace log; the counter rises only when the file opened.
void append_line() {
    if (sink != nullptr) {
        ++icount;
        sink(buffer, strlen(buffer));
        return;
    }
    FILE* fp = fopen(filename, "a+");
    if (fp == nullptr) {
        return;
    }
    ++icount;
    (void)fwrite(buffer, 1, strlen(buffer), fp);
    (void)fflush(fp);
    (void)fclose(fp);
}

}  // namespace

int trace_log(const char* name, const char* fmt, ...) {
    if (name == nullptr) {
        return -1;
    }
    rotate_if_full();

    // vsnprintf ends the message with a zero, so only the message itself is cleared in and
    // copied: clearing and copying the whole 20 kB for every line would make each line cost
    // more than its file write and keep 40 kB of the program's memory resident.
    buffer[0] = '\0';
    va_list ap;
    va_start(ap, fmt);
    const int formatted = vsnprintf(buffer, TRACE_MSG_LIMIT, fmt, ap);
    va_end(ap);
    const size_t len = formatted < 0 ? 0 : strnlen(buffer, TRACE_MSG_LIMIT - 1);
    buffer[len] = '\0';
    if (sink != nullptr && sinkTakesMessage) {
        ++icount;
        sink(buffer, len);
        return 1;
    }

    char message[TRACE_COPY_SIZE];
    memcpy(message, buffer, len + 1);

    build_line(name, message);
    append_line();
    return 1;
}

void trace_log_reset_for_test() {
    icount = 0;
}

void trace_log_sink_for_test(TraceSink to) {
    sink = to;
    sinkTakesMessage = false;
}

void trace_log_message_sink_for_test(TraceSink to) {
    sink = to;
    sinkTakesMessage = true;
}
