/*
 * Implements the shared test helpers: a temporary directory made with mkdtemp and deleted with its
 * whole tree on destruction, whole-file reads and writes, parsing of trace logs into messages and
 * of CR LF result logs into lines, and child-process control. wait_until is the common polling
 * loop. wait_exit and stop both use it to poll waitpid with WNOHANG, and wait_exit falls back to
 * stop when the child outlives its timeout.
 */
#include "test_util.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vzt {

TempDir::TempDir(const char* tag) {
    std::string tmpl = std::string("/tmp/") + tag + "_XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = buf.data();
}

TempDir::~TempDir() {
    // chmod first restores owner permissions so rm can enter directories a test made unreadable;
    // failures are ignored.
    const std::string cmd = "chmod -R u+rwx '" + m_path + "' 2>/dev/null; rm -rf '" + m_path + "'";
    (void)system(cmd.c_str());
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // If the file cannot be opened, nothing is copied and an empty string is returned.
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

std::vector<std::string> trace_messages(const std::string& path) {
    std::vector<std::string> out;
    std::istringstream in(read_file(path));
    std::string line;
    // Matches a number, "=", the channel tag and a bracketed date and time plus one space; only
    // the text after it is kept.
    const std::regex prefix("^\\d+=\\[RtLog\\]\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\] ");
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, prefix)) {
            out.push_back(m.suffix().str() + "\n");
        } else if (!out.empty()) {
            out.back() += line + "\n";  // a message that itself held a line end
        }
    }
    return out;
}

bool has_message(const std::vector<std::string>& messages, const std::string& message) {
    for (const std::string& m : messages) {
        if (m == message) {
            return true;
        }
    }
    return false;
}

bool has_message_prefix(const std::vector<std::string>& messages, const std::string& prefix) {
    for (const std::string& m : messages) {
        // A message shorter than the prefix never matches, since only its whole text is compared;
        // an empty prefix matches any message.
        if (m.compare(0, prefix.size(), prefix) == 0) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> crlf_lines(const std::string& text, bool* whole) {
    std::vector<std::string> lines;
    size_t pos = 0;
    bool ok = true;
    while (pos < text.size()) {
        const size_t end = text.find("\r\n", pos);
        // "a\r\nb" gives {"a","b"} with whole false; empty text gives no lines and true.
        if (end == std::string::npos) {
            lines.push_back(text.substr(pos));
            ok = false;
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    if (whole != nullptr) {
        *whole = ok;
    }
    return lines;
}

bool wait_until(const std::function<bool()>& cond, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The condition is checked before the deadline, so even a zero timeout tests it once.
        if (cond()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

pid_t spawn(const ChildSpec& spec) {
    std::vector<char*> argv;
    for (const std::string& a : spec.argv) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    // The parent returns here, including -1 when fork fails.
    if (pid != 0) {
        return pid;
    }
    for (const std::string& e : spec.env) {
        // putenv keeps the pointer itself, which stays valid in the child until execv replaces its
        // memory.
        putenv(const_cast<char*>(e.c_str()));
    }
    if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0) {
        // Exit codes 126 and 127 mark chdir and execv failures.
        _exit(126);
    }
    const char* out = spec.stdoutPath.empty() ? "/dev/null" : spec.stdoutPath.c_str();
    const int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        dup2(fd, 1);
        close(fd);
    }
    setpgid(0, 0);
    // argv[0] must be a path; execv does no PATH search.
    execv(argv[0], argv.data());
    _exit(127);
}

int wait_exit(pid_t pid, int timeoutMs) {
    int status = 0;
    const bool ended = wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs);
    if (!ended) {
        stop(pid);
        return -1;
    }
    // A child ended by a signal reports 128 plus the signal number, e.g. 137 for SIGKILL.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void stop(pid_t pid) {
    if (pid <= 0) {
        return;
    }
    int status = 0;
    // A child that has already exited is reaped here and gets no signal.
    if (waitpid(pid, &status, WNOHANG) == pid) {
        return;
    }
    kill(pid, SIGTERM);
    if (!wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 5000)) {
        kill(pid, SIGKILL);
        // Blocks until the killed child is reaped.
        waitpid(pid, &status, 0);
    }
}

}  // namespace vzt
