// Opening a pseudo-terminal, with no test framework: used by the tests and the fuzz targets.
#ifndef TESTS_SUPPORT_PTY_OPEN_H
#define TESTS_SUPPORT_PTY_OPEN_H

#include <string>

namespace vzt {

// Opens the master of a new pseudo-terminal, non-blocking, and gives the path of its slave
// ("/dev/pts/N"). Throws std::runtime_error when the system gives none.
int open_pty_master(std::string& slavePath);

}  // namespace vzt

#endif
