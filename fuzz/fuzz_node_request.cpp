// The node responder's checking of requests: CNodeService::Turn, fed any bytes as requests.
//
// Input: one byte that picks the node's data file (missing, empty, 1 byte, 3000 bytes), then
// records (see fuzz_records), each the bytes that arrive on the port before one turn. The
// service runs on one end of a socket pair as its port; the other end plays the root. The
// service's seam neither waits for the port (it only looks whether the port is readable) nor
// pauses between turns. A record of no bytes stands for a line that has closed when it comes
// last (the turn finds the port readable with nothing to read).
//
// Checked after every turn, from the bytes the turn took off the port: a turn serves exactly
// the requests that frame_check_request accepts; every reply is one sound frame carrying the
// request's command; a block reply holds the bytes of the file at the offset asked for, cut
// to 1018 bytes and to the end of the file, zero past the end; size and end replies carry
// the file's size.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "NodeService.h"
#include "fuzz_util.h"
#include "lora_corvex2_x.h"

namespace {

const size_t kMaxRecords = 48;

struct DataFile {
    const char* name;
    std::string content;
    bool exists;
};

std::vector<DataFile>& data_files() {
    static std::vector<DataFile> files;
    if (files.empty()) {
        std::string big(3000, '\0');
        for (size_t i = 0; i < big.size(); ++i) {
            big[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
        }
        files = {{"missing.dat", "", false}, {"empty.dat", "", true}, {"one.dat", "A", true}, {"big.dat", big, true}};
        for (const DataFile& f : files) {
            if (f.exists) {
                fuzz_write_file(fuzz_path(f.name), f.content.data(), f.content.size());
            }
        }
    }
    return files;
}

// The service's wait looks at the port without waiting; its pause does nothing.
_tag_SysSeam_ no_waits() {
    _tag_SysSeam_ sys;
    sys.waitReadable = [](int fd, struct timeval&) {
        struct pollfd pfd = {fd, POLLIN, 0};
        return poll(&pfd, 1, 0);
    };
    sys.sleepUs = [](int64_t) {};
    return sys;
}

int pending(int fd) {
    int n = 0;
    FUZZ_CHECK(ioctl(fd, FIONREAD, &n) == 0);
    return n;
}

std::string drain(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            return out;
        }
        out.append(buf, static_cast<size_t>(n));
    }
}

struct Pair {
    int port = -1;
    int peer = -1;
    ~Pair() {
        if (port >= 0) close(port);
        if (peer >= 0) close(peer);
    }
};

// What the node has measured of its file so far, as its replies report it.
struct Expect {
    const DataFile* file;
    bool measured = false;  // a size query or block request has opened and measured the file
};

void check_block_reply(const DataFile& f, const unsigned char* req, const std::string& reply) {
    const uint32_t offset = frame_block_offset(req);
    uint32_t len = frame_block_datlen(req);
    const uint32_t fileSize = static_cast<uint32_t>(f.content.size());
    if (len > FRAME_MAX_BLOCK) {
        len = FRAME_MAX_BLOCK;
    }
    if (offset < fileSize && fileSize < offset + len) {
        len = fileSize - offset;
    }
    FUZZ_CHECK(reply.size() == 5 + len);
    for (uint32_t i = 0; i < len; ++i) {
        const uint64_t pos = static_cast<uint64_t>(offset) + i;  // the file position, no wrap
        const char want = pos < fileSize ? f.content[pos] : '\0';
        FUZZ_CHECK(reply[4 + i] == want);
    }
}

// One turn's request (the bytes the turn read) against the turn's result and reply.
void check_turn(Expect& e, const std::string& taken, NodeTurn turn, const std::string& reply) {
    // Read drops one leading zero byte and fills at most NODE_RX_BUF bytes.
    std::string req = taken;
    if (!req.empty() && req[0] == '\0') {
        req.erase(0, 1);
    }
    FUZZ_CHECK(req.size() <= NODE_RX_BUF);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(req.data());
    const FrameCheck chk = frame_check_request(p, static_cast<int>(req.size()));
    if (chk.status != FRAME_OK) {
        FUZZ_CHECK(turn != NODE_TURN_SERVED && reply.empty());
        return;
    }
    FUZZ_CHECK(turn == NODE_TURN_SERVED);
    const DataFile& f = *e.file;
    if (!f.exists) {
        // No file: only an end request is answered, with the size of no measurement.
        FUZZ_CHECK(chk.cmd == CMD_END_QUEST ? reply.size() == 9 : reply.empty());
    }
    if (reply.empty()) {
        return;
    }
    const unsigned char* r = reinterpret_cast<const unsigned char*>(reply.data());
    const FrameCheck rchk = frame_check_reply(r, static_cast<int>(reply.size()));
    FUZZ_CHECK(rchk.status == FRAME_OK && rchk.cmd == chk.cmd);
    FUZZ_CHECK(reply.size() == FRAME_OVERHEAD + static_cast<size_t>(rchk.len) && reply.size() <= FRAME_MAX_LEN);
    FUZZ_CHECK(r[0] == 0x2A);
    switch (chk.cmd) {
    case CMD_START_QUEST:
        FUZZ_CHECK(frame_size_value(r) == f.content.size());
        e.measured = true;
        break;
    case CMD_DATA_BLOCK:
        check_block_reply(f, p, reply);
        e.measured = true;
        break;
    default:
        FUZZ_CHECK(frame_size_value(r) == (e.measured ? f.content.size() : 0));
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    fuzz_setup();
    Expect e;
    e.file = &data_files()[data[0] & 3];
    const std::vector<std::string> records = fuzz_records(data + 1, size - 1, kMaxRecords);
    Pair pair;
    int sv[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0);
    pair.port = sv[0];
    pair.peer = sv[1];
    FUZZ_CHECK(fcntl(pair.port, F_SETFL, fcntl(pair.port, F_GETFL) | O_NONBLOCK) == 0);
    FUZZ_CHECK(fcntl(pair.peer, F_SETFL, fcntl(pair.peer, F_GETFL) | O_NONBLOCK) == 0);

    Clora_corvex2_x lora;
    static const _tag_SysSeam_ sys = no_waits();
    CNodeService node(lora, pair.port, 0x2A, fuzz_path(e.file->name), sys);
    std::string stream;  // bytes sent to the node and not yet taken by a turn
    bool closed = false;
    for (size_t i = 0; i < records.size() && !closed; ++i) {
        const std::string& rec = records[i];
        if (!rec.empty()) {
            FUZZ_CHECK(write(pair.peer, rec.data(), rec.size()) == static_cast<ssize_t>(rec.size()));
            stream += rec;
        } else if (stream.empty()) {
            if (i + 1 < records.size()) {
                continue;  // nothing to read: the turn would only wait
            }
            FUZZ_CHECK(shutdown(pair.peer, SHUT_WR) == 0);
            closed = true;
        }
        // Turns until the bytes sent have been taken (a record longer than the node's
        // buffer takes several).
        do {
            const int before = pending(pair.port);
            const NodeTurn turn = node.Turn();
            const int taken = before - pending(pair.port);
            FUZZ_CHECK(taken >= 0 && static_cast<size_t>(taken) <= stream.size());
            FUZZ_CHECK(taken > 0 || closed);
            const std::string reply = drain(pair.peer);
            if (closed && taken == 0) {
                FUZZ_CHECK(turn == NODE_TURN_NO_DATA && reply.empty());
            } else {
                check_turn(e, stream.substr(0, static_cast<size_t>(taken)), turn, reply);
            }
            stream.erase(0, static_cast<size_t>(taken));
        } while (!stream.empty());
    }
    return 0;
}
