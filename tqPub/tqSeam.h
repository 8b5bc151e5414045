// Where the programs meet time and the shell: sleeping, reading the wall clock, waiting for a
// port to become readable, and running a shell command. Code that does any of these takes a
// _tag_SysSeam_; a default one makes the system's calls, and a test or fuzz target hands in
// one with its own functions to run without real waits or shells.
#ifndef TQPUB_TQSEAM_H
#define TQPUB_TQSEAM_H

#include <sys/time.h>

#include <cstdint>
#include <functional>

// Sleeps `usec` microseconds (nothing for 0 or less), resumed after a signal until the whole
// time has passed.
void vz_sleep_us(int64_t usec);

// The wall clock (gettimeofday).
void vz_now(struct timeval& tv);

// Runs a command through /bin/sh and waits for it; returns what system() returns.
int vz_run_shell(const char* cmd);

// Waits until `fd` is readable, for at most `limit`, which is lowered by the time waited
// (select() on Linux does this; a wait interrupted by a signal goes on with what is left).
// Returns > 0 when readable, 0 when the limit ran out, -1 on an error. A descriptor select()
// cannot watch (negative, or FD_SETSIZE or more) is refused with -1 and the limit untouched.
int vz_wait_readable(int fd, struct timeval& limit);

// The defaults call the functions above through lambdas rather than holding their addresses:
// std::function then needs no run-time type records of function pointer types, whose
// relocations would push the root's first load segment over a 4 kB page.
struct _tag_SysSeam_ {
    std::function<void(int64_t usec)> sleepUs = [](int64_t usec) { vz_sleep_us(usec); };
    std::function<void(struct timeval& tv)> now = [](struct timeval& tv) { vz_now(tv); };
    std::function<int(const char* cmd)> runShell = [](const char* cmd) { return vz_run_shell(cmd); };
    std::function<int(int fd, struct timeval& limit)> waitReadable = [](int fd, struct timeval& limit) {
        return vz_wait_readable(fd, limit);
    };
};

// The seam of the system's calls, one for the whole program: what the programs hand to the
// objects that keep a seam by reference.
const _tag_SysSeam_& vz_system_seam();

#endif
