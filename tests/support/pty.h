// Pseudo-terminals and the bytes that cross them.
#ifndef TESTS_SUPPORT_PTY_H
#define TESTS_SUPPORT_PTY_H

#include <string>

#include "bytes.h"

namespace vzt {

// A pseudo-terminal pair. The test talks on the master (non-blocking); the code under test uses
// the slave: the test's own descriptor of it (raw, non-blocking, as the driver opens its port),
// or, with PtySlave::Closed, one the code opens itself by name.
enum class PtySlave { Open, Closed };

class PtyPair {
public:
    explicit PtyPair(PtySlave slave = PtySlave::Open);
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int master() const { return m_master; }
    int slave() const { return m_slave; }
    // Device name relative to /dev, e.g. "pts/7".
    const std::string& slaveName() const { return m_name; }
    // Closes the test's own descriptor of the slave (another process keeps it open).
    void closeSlave();

    // Writes bytes into the master and, while the test holds the slave, waits until the slave
    // can read all of them.
    void send(const Bytes& b);
    // Whatever arrives on the master: read_some(master, 0, firstMs, quietMs).
    Bytes receive(int firstMs = 300, int quietMs = 50);
    // Exactly n bytes from the master, or fewer when `timeoutMs` passes first.
    Bytes receiveExactly(size_t n, int timeoutMs);

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_name;
};

// Raw mode on a terminal descriptor, reads returning at once.
void make_raw(int fd);

// Writes all bytes to `fd`, waiting for room when needed; false (a test failure) on an error.
bool write_all(int fd, const void* data, size_t size);
bool write_all(int fd, const std::string& bytes);
bool write_all(int fd, const Bytes& bytes);

// Waits until at least `n` bytes are waiting to be read on `fd`, up to `timeoutMs`.
bool wait_input(int fd, size_t n, int timeoutMs = 5000);

// Reads from `fd` until `n` bytes have come or `timeoutMs` has passed.
std::string read_exactly(int fd, size_t n, int timeoutMs = 5000);

// Reads what arrives on `fd`: waits up to `timeoutMs` for the first byte, then goes on until
// nothing more comes for `quietMs`, `want` bytes are in (0: no such limit), or `timeoutMs` has
// passed since the call.
std::string read_some(int fd, size_t want, int timeoutMs, int quietMs = 100);

}  // namespace vzt

#endif
