// The root tester's judging of replies: transfer_tick of the transfer cycle, fed any bytes
// as the node's replies.
//
// Input: one byte that picks the block size (`packetSize`), then records (see fuzz_records),
// each the bytes that arrive as the reply to one request. The cycle runs on one end of a
// socket pair as its port; the other end plays the node: each time the cycle sleeps after
// writing a request, the request is taken and checked, input not yet read by the cycle is
// discarded (as Write's flush does on the serial port), and the next record is sent. The
// cycle's clock is a counter, so nothing waits. Ticks run until every record has been sent
// and judged, through the pauses between transfers (each cut to two ticks).
//
// The result log line of every finished transfer is built by OutputTestLog as in the
// program, but no shell is started to append it (that alone would hold the target to about a
// hundred inputs a second): the cycle's seam takes the command, checks that it appends to the
// result log, and reports success.
//
// Checked after every tick and on every request: the requests are sound frames asking
// only for bytes of the file that remain; `offset` never passes the size; the data file
// holds exactly `offset` bytes, and the bytes a tick added are the data bytes of the reply it
// judged; an end request goes out only when the whole file is stored; a success is counted
// only for an end reply to an end request; one result line is logged per finished transfer.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "BufHelper.h"
#include "OutputTestLog.h"
#include "TransferCycle.h"
#include "fuzz_util.h"
#include "lora_corvex2_x.h"

namespace {

const int kPacketSizes[8] = {256, 1, 1018, 2000, 100, 65535, 7, 1024};
const size_t kMaxRecords = 64;
// The pauses between transfers are cut to two ticks (see the tick loop): the idle ticks change
// nothing but the clock, and two take both ways of the count-down (on, and back to work).
// The 600 of a pause after every transfer held the target to about 500 inputs a second.
const int kPauseTicks = 2;
const int kMaxTicks = 64 * (kPauseTicks + 2);


struct Node {
    int port = -1;  // the cycle's end
    int peer = -1;  // the node's end
    std::vector<std::string> records;
    size_t next = 0;
    size_t bytesSent = 0;
    // Set before each tick, cleared when its request has been taken: the cycle writes at most
    // one request a tick, so the sleeps after it (while the cycle reads the reply) need not
    // look for another, which would be a read that finds nothing at each of them.
    bool awaiting = false;
    _tag_RootCycle_* cycle = nullptr;

    ~Node() {
        if (port >= 0) close(port);
        if (peer >= 0) close(peer);
    }
};

void set_nonblocking(int fd) {
    FUZZ_CHECK(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) == 0);
}

// What the socket holds now. A read that does not fill the buffer has taken all of it (the
// other end writes only between the target's reads), which saves a read that finds nothing.
std::string drain(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
        }
        if (n < static_cast<ssize_t>(sizeof buf)) {
            return out;
        }
    }
}

long data_file_size(const _tag_RootCycle_& c) {
    struct stat st;
    FUZZ_CHECK(fstat(fileno(c.transfer.fpData), &st) == 0);
    return static_cast<long>(st.st_size);
}

// A request as the cycle wrote it, checked against the cycle's state.
void check_request(const _tag_RootCycle_& c, const std::string& req) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(req.data());
    const int n = static_cast<int>(req.size());
    FUZZ_CHECK(frame_check_request(p, n).status == FRAME_OK);
    FUZZ_CHECK(p[0] == 1);
    switch (p[1]) {
    case CMD_START_QUEST:
        FUZZ_CHECK(n == 5 && c.transfer.dwLen == 0);
        break;
    case CMD_DATA_BLOCK: {
        FUZZ_CHECK(n == 11);
        const uint32_t offset = frame_block_offset(p);
        const uint16_t datLen = frame_block_datlen(p);
        FUZZ_CHECK(offset == c.transfer.offset && offset < c.transfer.dwLen);
        FUZZ_CHECK(datLen >= 1 || (c.setup.packetSize & 0xFFFF) == 0);
        FUZZ_CHECK(datLen <= c.transfer.dwLen - offset);
        break;
    }
    case CMD_END_QUEST:
        // The whole file is stored before the transfer is ended.
        FUZZ_CHECK(n == 5 && c.transfer.dwLen > 0 && c.transfer.offset == c.transfer.dwLen);
        FUZZ_CHECK(c.transfer.fpData != nullptr && data_file_size(c) == static_cast<long>(c.transfer.dwLen));
        break;
    default:
        FUZZ_CHECK(!"unknown request");
    }
}

// The node's side, run whenever the cycle sleeps.
void node_step(Node& node) {
    if (!node.awaiting) {
        return;
    }
    const std::string req = drain(node.peer);
    if (req.empty()) {
        return;
    }
    node.awaiting = false;
    check_request(*node.cycle, req);
    (void)drain(node.port);  // what Write's flush discards on a serial port
    if (node.next < node.records.size()) {
        const std::string& reply = node.records[node.next++];
        if (!reply.empty()) {
            FUZZ_CHECK(write(node.peer, reply.data(), reply.size()) == static_cast<ssize_t>(reply.size()));
            node.bytesSent += reply.size();
        }
    }
}

