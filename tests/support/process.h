// Child processes: started, awaited and stopped by their process id, never by name.
//
// One exit-status convention throughout: the child's exit status (0 to 255), 128 + the signal
// when a signal ended it, -1 when there was no child to wait for or it did not end in time.
#ifndef TESTS_SUPPORT_PROCESS_H
#define TESTS_SUPPORT_PROCESS_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace vzt {

// Where the tests find the programs (in a cross build: wrappers that start them through the
// emulator) and the source tree. One copy in each file, made before anything there uses it.
const std::string kBinDir = VZ_BIN_DIR;
// Where the built executables themselves are (in a cross build, not the wrappers).
const std::string kProgramDir = VZ_PROGRAM_DIR;
const std::string kSourceDir = VZ_SOURCE_DIR;

struct ChildSpec {
    std::vector<std::string> argv;  // argv[0] is the program's path
    std::string cwd;                // empty: the test's own
    std::vector<std::string> env;   // NAME=value, added to (or replacing in) the environment
    std::string stdinPath;          // empty: /dev/null
    std::string stdoutPath;         // empty: /dev/null
    std::string stderrPath;         // empty: the test's own stderr
};

// Starts a program in a process group of its own; its process id, or -1 (a test failure) when
// it could not be started.
pid_t spawn(const ChildSpec& spec);

// Waits for the child to end; its status by the convention above. A child still running after
// `timeoutMs` is stopped (stop()) and -1 returned.
int wait_exit(pid_t pid, int timeoutMs);

// SIGTERM, then SIGKILL if the child has not ended within 5 s; reaps it. Its status by the
// convention above (an ended child is only reaped).
int stop(pid_t pid);

// SIGKILL at once, reaped; `pid` becomes -1.
void kill_now(pid_t& pid);

// Whether the child is still running (not ended, not reaped).
bool alive(pid_t pid);

// Polls `cond` every 10 ms until it holds or `timeoutMs` has passed.
bool wait_until(const std::function<bool()>& cond, int timeoutMs);

// Waits until `ready` holds; false when the child ends first (its status then in *status, the
// child reaped and `pid` set to -1) or `timeoutMs` passes.
bool wait_ready(pid_t& pid, const std::function<bool()>& ready, int timeoutMs, int* status = nullptr);

// Runs `body` in a forked copy of the test process (for what the test process must not do to
// itself: close its standard descriptors, lower its limits); the value body returns is the
// copy's exit status, reported by the convention above.
int run_in_child(const std::function<int()>& body);

// CPU time (user + system) a process has used, in clock ticks; -1 when it cannot be read.
long long cpu_ticks(pid_t pid);

}  // namespace vzt

#endif
