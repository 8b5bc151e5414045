// The trace log as the tests see it: a path of the test's own for it, and its messages.
#ifndef TESTS_SUPPORT_TRACE_H
#define TESTS_SUPPORT_TRACE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"
#include "tqLog.h"

namespace vzt {

// Points the trace log (`filename`) at `path` and starts its line count afresh; the destructor
// puts the path back as it was.
class ScopedTracePath {
public:
    explicit ScopedTracePath(const std::string& path);
    ~ScopedTracePath();
    ScopedTracePath(const ScopedTracePath&) = delete;
    ScopedTracePath& operator=(const ScopedTracePath&) = delete;

private:
    char m_saved[TRACE_PATH_MAX];
};

// The messages of a trace log, in order, each without its line head ("N=[RtLog][date time] ")
// and with its line end as written ("\n" for every message the programs write). A line without
// a head continues the message before it (a message that held a line end of its own); one
// before any message is a message of its own.
std::vector<std::string> trace_messages(const std::string& path);
// Whether a line of a trace log begins with a line head.
bool is_trace_line(const std::string& line);
bool has_message(const std::vector<std::string>& messages, const std::string& message);
bool has_message_prefix(const std::vector<std::string>& messages, const std::string& prefix);
size_t count_message(const std::vector<std::string>& messages, const std::string& message);
size_t count_prefix(const std::vector<std::string>& messages, const std::string& prefix);

// A test with a directory of its own that holds the trace log (dir/trace.log).
class TraceDirTest : public ::testing::Test {
protected:
    // Whole content of the trace log ("" when nothing was written).
    std::string trace() const { return read_file(tracePath); }
    std::vector<std::string> messages() const { return trace_messages(tracePath); }
    // Number of messages that are exactly `msg` (with its final "\n").
    int count(const std::string& msg) const { return static_cast<int>(count_message(messages(), msg)); }
    // Writes `content` to a file in the directory and returns its path.
    std::string writeFile(const std::string& name, const std::string& content) const;

    TempDir dir{"vz_trace_test"};
    const std::string tracePath = dir / "trace.log";
    ScopedTracePath scopedTrace{tracePath};
};

}  // namespace vzt

#endif
