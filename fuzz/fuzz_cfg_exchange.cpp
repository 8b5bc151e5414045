// The module's replies in the configuration exchange: Clora_corvex2_x::initLora, fed any
// bytes as the module's answers.
//
// Input: records (see fuzz_records), each the bytes the module answers to one request, in
// order. The driver runs on the slave of a pseudo-terminal as its port, opened once with
// InitPort; the target plays the module on the master. The exchange's pause after each
// request is where the module answers: the driver's sleep (its _tag_SysSeam_) takes the
// request off the line, sends the next record and waits until the port has it, instead of
// sleeping.
//
// Checked: the read requests ask for offsets 00, then rising by what each reply carried;
// initLora returns 0 exactly when the read phase completed, and then the write phase sends
// the configuration block loaded from the file, in chunks of 40, 40 and 38 bytes at offsets
// 00, 28 and 50, whatever the module answered to them; after a failed read phase nothing is
// written.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "BufHelper.h"
#include "fuzz_util.h"
#include "lora_corvex2_x.h"
#include "pty_open.h"

namespace {

const size_t kMaxRecords = 130;
const size_t kMaxReply = 1024;  // at most what one Read takes, so the line never backs up
const int kLineWaitMs = 2000;

const char kCfgText[] =
    "0 CFG_FLAG0 0x5A\n"
    "0 CFG_CHN_BAUD 0x07\n"
    "0 CFG_MAC0 0x11\n"
    "0 CFG_LEN_ACK 3\n"
    "0 CFG_PKT_ACK {0xAA,0x55,0x01}\n"
    "0 CFG_PKT_PROBE {1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23}\n"
    "0 CFG_INFO_OFF 1\n";

struct Module;
void module_step(Module& m);

// The driver's pauses are the module's turns to answer.
_tag_SysSeam_ module_seam(Module* m) {
    _tag_SysSeam_ sys;
    sys.sleepUs = [m](int64_t) { module_step(*m); };
    return sys;
}

struct Module {
    int master = -1;
    int port = -1;
    _tag_SysSeam_ sys = module_seam(this);
    Clora_corvex2_x lora{sys};
    std::string cfgPath;
    const std::vector<std::string>* records = nullptr;
    size_t next = 0;
    std::vector<std::string> requests;
};

int pending(int fd) {
    int n = 0;
    FUZZ_CHECK(ioctl(fd, FIONREAD, &n) == 0);
    return n;
}

// The fuzzer's timeout alarm (SIGALRM every few seconds, its handler installed without
// SA_RESTART) interrupts a call on the pseudo-terminal now and then; the module side makes it
// again. The driver does the same with its own calls.
template <typename Call>
auto again_if_interrupted(Call call) -> decltype(call()) {
    decltype(call()) rc;
    do {
        rc = call();
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// Waits at most kLineWaitMs for `events` on `fd`.
int wait_for(int fd, short events) {
    struct pollfd pfd = {fd, events, 0};
    return again_if_interrupted([&] { return poll(&pfd, 1, kLineWaitMs); });
}

// A request ends with a carriage return; it may reach the master in pieces.
std::string take_request(int master) {
    std::string req;
    while (req.empty() || req.back() != '\r') {
        FUZZ_CHECK(wait_for(master, POLLIN) == 1);
        char buf[256];
        const ssize_t n = again_if_interrupted([&] { return read(master, buf, sizeof buf); });
        FUZZ_CHECK(n > 0);
        req.append(buf, static_cast<size_t>(n));
    }
    return req;
}

// Writes all of a reply to the master. The master is non-blocking, and on a busy machine the
// pseudo-terminal has taken a write in parts (once in some 10 million), so the rest waits
// until the master is writable again, as a module waits for a line that backed up.
void write_all(int master, const std::string& reply) {
    size_t done = 0;
    while (done < reply.size()) {
        const ssize_t n =
            again_if_interrupted([&] { return write(master, reply.data() + done, reply.size() - done); });
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        FUZZ_CHECK(n < 0 && errno == EAGAIN);
        FUZZ_CHECK(wait_for(master, POLLOUT) == 1);
    }
}

// Sends a reply and waits until all of it can be read from the port.
void send_reply(Module& m, const std::string& reply) {
    const int want = pending(m.port) + static_cast<int>(reply.size());
    write_all(m.master, reply);
    // The line passes a write on in one piece as a rule: wait for the port to become readable,
    // and only then, if some of it is still on its way, in short steps.
    if (!reply.empty() && pending(m.port) < want) {
        FUZZ_CHECK(wait_for(m.port, POLLIN) == 1);
    }
    for (int waited = 0; pending(m.port) < want; ++waited) {
        FUZZ_CHECK(waited < kLineWaitMs * 50);
        struct timespec ts = {0, 20000};
        nanosleep(&ts, nullptr);
    }
}

void module_step(Module& m) {
    m.requests.push_back(take_request(m.master));
    if (m.next < m.records->size()) {
        send_reply(m, (*m.records)[m.next++]);
    }
}

Module& module() {
    static Module* m = nullptr;
    if (m != nullptr) {
        return *m;
    }
    m = new Module;  // lives for the whole run
    std::string slavePath;
    m->master = vzt::open_pty_master(slavePath);
    _tag_PortInfo_ info;
    info.portName = slavePath;
    info.baudRate = 115200;
    info.dataBits = 8;
    info.parity = 'n';
    info.stopBits = 1;
    m->port = m->lora.InitPort(info);
    FUZZ_CHECK(m->port > 0);
    m->cfgPath = fuzz_path("Cfg_lora_r.ini");
    fuzz_write_file(m->cfgPath, kCfgText, sizeof kCfgText - 1);
    return *m;
}

void drain(int fd) {
    char buf[4096];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

// "ATCM", offset, the chunk of the block in hex, CR.
std::string write_request(const unsigned char* block, int offset, int k) {
    char head[8];
    snprintf(head, sizeof head, "ATCM%02X", offset);
    return head + CBufHelper::BufToStr(block + offset, k, '\0') + "\r";
}

void check_requests(const Module& m, int rc) {
    size_t i = 0;
    int offset = 0;
    for (; i < m.requests.size() && m.requests[i].compare(0, 4, "ATCB") == 0; ++i) {
        char want[16];
        snprintf(want, sizeof want, "ATCB%02XFF\r", offset);
        FUZZ_CHECK(m.requests[i] == want);
        // The offset grows by the fields of the reply's data part (spaces plus one).
        if (i < m.records->size()) {
            std::string r = (*m.records)[i];
            if (!r.empty() && r[0] == '\0') {
                r.erase(0, 1);  // Read drops a leading zero byte
            }
            const std::string got = r.size() > 10 ? r.substr(8, r.size() - 10) : std::string();
            int fields = 1;
            for (char ch : got) {
                fields += ch == ' ' ? 1 : 0;
            }
            offset += fields;
        }
    }
    FUZZ_CHECK(i >= 1);
    const size_t writes = m.requests.size() - i;
    if (rc != 0) {
        FUZZ_CHECK(rc == -1 && writes == 0);
        return;
    }
    FUZZ_CHECK(offset >= LORA_CFG_BLOCK_SIZE && writes == 3);
    const unsigned char* block = m.lora.cfgBlock();
    FUZZ_CHECK(m.requests[i] == write_request(block, 0x00, 40));
    FUZZ_CHECK(m.requests[i + 1] == write_request(block, 0x28, 40));
    FUZZ_CHECK(m.requests[i + 2] == write_request(block, 0x50, 38));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_setup();
    std::vector<std::string> records = fuzz_records(data, size, kMaxRecords);
    for (std::string& r : records) {
        if (r.size() > kMaxReply) {
            r.resize(kMaxReply);
        }
    }
    Module& m = module();
    drain(m.master);
    drain(m.port);
    m.records = &records;
    m.next = 0;
    m.requests.clear();
    const int rc = m.lora.initLora(m.cfgPath);
    check_requests(m, rc);
    m.records = nullptr;
    return 0;
}
