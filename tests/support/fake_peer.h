// Scripted peers on the master side of a pseudo-terminal, for code under test on the slave side:
// a node that answers the root's requests, and a radio module that answers the driver's
// configuration exchange.
#ifndef TESTS_SUPPORT_FAKE_PEER_H
#define TESTS_SUPPORT_FAKE_PEER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pty.h"

namespace vzt {

// The node side of the link. serve() reads one request and answers it as a node that follows the
// protocol would, unless the test's script answers instead. It runs in the test's thread, where
// the code under test would wait for the reply (a root's sleep after its request).
class FakeNode {
public:
    // Called for each request (its index from 0); returns true with `reply` set (empty: no
    // reply at all) to answer in the node's place.
    using Script = std::function<bool(size_t index, const Bytes& request, Bytes& reply)>;

    // The descriptor the code under test reads and writes.
    int slave() const { return pty.slave(); }

    // Waits for one whole request, records it and writes the reply (if any).
    void serve();
    // The reply a node that follows the protocol gives.
    Bytes answer(const Bytes& req) const;
    // A block reply: at most 1018 bytes, cut at the end of the file.
    Bytes block(uint32_t offset, uint32_t want) const;
    // A block reply of exactly n bytes from the file at offset (zero past its end).
    Bytes block_of(uint32_t offset, uint32_t n) const;
    // Requests as text: "11", "12:offset:datLen", "13".
    std::vector<std::string> described() const;
    // Writes `later`, the bytes a script wants to reach the code under test one read after its
    // reply, and empties it.
    void write_later();

    PtyPair pty;
    Bytes file;
    unsigned char nodeAddr = 0x21;
    std::vector<Bytes> requests;
    Script script;
    Bytes later;

private:
    Bytes read_request();
    // Writes bytes and waits until the slave side can read all of them.
    void deliver(const Bytes& bytes);
};

// The radio module side: a thread gathers requests ending in "\r" from the master and writes
// back whatever `answer` returns for each (nothing when it returns "").
class FakeModule {
public:
    using Answer = std::function<std::string(const std::string& request, int index)>;
    FakeModule(int master, Answer answer);
    ~FakeModule();
    FakeModule(const FakeModule&) = delete;
    FakeModule& operator=(const FakeModule&) = delete;
    // Ends the thread after one more pass over what is still on the line.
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

}  // namespace vzt

#endif
