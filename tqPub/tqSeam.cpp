// The system's side of the seam for time and the shell.
#include "tqSeam.h"

#include <sys/select.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

const _tag_SysSeam_& vz_system_seam() {
    static const _tag_SysSeam_ sys;
    return sys;
}

void vz_sleep_us(int64_t usec) {
    if (usec <= 0) {
        return;
    }
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(usec / 1000000);
    ts.tv_nsec = static_cast<long>((usec % 1000000) * 1000);
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

void vz_now(struct timeval& tv) {
    gettimeofday(&tv, nullptr);
}

int vz_run_shell(const char* cmd) {
    return system(cmd);
}

int vz_wait_readable(int fd, struct timeval& limit) {
    if (fd < 0 || fd >= FD_SETSIZE) {
        return -1;
    }
    for (;;) {
        fd_set readSet;
        FD_ZERO(&readSet);
        FD_SET(fd, &readSet);
        const int n = select(fd + 1, &readSet, nullptr, nullptr, &limit);
        if (n < 0 && errno == EINTR) {
            continue;  // the limit has been lowered by the time already waited
        }
        return n;
    }
}
