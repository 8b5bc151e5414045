// Test helpers for the radio module driver: a private trace log, pseudo-terminals, and a
// small stand-in for the radio module that answers on the pseudo-terminal's master side.
#ifndef TESTS_DRIVER_TEST_UTIL_H
#define TESTS_DRIVER_TEST_UTIL_H

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Points the trace log at a file in a temporary directory of the test's own.
class TraceDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Whole content of the trace log ("" when nothing was written).
    std::string trace() const;
    // Messages of the trace log in order, each with its final "\n".
    std::vector<std::string> messages() const;
    // Number of trace lines whose message is exactly `msg` (msg includes its final "\n").
    int count(const std::string& msg) const;
    // Writes `content` to a file in the temporary directory and returns its path.
    std::string writeFile(const std::string& name, const std::string& content) const;

    std::string m_dir;
};

// A pseudo-terminal pair; the test keeps the master, the driver opens the slave by name.
struct Pty {
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int master = -1;
    std::string name;  // slave device relative to /dev, e.g. "pts/7"
};

// Waits (up to 5 s) until at least `n` bytes are waiting to be read on `fd`.
bool wait_input(int fd, int n);
// Writes all bytes to `fd`, waiting for room when needed.
void write_all(int fd, const std::string& bytes);
// Reads from `fd` until `n` bytes have come or 5 s passed.
std::string read_exactly(int fd, size_t n);

// Stand-in for the radio module: gathers requests ending in "\r" from the master side and
// writes back whatever `answer` returns for each (nothing when it returns "").
class FakeModule {
public:
    using Answer = std::function<std::string(const std::string& request, int index)>;
    FakeModule(int master, Answer answer);
    ~FakeModule();
    void stop();
    std::vector<std::string> requests();

private:
    void run();
    void serve(const std::string& request);

    int m_master;
    Answer m_answer;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::string m_pending;
    std::thread m_thread;
};

// A module that holds a 118-byte block: "ATCB<off>FF\r" is answered with up to `perReply`
// bytes of it from <off>, "ATCM<off><hex>\r" stores the bytes and is answered "ATOK\r".
struct ModuleModel {
    unsigned char block[118] = {0};
    int perReply = 118;

    std::string answer(const std::string& request);
    std::string readReply(int offset) const;
    std::string writeReply(const std::string& request);
};

// "ATCB", four characters, the bytes as blank-separated hex pairs, and "\r\n".
std::string atcb_reply(const unsigned char* bytes, int count);

#endif
