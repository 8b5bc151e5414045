/*
 * Opens a non-blocking pseudo-terminal master with posix_openpt, grants and unlocks its slave, and
 * returns the slave's path from ptsname.
 */
#include "pty_open.h"

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vzt {

int open_pty_master(std::string& slavePath) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        throw std::runtime_error(std::string("no pseudo-terminal: ") + strerror(errno));
    }
    slavePath = ptsname(master);
    return master;
}

}  // namespace vzt