// The data file, open for reading. The cycle opens it with "wb" at every transfer, which
// empties the same file, so one descriptor serves the whole process; it is opened once the
// cycle has made the file.
int data_file_reader(const _tag_RootCycle_& c) {
    static int fd = -1;
    if (fd < 0) {
        fd = open(c.setup.dataPath.c_str(), O_RDONLY | O_CLOEXEC);
        FUZZ_CHECK(fd >= 0);
    }
    return fd;
}

// The bytes a tick stored from `from` on are the data of the reply it judged.
void check_stored(const _tag_RootCycle_& c, uint32_t from) {
    if (c.transfer.fpData == nullptr || c.transfer.offset <= from) {
        return;
    }
    const size_t n = c.transfer.offset - from;
    FUZZ_CHECK(n <= ROOT_RX_BUF - FRAME_OVERHEAD);
    unsigned char stored[ROOT_RX_BUF];
    FUZZ_CHECK(pread(data_file_reader(c), stored, n, static_cast<off_t>(from)) == static_cast<ssize_t>(n));
    FUZZ_CHECK(memcmp(stored, c.buffers.szBuf + FRAME_HEAD_LEN, n) == 0);
}

void check_state(const _tag_RootCycle_& c) {
    FUZZ_CHECK(c.transfer.nErrCount >= 0 && c.transfer.nErrCount <= ERR_LIMIT + 1);
    FUZZ_CHECK(c.transfer.dwLen == 0 ? c.transfer.offset == 0 : c.transfer.offset <= c.transfer.dwLen);
    if (c.transfer.fpData != nullptr) {
        FUZZ_CHECK(data_file_size(c) == static_cast<long>(c.transfer.offset));
    }
    FUZZ_CHECK(c.nRunState == STATE_RUN || c.nRunState == STATE_PAUSE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    fuzz_setup();
    testLogFile = fuzz_path("logVedaZazur.txt");
    Node node;
    node.records = fuzz_records(data + 1, size - 1, kMaxRecords);
    int sv[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0);
    node.port = sv[0];
    node.peer = sv[1];
    set_nonblocking(node.port);
    set_nonblocking(node.peer);

    Clora_corvex2_x lora;
    _tag_TestLogInfo_ info{};
    _tag_RootCycle_ c;
    transfer_init(c, lora, node.port, 1, 1, kPacketSizes[data[0] & 7], info);
    c.setup.dataPath = fuzz_path("tmp/vedazazur.dat");
    node.cycle = &c;
    int64_t nowUs = 1700000000LL * 1000000;
    c.clock.now = [&nowUs](struct timeval& tv) {
        tv.tv_sec = static_cast<time_t>(nowUs / 1000000);
        tv.tv_usec = static_cast<suseconds_t>(nowUs % 1000000);
    };
    c.clock.sleepUs = [&nowUs, &node](int64_t us) {
        nowUs += us;
        if (node.cycle->nRunState == STATE_RUN) {  // a pause sends nothing
            node_step(node);
        }
    };
    int logLines = 0;  // result log lines the cycle asked the shell to append
    c.clock.runShell = [&logLines](const char* cmd) {
        FUZZ_CHECK(cmd != nullptr && strncmp(cmd, "printf \"", 8) == 0);
        FUZZ_CHECK(strstr(cmd, "logVedaZazur.txt") != nullptr);
        ++logLines;
        return 0;
    };

    for (int tick = 0; tick < kMaxTicks; ++tick) {
        const int64_t succ = c.counters.nSuccCount;
        const uint32_t offset = c.transfer.offset;
        const bool active = c.nRunState == STATE_RUN;
        node.awaiting = true;
        transfer_tick(c);
        if (active) {
            check_state(c);
            check_stored(c, offset);
            if (c.nRunState == STATE_PAUSE) {
                FUZZ_CHECK(c.nPauseTicks == PAUSE_TICKS);
                c.nPauseTicks = kPauseTicks;
            }
        }
        if (c.counters.nSuccCount != succ) {
            FUZZ_CHECK(c.counters.nSuccCount == succ + 1 && c.buffers.szSend[1] == CMD_END_QUEST);
        }
        if (node.next >= node.records.size() && c.nRunState == STATE_RUN) {
            break;
        }
    }
    // Each tick's request was taken in that tick: none is left.
    FUZZ_CHECK(drain(node.peer).empty());
    // A frame counted is a read of 5 bytes or more.
    FUZZ_CHECK(info.llFrameTotal <= static_cast<int64_t>(node.bytesSent / FRAME_OVERHEAD));
    // One result line per finished transfer.
    FUZZ_CHECK(logLines == c.counters.nSuccCount + c.counters.nFailCount);
    return 0;
}
