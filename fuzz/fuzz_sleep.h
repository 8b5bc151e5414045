// usleep for the fuzz programs. The node's turn pauses 50 ms and the module configuration
// exchange 500 ms (or what it is set to) between a request and its reply: pauses that would
// make a fuzzer do a few inputs a second. These programs define usleep themselves, so the
// code under test calls this one: it runs the hook when one is set (a target uses it to play
// the other side of the line at the moment the code would wait for it) and returns at once;
// with no hook it sleeps as the system's does.
#ifndef FUZZ_FUZZ_SLEEP_H
#define FUZZ_FUZZ_SLEEP_H

#include <functional>

void fuzz_set_sleep_hook(std::function<void(unsigned usec)> hook);

#endif
