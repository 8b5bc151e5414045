// Small helpers shared by the root tester's tests: temporary directories, files, trace lines,
// and child processes started, awaited and stopped by their process id.
#ifndef TESTS_ROOT_TEST_UTIL_H
#define TESTS_ROOT_TEST_UTIL_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace vzt {

// A fresh directory under /tmp, removed with its contents by the destructor.
class TempDir {
public:
    explicit TempDir(const char* tag = "vz_root");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
bool exists(const std::string& path);

// The messages of a trace log's lines, without number, channel and time, each with its "\n".
std::vector<std::string> trace_messages(const std::string& path);
bool has_message(const std::vector<std::string>& messages, const std::string& message);
bool has_message_prefix(const std::vector<std::string>& messages, const std::string& prefix);

// Lines of a result log, each without its CR LF; `whole` reports whether every line ended so.
std::vector<std::string> crlf_lines(const std::string& text, bool* whole = nullptr);

// Polls `cond` every 20 ms until it holds or `timeoutMs` has passed.
bool wait_until(const std::function<bool()>& cond, int timeoutMs);

struct ChildSpec {
    std::vector<std::string> argv;
    std::string cwd;
    std::vector<std::string> env;  // NAME=value added to the environment
    std::string stdoutPath;        // empty: /dev/null
};

pid_t spawn(const ChildSpec& spec);
// Exit status, or -1 (after killing it) if the child has not ended within `timeoutMs`.
int wait_exit(pid_t pid, int timeoutMs);
// SIGTERM, then SIGKILL if it has not ended within 5 s; reaps it.
void stop(pid_t pid);

}  // namespace vzt

#endif
