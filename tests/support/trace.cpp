/*
 * Points the global trace log path at a test's own file and splits the log into messages by
 * recognising each line's head. ScopedTracePath saves the whole `filename` buffer, writes the new
 * path and calls trace_log_reset_for_test so the line count restarts; the destructor restores the
 * buffer and resets again. trace_messages strips heads found by head_length and appends head-less
 * lines to the message before. The counting helpers compare whole messages or prefixes.
 */
#include "trace.h"

#include <cctype>
#include <cstring>

// The trace log path of a test program; tests point it at a file of their own.
char filename[TRACE_PATH_MAX] = "vz_test_trace.log";

namespace vzt {

namespace {

bool digit_at(const std::string& s, size_t i) {
    return i < s.size() && isdigit(static_cast<unsigned char>(s[i])) != 0;
}

// Length of the line head at `pos` ("N=[RtLog][YYYY-MM-DD hh:mm:ss] "), or 0 when there is none.
size_t head_length(const std::string& text, size_t pos) {
    size_t i = pos;
    while (digit_at(text, i)) {
        ++i;
    }
    static const char channel[] = "=[RtLog][";
    // At least one digit must come before the tag; with none, `i == pos` rejects the line.
    if (i == pos || text.compare(i, sizeof channel - 1, channel) != 0) {
        return 0;
    }
    i += sizeof channel - 1;
    static const char stamp[] = "dddd-dd-dd dd:dd:dd] ";
    // Each 'd' of the pattern asks for a digit, any other character for itself; a head with a
    // two-digit count is 2 + 9 + 21 = 32 characters long.
    for (size_t k = 0; k < sizeof stamp - 1; ++k, ++i) {
        const bool ok = stamp[k] == 'd' ? digit_at(text, i) : i < text.size() && text[i] == stamp[k];
        if (!ok) {
            return 0;
        }
    }
    return i - pos;
}

}  // namespace

ScopedTracePath::ScopedTracePath(const std::string& path) {
    // The whole buffer is saved, not just the string, so the destructor restores it byte for byte.
    memcpy(m_saved, filename, sizeof m_saved);
    // A too-long path is reported but still used, cut to fit by snprintf.
    if (path.size() >= sizeof filename) {
        ADD_FAILURE() << "trace log path too long: " << path;
    }
    snprintf(filename, sizeof filename, "%s", path.c_str());
    trace_log_reset_for_test();
}

ScopedTracePath::~ScopedTracePath() {
    memcpy(filename, m_saved, sizeof m_saved);
    trace_log_reset_for_test();
}

std::vector<std::string> trace_messages(const std::string& path) {
    const std::string text = read_file(path);
    std::vector<std::string> out;
    for (size_t pos = 0; pos < text.size();) {
        const size_t nl = text.find('\n', pos);
        const size_t end = nl == std::string::npos ? text.size() : nl + 1;
        const size_t head = head_length(text, pos);
        // `end` includes the '\n', so each message keeps its line end; a last line without one is
        // kept as it is.
        if (head > 0 || out.empty()) {
            out.push_back(text.substr(pos + head, end - pos - head));
        } else {
            out.back() += text.substr(pos, end - pos);
        }
        pos = end;
    }
    return out;
}

bool is_trace_line(const std::string& line) {
    return head_length(line, 0) > 0;
}

size_t count_message(const std::vector<std::string>& messages, const std::string& message) {
    size_t n = 0;
    for (const std::string& m : messages) {
        n += m == message ? 1 : 0;
    }
    return n;
}

size_t count_prefix(const std::vector<std::string>& messages, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& m : messages) {
        // An empty prefix matches every message.
        n += m.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    }
    return n;
}

bool has_message(const std::vector<std::string>& messages, const std::string& message) {
    return count_message(messages, message) > 0;
}

bool has_message_prefix(const std::vector<std::string>& messages, const std::string& prefix) {
    return count_prefix(messages, prefix) > 0;
}

std::string TraceDirTest::writeFile(const std::string& name, const std::string& content) const {
    const std::string path = dir / name;
    write_file(path, content);
    return path;
}

}  // namespace vzt
