/*
 * Stands in for usleep: a set hook gets the microseconds and the call returns at once; with none,
 * the pause is slept by nanosleep.
 */
#include "fuzz_sleep.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace {

std::function<void(unsigned)>& hook() {
    static std::function<void(unsigned)> h;
    return h;
}

}  // namespace

void fuzz_set_sleep_hook(std::function<void(unsigned usec)> h) {
    hook() = std::move(h);
}

extern "C" int usleep(useconds_t usec) {
    if (hook()) {
        hook()(static_cast<unsigned>(usec));
        return 0;
    }
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(usec / 1000000);
    ts.tv_nsec = static_cast<long>(usec % 1000000) * 1000;
    // On a signal nanosleep writes the time still left into ts, so the loop sleeps only the rest.
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
    return 0;
}
