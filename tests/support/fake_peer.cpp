/*
 * Scripted counterparts for code under test on a pseudo-terminal. FakeNode works in the caller's
 * thread: serve reads bytes from the master until one frame is whole and records it. The test's
 * script may answer it; otherwise answer builds a size, end or block reply with the frame helpers.
 * deliver then writes the reply and waits for it on the slave. FakeModule runs its own thread that
 * splits the master's input at each carriage return, records each request under a mutex and writes
 * back what its Answer gives; ModuleModel is one such Answer, holding a 118-byte block read with
 * ATCB and written with ATCM.
 */
#include "fake_peer.h"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "BufHelper.h"
#include "frame.h"

namespace vzt {

// ---- FakeNode ----

void FakeNode::serve() {
    // An empty request means nothing whole arrived within read_request's five seconds; the failure
    // is recorded and nothing is sent back.
    const Bytes req = read_request();
    if (req.empty()) {
        ADD_FAILURE() << "no request from the root";
        return;
    }
    requests.push_back(req);
    Bytes reply;
    // The request is stored first, so the script's index is its position in requests, from 0. A
    // missing script, or one returning false, leaves the reply to answer; a script returning true
    // with an empty reply makes deliver send nothing.
    if (!(script && script(requests.size() - 1, req, reply))) {
        reply = answer(req);
    }
    deliver(reply);
}

Bytes FakeNode::answer(const Bytes& req) const {
    Bytes out(NODE_TX_BUF, 0);
    int n = 0;
    // The command byte sits at index 1; every command other than the two quest commands is
    // answered as a block request, with offset and length taken from the request frame.
    switch (req[1]) {
    case CMD_START_QUEST:
        n = frame_size_reply(out.data(), nodeAddr, static_cast<uint32_t>(file.size()));
        break;
    case CMD_END_QUEST:
        n = frame_end_reply(out.data(), nodeAddr, static_cast<uint32_t>(file.size()));
        break;
    default:
        return block(frame_block_offset(req.data()), frame_block_datlen(req.data()));
    }
    // The frame helpers return the length they wrote, so the NODE_TX_BUF-sized buffer is cut down
    // to it.
    out.resize(static_cast<size_t>(n));
    return out;
}

Bytes FakeNode::block(uint32_t offset, uint32_t want) const {
    uint32_t n = std::min<uint32_t>(want, FRAME_MAX_BLOCK);
    const uint32_t size = static_cast<uint32_t>(file.size());
    // Only a block that starts inside the file and runs past its end is shortened: with a
    // 3000-byte file, offset 2800 and n 500 give n = 200. A block starting at or beyond the end
    // keeps its length, and block_of fills it with zeros.
    if (offset < size && size < offset + n) {
        n = size - offset;
    }
    return block_of(offset, n);
}

Bytes FakeNode::block_of(uint32_t offset, uint32_t n) const {
    // The data goes after FRAME_HEAD_LEN header bytes, and bytes past the end of the file stay 0;
    // frame_block_reply_seal then completes the frame from the node address and n.
    Bytes out(FRAME_OVERHEAD + n, 0);
    for (uint32_t i = 0; i < n && offset + i < file.size(); ++i) {
        out[FRAME_HEAD_LEN + i] = file[offset + i];
    }
    frame_block_reply_seal(out.data(), nodeAddr, static_cast<uint16_t>(n));
    return out;
}

std::vector<std::string> FakeNode::described() const {
    std::vector<std::string> out;
    for (const Bytes& r : requests) {
        // Numbers are printed in decimal, and only data block requests carry offset and length: a
        // request for 1018 bytes at offset 0 reads as its command number followed by ":0:1018".
        std::string d = std::to_string(r[1]);
        if (r[1] == CMD_DATA_BLOCK) {
            d += ":" + std::to_string(frame_block_offset(r.data())) + ":" + std::to_string(frame_block_datlen(r.data()));
        }
        out.push_back(d);
    }
    return out;
}

void FakeNode::write_later() {
    // later is emptied after the write, so a second call sends nothing.
    deliver(later);
    later.clear();
}

Bytes FakeNode::read_request() {
    Bytes req;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        // A request is whole once the header is in and the buffer holds FRAME_OVERHEAD plus the
        // length read from byte 2; bytes beyond that stay in the returned request. The check comes
        // before each read, so a request that is already complete returns at once.
        if (req.size() >= static_cast<size_t>(FRAME_HEAD_LEN) &&
            req.size() >= static_cast<size_t>(FRAME_OVERHEAD + CBufHelper::wdFromBuf(req.data() + 2))) {
            return req;
        }
        pollfd p{pty.master(), POLLIN, 0};
        // The 50 ms poll keeps the loop from spinning while the line is quiet; the deadline is
        // checked on each pass.
        poll(&p, 1, 50);
        unsigned char buf[256];
        const ssize_t n = read(pty.master(), buf, sizeof buf);
        if (n > 0) {
            req.insert(req.end(), buf, buf + n);
        }
    }
    // Returned empty when the five seconds run out, whether or not part of a frame came in.
    return Bytes();
}

void FakeNode::deliver(const Bytes& bytes) {
    if (!bytes.empty()) {
        // ASSERT_TRUE returns from deliver on a failed write, so there is no wait then; otherwise
        // serve returns only once the slave side holds the whole reply.
        ASSERT_TRUE(write_all(pty.master(), bytes));
        wait_input(pty.slave(), bytes.size());
    }
}

