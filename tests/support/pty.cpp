/*
 * Gives the tests a pseudo-terminal pair and byte-level I/O on descriptors with steady-clock
 * deadlines. PtyPair opens the master through open_pty_master, opens the slave by path unless told
 * not to and puts it in raw mode. send writes into the master with write_all and then uses
 * wait_input until the slave sees the bytes. receive and receiveExactly read the master through
 * read_some and read_exactly, which wait with poll.
 */
#include "pty.h"
#include "pty_open.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace vzt {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, never negative, for use as a poll timeout.
int ms_left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Bytes waiting to be read per FIONREAD; 0 when the ioctl fails.
size_t queued(int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace

void make_raw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        throw std::runtime_error("tcgetattr failed");
    }
    cfmakeraw(&tio);
    // With VMIN and VTIME both 0 a read returns at once with what is there, 0 bytes if nothing.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &tio);
}

PtyPair::PtyPair(PtySlave slave) {
    std::string path;
    m_master = open_pty_master(path);
    m_name = path.substr(5);  // past "/dev/"
    if (slave == PtySlave::Closed) {
        return;
    }
    // O_NOCTTY keeps the slave from becoming the test process's controlling terminal.
    m_slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_slave < 0) {
        // A throwing constructor runs no destructor, so the master is closed here.
        close(m_master);
        throw std::runtime_error("cannot open " + path);
    }
    make_raw(m_slave);
}

PtyPair::~PtyPair() {
    closeSlave();
    if (m_master >= 0) {
        close(m_master);
    }
}

void PtyPair::closeSlave() {
    if (m_slave >= 0) {
        close(m_slave);
        m_slave = -1;
    }
}

void PtyPair::send(const Bytes& b) {
    // Counting what is already queued makes the target a total: 3 bytes still unread plus 5 sent
    // means waiting for 8.
    const size_t before = m_slave >= 0 ? queued(m_slave) : 0;
    write_all(m_master, b);
    // The pseudo-terminal hands bytes on asynchronously: wait until all of them are queued.
    if (m_slave >= 0) {
        wait_input(m_slave, before + b.size(), 2000);
    }
}

Bytes PtyPair::receive(int firstMs, int quietMs) {
    const std::string s = read_some(m_master, 0, firstMs, quietMs);
    return Bytes(s.begin(), s.end());
}

Bytes PtyPair::receiveExactly(size_t n, int timeoutMs) {
    const std::string s = read_exactly(m_master, n, timeoutMs);
    return Bytes(s.begin(), s.end());
}

bool write_all(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, p + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd pfd{fd, POLLOUT, 0};
            (void)poll(&pfd, 1, 100);
        } else {
            ADD_FAILURE() << "write: " << strerror(errno);
            return false;
        }
    }
    return true;
}

bool write_all(int fd, const std::string& bytes) {
    return write_all(fd, bytes.data(), bytes.size());
}

bool write_all(int fd, const Bytes& bytes) {
    return write_all(fd, bytes.data(), bytes.size());
}

bool wait_input(int fd, size_t n, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t avail = queued(fd);
        if (avail >= n) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        pollfd pfd{fd, POLLIN, 0};
        (void)poll(&pfd, 1, 10);
        // poll returns at once while any byte is readable, so without this pause a partial arrival
        // would make the loop spin.
        if (avail > 0) {
            usleep(1000);  // part has come; the rest is on its way
        }
    }
}

std::string read_exactly(int fd, size_t n, int timeoutMs) {
    std::string out;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[4096];
    while (out.size() < n && Clock::now() < deadline) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, std::min(50, ms_left(deadline))) <= 0) {
            continue;
        }
        // Never asks for more than the bytes still wanted, so bytes after the n-th stay in the
        // descriptor.
        const ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (got > 0) {
            out.append(buf, static_cast<size_t>(got));
        } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        }
    }
    return out;
}

std::string read_some(int fd, size_t want, int timeoutMs, int quietMs) {
    std::string got;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The quiet window starts at the deadline, so the first byte may take the whole timeout; each
    // chunk then moves it to quietMs from now, still capped by the deadline.
    auto quietUntil = deadline;
    char buf[4096];
    while (want == 0 || got.size() < want) {
        const int wait = ms_left(std::min(deadline, quietUntil));
        pollfd pfd{fd, POLLIN, 0};
        if (wait <= 0 || poll(&pfd, 1, wait) <= 0) {
            break;
        }
        // Reads a full buffer even when `want` is set, so the result can exceed `want`.
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, static_cast<size_t>(n));
            quietUntil = Clock::now() + std::chrono::milliseconds(quietMs);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;
        }
    }
    return got;
}

}  // namespace vzt
