// Helpers of the node tests: a temporary directory, a pseudo-terminal pair, the trace log.
#ifndef TESTS_NODE_NODE_TEST_UTIL_H
#define TESTS_NODE_NODE_TEST_UTIL_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace nodetest {

using Bytes = std::vector<unsigned char>;

// "01 0B 00 00 F4" -> bytes, and back.
Bytes hex(const std::string& text);
std::string to_hex(const Bytes& b);

// LRC as the frames carry it: the negated sum of the bytes, low 8 bits.
unsigned char lrc(const Bytes& b);
// The frame a well-behaved peer would send: head, payload, LRC.
Bytes frame(unsigned char addr, unsigned char cmd, const Bytes& payload);

// A directory of its own under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

void write_file(const std::string& path, const Bytes& data);
void write_text(const std::string& path, const std::string& text);
std::string read_text(const std::string& path);
// Bytes of a test data file: byte i is (i * 7 + 3) & 0xFF.
Bytes pattern(int size);

// A pseudo-terminal pair set up as a raw line. The test talks on the master; the code under
// test uses the slave, opened non-blocking as the driver opens its port.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int master() const { return m_master; }
    int slave() const { return m_slave; }
    // Device name relative to /dev, e.g. "pts/7".
    std::string slaveName() const { return m_name.substr(5); }
    // Closes the test's own descriptor of the slave (another process keeps it open).
    void closeSlave();

    // Writes bytes into the master and waits until the slave can read all of them.
    void send(const Bytes& b);
    // Collects whatever arrives on the master: waits up to firstMs for the first byte, then
    // until nothing more comes for quietMs.
    Bytes receive(int firstMs = 300, int quietMs = 50);
    // Reads exactly n bytes from the master, waiting up to timeoutMs in all.
    Bytes receiveExactly(size_t n, int timeoutMs);

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_name;
};

// Raw mode on a terminal descriptor.
void make_raw(int fd);

// The messages of a trace log, without the line number, channel and time stamp, each with its
// line end.
std::vector<std::string> trace_messages(const std::string& path);

// Starts a program with extra environment variables, in a working directory, with stdout
// and stderr sent to files. Returns its process id.
pid_t spawn(const std::vector<std::string>& argv, const std::string& cwd,
            const std::vector<std::pair<std::string, std::string>>& env, const std::string& outFile,
            const std::string& errFile);
// Waits for the process to end; its exit status, 128 + the signal when a signal ended it, or -1
// when it did not end in time.
int wait_exit(pid_t pid, int timeoutMs);
// Ends a process started by spawn: SIGTERM, and SIGKILL if it does not go.
void stop(pid_t pid);
// Polls a condition every 10 ms until it holds or the time is up.
bool wait_until(const std::function<bool()>& cond, int timeoutMs);

}  // namespace nodetest

#endif