// ---- FakeModule ----

FakeModule::FakeModule(int master, Answer answer) : m_master(master), m_answer(std::move(answer)) {
    // The thread is started in the body, after every member is constructed, because run uses them
    // at once.
    m_thread = std::thread([this] { run(); });
}

FakeModule::~FakeModule() {
    stop();
}

void FakeModule::stop() {
    // Only a joinable thread is stopped, so stop can run from the test and again from the
    // destructor; destroying a joinable std::thread would end the program.
    if (m_thread.joinable()) {
        m_stop = true;
        m_thread.join();
    }
}

std::vector<std::string> FakeModule::requests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy taken under the lock, since the thread may be appending at the same time.
    return m_requests;
}

void FakeModule::run() {
    char buf[512];
    // After a stop request, one more pass collects what is still on the line.
    for (bool last = false; !last;) {
        // last is read before polling, so a stop seen at the top still gets this pass, with a
        // longer 50 ms wait for bytes still arriving; the loop then ends whether or not anything
        // came.
        last = m_stop.load();
        pollfd pfd{m_master, POLLIN, 0};
        if (poll(&pfd, 1, last ? 50 : 10) <= 0 || (pfd.revents & POLLIN) == 0) {
            if (pfd.revents & (POLLHUP | POLLERR)) {
                // With the slave closed, poll reports POLLHUP at once; the short sleep keeps the
                // loop from spinning until the code under test opens it.
                usleep(10000);  // slave not open (yet)
            }
            continue;
        }
        const ssize_t n = read(m_master, buf, sizeof buf);
        if (n <= 0) {
            continue;
        }
        m_pending.append(buf, static_cast<size_t>(n));
        // Each request ends at its '\r' and keeps it, while a trailing part without '\r' stays in
        // m_pending for the next read. For example, "ATCB00" then "FF\rAT" yields one request,
        // "ATCB00FF\r", and leaves "AT".
        for (size_t cr = m_pending.find('\r'); cr != std::string::npos; cr = m_pending.find('\r')) {
            serve(m_pending.substr(0, cr + 1));
            m_pending.erase(0, cr + 1);
        }
    }
}

void FakeModule::serve(const std::string& request) {
    int index;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Recording and taking the index share one lock, so indices follow the order of the
        // requests; m_answer runs outside it, so requests() never waits on a slow answer.
        m_requests.push_back(request);
        index = static_cast<int>(m_requests.size()) - 1;
    }
    const std::string reply = m_answer(request, index);
    if (!reply.empty()) {
        write_all(m_master, reply);
    }
}

// ---- ModuleModel ----

namespace {

int hex_digit(char c) {
    // Both letter cases are accepted; any other character gives -1, which hex_byte passes on.
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

int hex_byte(const std::string& s, size_t pos) {
    // Two characters are needed from pos, so pos + 1 must be inside the string; for example, "AB"
    // at pos 0 gives 171.
    if (pos + 1 >= s.size()) {
        return -1;
    }
    const int hi = hex_digit(s[pos]);
    const int lo = hex_digit(s[pos + 1]);
    return (hi < 0 || lo < 0) ? -1 : hi * 16 + lo;
}

}  // namespace

std::string atcb_reply(const unsigned char* bytes, int count) {
    std::string reply = "ATCB0000";
    char pair[4];
    for (int i = 0; i < count; ++i) {
        snprintf(pair, sizeof pair, "%02X", bytes[i]);
        if (i > 0) {
            reply += ' ';
        }
        reply += pair;
    }
    return reply + "\r\n";
}

std::string ModuleModel::readReply(int offset) const {
    // An offset outside the block, including the -1 of a malformed one, gets "ATER\r".
    if (offset < 0 || offset >= 118) {
        return "ATER\r";
    }
    // The reply is cut at the end of the block: with perReply 118 and offset 100 it carries 18
    // bytes.
    const int count = std::min(perReply, 118 - offset);
    return atcb_reply(block + offset, count);
}

std::string ModuleModel::writeReply(const std::string& request) {
    const int offset = hex_byte(request, 4);
    // The request must end in '\r' and carry a valid offset pair at index 4.
    if (offset < 0 || request.back() != '\r') {
        return "ATER\r";
    }
    size_t pos = 6;
    // Pairs are read from index 6 until fewer than two characters remain, the '\r' counted.
    // "ATCM05AB\r" stores 0xAB at 5, while "ATCM05ABC\r" pairs 'C' with '\r' and gets "ATER\r".
    // Bytes before a bad pair are already stored, and bytes past index 117 are dropped.
    for (int i = offset; i < 118 && pos + 1 < request.size(); ++i, pos += 2) {
        const int b = hex_byte(request, pos);
        if (b < 0) {
            return "ATER\r";
        }
        block[i] = static_cast<unsigned char>(b);
    }
    return "ATOK\r";
}

std::string ModuleModel::answer(const std::string& request) {
    if (request.compare(0, 4, "ATCB") == 0) {
        // hex_byte gives -1 for a missing or bad offset, which readReply rejects.
        return readReply(hex_byte(request, 4));
    }
    if (request.compare(0, 4, "ATCM") == 0) {
        return writeReply(request);
    }
    return "ATER\r";
}

}  // namespace vzt
