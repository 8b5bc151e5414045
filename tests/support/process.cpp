/*
 * Child process control for the tests. spawn builds argv and an environment from a ChildSpec and
 * starts the program with posix_spawn in its own process group, with standard input and output
 * redirected. stop, wait_exit, wait_ready and kill_now end or wait for a child, the first three
 * reaping through reap_if_ended. wait_until is the 10 ms polling loop they share, and run_in_child
 * and cpu_ticks cover forked code and /proc CPU time.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "files.h"

extern char** environ;

namespace vzt {

namespace {

std::vector<char*> c_strings(const std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (const std::string& t : texts) {
        // The pointers point into texts, which must outlive the returned vector; the trailing
        // nullptr ends the list as exec expects.
        out.push_back(const_cast<char*>(t.c_str()));
    }
    out.push_back(nullptr);
    return out;
}

// The test's environment with `extra` (NAME=value) added, each replacing a variable of its name.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& x : extra) {
            const size_t eq = x.find('=');
            // Names are matched together with their '=', so "HOME=/x" replaces HOME but not
            // HOMEDIR; the replacements go at the end.
            replaced = replaced || entry.compare(0, eq + 1, x, 0, eq + 1) == 0;
        }
        if (!replaced) {
            out.push_back(entry);
        }
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

int status_code(int status) {
    // A normal exit gives its code; a signal gives 128 plus its number, so SIGTERM gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Both markers are negative, so they never clash with a status code.
const int kRunning = -1;
const int kNoChild = -2;

// Reaps the child if it has ended: its status by the convention, kRunning while it runs, or
// kNoChild when there is no such child (reaped already: its id may be another process's now).
int reap_if_ended(pid_t pid) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    // waitpid returns -1 when pid is not a child of this process, which becomes kNoChild.
    return r == pid ? status_code(status) : r == 0 ? kRunning : kNoChild;
}

}  // namespace

pid_t spawn(const ChildSpec& spec) {
    std::vector<char*> argv = c_strings(spec.argv);
    const std::vector<std::string> envText = environment_with(spec.env);
    // envText is kept in a named variable because envp points into its strings until posix_spawn
    // returns.
    std::vector<char*> envp = c_strings(envText);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Paths first, then the working directory: relative paths are the test's.
    posix_spawn_file_actions_addopen(&fa, 0, spec.stdinPath.empty() ? "/dev/null" : spec.stdinPath.c_str(),
                                     O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, spec.stdoutPath.empty() ? "/dev/null" : spec.stdoutPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!spec.stderrPath.empty()) {
        posix_spawn_file_actions_addopen(&fa, 2, spec.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (!spec.cwd.empty()) {
        // posix_spawn_file_actions_addchdir_np is a glibc extension.
        posix_spawn_file_actions_addchdir_np(&fa, spec.cwd.c_str());
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Process group 0 puts the child in a new group named by its own id, so signals sent to the
    // test's group do not reach it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    // argv[0] is used as the path itself, with no PATH search.
    const int err = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (err != 0) {
        ADD_FAILURE() << "cannot start " << spec.argv[0] << ": " << strerror(err);
        return -1;
    }
    return pid;
}

int wait_exit(pid_t pid, int timeoutMs) {
    if (pid <= 0) {
        return -1;
    }
    int code = kRunning;
    // On time-out the child is stopped and -1 is returned; a child already reaped also gives -1.
    if (!wait_until([&] { return (code = reap_if_ended(pid)) != kRunning; }, timeoutMs)) {
        stop(pid);
        return -1;
    }
    return code < 0 ? -1 : code;
}

int stop(pid_t pid) {
    if (pid <= 0) {
        return -1;
    }
    int code = reap_if_ended(pid);
    if (code != kRunning) {
        return code < 0 ? -1 : code;
    }
    // SIGTERM gets 5 seconds; after that come SIGKILL and a blocking wait, since a killed child
    // cannot go on running.
    kill(pid, SIGTERM);
    if (wait_until([&] { return (code = reap_if_ended(pid)) != kRunning; }, 5000)) {
        return code < 0 ? -1 : code;
    }
    kill(pid, SIGKILL);
    int status = 0;
    return waitpid(pid, &status, 0) == pid ? status_code(status) : -1;
}

void kill_now(pid_t& pid) {
    if (pid > 0) {
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    // pid is reset even when it was not valid, so the caller's later stop sees -1.
    pid = -1;
}

bool alive(pid_t pid) {
    int status = 0;
    // A child found ended is reaped here, so its status is gone for later calls.
    return pid > 0 && waitpid(pid, &status, WNOHANG) == 0;
}

bool wait_until(const std::function<bool()>& cond, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The condition is tested before the deadline, so even a zero time-out checks it once.
        if (cond()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool wait_ready(pid_t& pid, const std::function<bool()>& ready, int timeoutMs, int* status) {
    int code = kRunning;
    // ready is tested first, and the child is checked only while not ready. A child that ended
    // clears pid, and the result is true only when ready came in time with the child still
    // running.
    const bool done = wait_until([&] { return ready() || (code = reap_if_ended(pid)) != kRunning; }, timeoutMs);
    if (code != kRunning) {
        pid = -1;
    }
    if (status != nullptr) {
        *status = code < 0 ? -1 : code;
    }
    return done && code == kRunning;
}

int run_in_child(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        // _exit leaves at once with body's result, skipping the atexit handlers and test teardown
        // copied from the parent.
        _exit(body());
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid ? status_code(status) : -1;
}

long long cpu_ticks(pid_t pid) {
    const std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The command name in parentheses may hold spaces and ')', so the last ')' marks its end; two
    // characters on begins field 3, the state.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream in(text.substr(close + 2));
    std::string field;
    long long utime = -1, stime = -1;
    // Fields 14 and 15 are utime and stime, in clock ticks.
    for (int i = 3; in >> field; ++i) {  // field 3 is the state
        if (i == 14) {
            utime = std::stoll(field);
        } else if (i == 15) {
            stime = std::stoll(field);
            break;
        }
    }
    return utime < 0 || stime < 0 ? -1 : utime + stime;
}

}  // namespace vzt
