// vz_sim_load: plays the root tester and the node responder on many pairs of the
// simulator's ports at once, with the programs' pacing, and measures how late the
// frames arrive against the simulator's link model. One thread, one poll loop.
//
// Root of each link (its even port): a size query, block requests of --packet bytes
// for --file bytes, an end request, then --pause-ms and the next transfer. Each
// request is written at a tick; the root reads `delay` ms after it and up to five
// times `delay` apart; the read that finds the reply whole is followed by one more
// `delay` (none after the fifth) and the tick's 50 ms. No reply by the fifth read ends
// the transfer.
// Node of each link (its odd port): answers a request as soon as it is in, unless it
// is within the 50 ms pause after its last reply; then at the end of the pause.
//
// Every frame's arrival (the moment poll reports its bytes) minus its write and the
// modelled delivery time on a free channel is its excess: the simulator's input and
// output lateness plus this program's own wake-up, so an upper bound of what the
// simulator adds. The simulator's own figure is the lateness in its counters.
//
// With --baseline SECONDS it opens no port and only sleeps until deadlines 2 to 5 ms
// apart (about as many wake-ups as the simulator makes at 100 links), with the same
// timer slack as the simulator, and reports how late it woke: what the machine's
// scheduler alone costs at that moment, to set beside the simulator's figures.
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "SimOptions.h"
#include "SimPty.h"
#include "SimTiming.h"
#include "frame.h"

namespace {

const int64_t kTickUs = 50 * 1000;       // the root's sleep at the end of every tick
const int64_t kNodePauseUs = 50 * 1000;  // the node's pause after each reply
const int kReads = 5;

struct Config {
    std::string portsFile;
    int links = 0;  // 0: every pair in the ports file
    double seconds = 60;
    int delayMs = 129;
    int packet = 256;
    int fileBytes = 2048;
    int pauseMs = 0;
    int simPid = 0;
    SimOptions sim;  // the LoRa settings the simulator runs with
};

int64_t nowUs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

enum Step { SizeQuery, Block, End };

struct RootSide {
    int fd = -1;
    Step step = SizeQuery;
    int offset = 0;
    int64_t nextTickUs = 0;     // when the next request is written (0: waiting for a reply)
    int64_t sentUs = 0;         // when the request was written
    int read = 0;               // reads made since
    size_t want = 0;            // length of the reply
    std::vector<uint8_t> got;   // bytes of the reply so far
    int64_t expectUs = 0;       // modelled delivery time of the reply
};

struct NodeSide {
    int fd = -1;
    int64_t pauseUntilUs = 0;
    std::vector<uint8_t> request;  // waiting to be answered
};

struct Pair {
    RootSide root;
    NodeSide node;
    int64_t requestSentUs = 0;    // for the excess of the request's arrival
    int64_t requestExpectUs = 0;
};

struct Figures {
    std::vector<int64_t> excessUs;  // one per frame that arrived
    int64_t transfers = 0, completed = 0, missing = 0, requests = 0;
};

class Load {
public:
    Load(const Config& cfg, std::vector<Pair> pairs) : m_cfg(cfg), m_pairs(std::move(pairs)) {}
    ~Load() {
        if (m_epoll >= 0) {
            close(m_epoll);
        }
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;
    // Watches every port (epoll, so that this program's own load stays small).
    bool Open();
    void Start(int64_t t0);
    // One turn: waits for input or the next tick, then handles both.
    void Turn();
    const Figures& Result() const { return m_fig; }

private:
    int64_t NextEventUs() const;
    int64_t NextReadUs(const RootSide& r) const {
        return r.sentUs + static_cast<int64_t>(r.read + 1) * m_cfg.delayMs * 1000;
    }
    void Input(Pair& p, bool rootSide, int64_t t);
    void Due(Pair& p, int64_t t);
    void RootTick(Pair& p);
    void RootRead(Pair& p, int64_t t);
    void NodeAnswer(Pair& p);
    void WriteFrame(int fd, const uint8_t* f, int n);

    Config m_cfg;
    std::vector<Pair> m_pairs;
    Figures m_fig;
    int m_epoll = -1;
    std::vector<double> m_modelMs = std::vector<double>(FRAME_MAX_LEN + 1, -1);
    double ModelMs(int bytes);
};

double Load::ModelMs(int bytes) {
    double& ms = m_modelMs[static_cast<size_t>(bytes)];
    if (ms < 0) {
        ms = frameDeliveryMs(m_cfg.sim, bytes);
    }
    return ms;
}

void Load::WriteFrame(int fd, const uint8_t* f, int n) {
    ssize_t w;
    do {
        w = write(fd, f, static_cast<size_t>(n));
    } while (w < 0 && errno == EINTR);
}

bool Load::Open() {
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    for (size_t i = 0; m_epoll >= 0 && i < 2 * m_pairs.size(); ++i) {
        struct epoll_event ev;
        memset(&ev, 0, sizeof ev);
        ev.events = EPOLLIN;
        ev.data.u32 = static_cast<uint32_t>(i);
        const int fd = i % 2 == 0 ? m_pairs[i / 2].root.fd : m_pairs[i / 2].node.fd;
        if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
            return false;
        }
    }
    return m_epoll >= 0;
}

void Load::Start(int64_t t0) {
    // Spread the links' first ticks over one tick length, as independent roots would be.
    const int64_t spreadUs = kReads * m_cfg.delayMs * 1000LL + kTickUs;
    for (size_t i = 0; i < m_pairs.size(); ++i) {
        m_pairs[i].root.nextTickUs = t0 + spreadUs * static_cast<int64_t>(i) / static_cast<int64_t>(m_pairs.size());
    }
}

void Load::RootTick(Pair& p) {
    RootSide& r = p.root;
    uint8_t f[FRAME_MAX_LEN + 1];
    int n = 0;
    int block = 0;
    if (r.step == SizeQuery) {
        n = frame_size_query(f, 1);
        ++m_fig.transfers;
    } else if (r.step == Block) {
        block = std::min(m_cfg.packet, m_cfg.fileBytes - r.offset);
        n = frame_block_request(f, 1, static_cast<uint32_t>(r.offset), static_cast<uint16_t>(block));
    } else {
        n = frame_end_request(f, 1);
    }
    r.want = static_cast<size_t>(r.step == Block ? FRAME_OVERHEAD + block : FRAME_OVERHEAD + SIZE_REPLY_PAYLOAD);
    r.got.clear();
    WriteFrame(r.fd, f, n);
    r.sentUs = nowUs();
    r.read = 0;
    r.nextTickUs = 0;
    p.requestSentUs = r.sentUs;
    p.requestExpectUs = r.sentUs + static_cast<int64_t>(ModelMs(n) * 1000);
    ++m_fig.requests;
}

// The root's k-th read after its request: the reply is there whole, or not yet.
void Load::RootRead(Pair& p, int64_t t) {
    RootSide& r = p.root;
    ++r.read;
    const int64_t delayUs = m_cfg.delayMs * 1000LL;
    if (r.got.size() >= r.want) {
        const int64_t end = r.sentUs + r.read * delayUs + (r.read < kReads ? delayUs : 0) + kTickUs;
        if (r.step == SizeQuery) {
            r.step = Block;
            r.offset = 0;
        } else if (r.step == Block) {
            r.offset += static_cast<int>(r.want) - FRAME_OVERHEAD;
            r.step = r.offset >= m_cfg.fileBytes ? End : Block;
        } else {
            r.step = SizeQuery;
            ++m_fig.completed;
            r.nextTickUs = end + m_cfg.pauseMs * 1000LL;
            return;
        }
        r.nextTickUs = end;
    } else if (r.read == kReads) {
        ++m_fig.missing;
        r.step = SizeQuery;
        r.nextTickUs = t + kTickUs + m_cfg.pauseMs * 1000LL;
    }
}

void Load::NodeAnswer(Pair& p) {
    NodeSide& nd = p.node;
    uint8_t f[FRAME_MAX_LEN + 1];
    const uint8_t cmd = nd.request.size() > 1 ? nd.request[1] : 0;
    int n;
    if (cmd == CMD_DATA_BLOCK && nd.request.size() >= 11) {
        const uint16_t len = frame_block_datlen(nd.request.data());
        for (int i = 0; i < len; ++i) {
            f[FRAME_HEAD_LEN + i] = static_cast<uint8_t>(i * 7 + 3);
        }
        n = frame_block_reply_seal(f, 2, len);
    } else if (cmd == CMD_END_QUEST) {
        n = frame_end_reply(f, 2, static_cast<uint32_t>(m_cfg.fileBytes));
    } else {
        n = frame_size_reply(f, 2, static_cast<uint32_t>(m_cfg.fileBytes));
    }
    nd.request.clear();
    WriteFrame(nd.fd, f, n);
    const int64_t sent = nowUs();
    p.root.expectUs = sent + static_cast<int64_t>(ModelMs(n) * 1000);
    nd.pauseUntilUs = sent + kNodePauseUs;
}

void Load::Input(Pair& p, bool rootSide, int64_t t) {
    uint8_t buf[2048];
    const int fd = rootSide ? p.root.fd : p.node.fd;
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        if (rootSide) {
            p.root.got.insert(p.root.got.end(), buf, buf + n);
            if (p.root.got.size() >= p.root.want && p.root.expectUs > 0) {
                m_fig.excessUs.push_back(t - p.root.expectUs);
                p.root.expectUs = 0;
            }
        } else {
            p.node.request.insert(p.node.request.end(), buf, buf + n);
            if (p.requestExpectUs > 0) {
                m_fig.excessUs.push_back(t - p.requestExpectUs);
                p.requestExpectUs = 0;
            }
        }
    }
}

void Load::Due(Pair& p, int64_t t) {
    if (p.root.nextTickUs > 0 && p.root.nextTickUs <= t) {
        RootTick(p);
    } else if (p.root.nextTickUs == 0 && NextReadUs(p.root) <= t) {
        RootRead(p, t);
    }
    if (!p.node.request.empty() && p.node.pauseUntilUs <= t) {
        NodeAnswer(p);
    }
}

int64_t Load::NextEventUs() const {
    int64_t next = INT64_MAX;
    for (const Pair& p : m_pairs) {
        const RootSide& r = p.root;
        next = std::min(next, r.nextTickUs > 0 ? r.nextTickUs : NextReadUs(r));
        if (!p.node.request.empty()) {
            next = std::min(next, p.node.pauseUntilUs);
        }
    }
    return next;
}

void Load::Turn() {
    const int64_t wait = std::max<int64_t>(0, NextEventUs() - nowUs());
    struct pollfd pfd = {m_epoll, POLLIN, 0};
    struct timespec ts = {static_cast<time_t>(wait / 1000000), static_cast<long>(wait % 1000000) * 1000};
    if (ppoll(&pfd, 1, &ts, nullptr) > 0) {
        struct epoll_event evs[64];
        const int n = epoll_wait(m_epoll, evs, 64, 0);
        const int64_t t = nowUs();
        for (int i = 0; i < n; ++i) {
            const uint32_t port = evs[i].data.u32;
            Input(m_pairs[port / 2], port % 2 == 0, t);
        }
    }
    const int64_t t = nowUs();
    for (Pair& p : m_pairs) {
        Due(p, t);
    }
}

// CPU seconds (user + system) of a process, from /proc; -1 when it cannot be read.
double processCpuSeconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    // Fields after the command name: state is field 3; utime and stime are 14 and 15.
    std::vector<std::string> f;
    size_t pos = close + 2;
    while (pos < stat.size()) {
        const size_t sp = stat.find(' ', pos);
        f.push_back(stat.substr(pos, sp - pos));
        pos = sp == std::string::npos ? stat.size() : sp + 1;
    }
    if (f.size() < 13) {
        return -1;
    }
    const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / hz;
}

double ownCpuSeconds() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

int64_t percentile(std::vector<int64_t> v, double q) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(v.size())));
    return v[std::min(v.size(), std::max<size_t>(rank, 1)) - 1];
}

void printLateness(const char* what, const std::vector<int64_t>& us) {
    printf("%s (us): p50 %lld  p99 %lld  max %lld  over 2 ms %lld of %zu\n", what,
           static_cast<long long>(percentile(us, 0.5)), static_cast<long long>(percentile(us, 0.99)),
           static_cast<long long>(percentile(us, 1.0)),
           static_cast<long long>(std::count_if(us.begin(), us.end(), [](int64_t v) { return v > 2000; })),
           us.size());
}

// Sleeps to deadlines 2..5 ms apart for `seconds` and reports how late each wake-up was.
int runBaseline(double seconds) {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::vector<int64_t> late;
    const int64_t end = nowUs() + static_cast<int64_t>(seconds * 1e6);
    uint32_t x = 12345;
    for (int64_t t = nowUs(); t < end;) {
        x = x * 1103515245u + 12345u;
        t += 2000 + static_cast<int64_t>((x >> 16) % 3000);
        struct timespec ts = {static_cast<time_t>(t / 1000000), static_cast<long>(t % 1000000) * 1000};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
        late.push_back(nowUs() - t);
    }
    printLateness("plain timer wake-ups on this machine meanwhile, lateness", late);
    return 0;
}

bool openPairs(const Config& cfg, std::vector<Pair>& pairs) {
    std::ifstream in(cfg.portsFile);
    std::vector<std::string> names;
    for (std::string l; std::getline(in, l);) {
        names.push_back(l);
    }
    const size_t want = cfg.links > 0 ? static_cast<size_t>(cfg.links) : names.size() / 2;
    if (names.size() < 2 * want || want == 0) {
        fprintf(stderr, "vz_sim_load: %s lists %zu ports, %zu wanted\n", cfg.portsFile.c_str(), names.size(), 2 * want);
        return false;
    }
    for (size_t i = 0; i < 2 * want; ++i) {
        const std::string path = "/dev/" + names[i];
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0 || setRawLine(fd, 115200) != 0) {
            fprintf(stderr, "vz_sim_load: %s: %s\n", path.c_str(), strerror(errno));
            return false;
        }
        if (i % 2 == 0) {
            pairs.emplace_back();
            pairs.back().root.fd = fd;
        } else {
            pairs.back().node.fd = fd;
        }
    }
    return true;
}

bool parseArgs(int argc, char** argv, Config& cfg) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const char* v = argv[i + 1];
        if (a == "--ports") {
            cfg.portsFile = v;
        } else if (a == "--links") {
            cfg.links = std::atoi(v);
        } else if (a == "--seconds") {
            cfg.seconds = std::atof(v);
        } else if (a == "--delay") {
            cfg.delayMs = std::atoi(v);
        } else if (a == "--packet") {
            cfg.packet = std::atoi(v);
        } else if (a == "--file") {
            cfg.fileBytes = std::atoi(v);
        } else if (a == "--pause-ms") {
            cfg.pauseMs = std::atoi(v);
        } else if (a == "--sim-pid") {
            cfg.simPid = std::atoi(v);
        } else if (a == "--sf") {
            cfg.sim.lora.sf = std::atoi(v);
        } else {
            return false;
        }
    }
    return (argc % 2) == 1 && !cfg.portsFile.empty() && cfg.delayMs > 0 && cfg.packet > 0 &&
           cfg.packet <= FRAME_MAX_BLOCK && cfg.fileBytes > 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--baseline") {
        return runBaseline(std::atof(argv[2]));
    }
    Config cfg;
    if (!parseArgs(argc, argv, cfg)) {
        fprintf(stderr,
                "usage: vz_sim_load --ports FILE [--links N] [--seconds S] [--delay MS] [--packet N]\n"
                "                   [--file BYTES] [--pause-ms MS] [--sim-pid PID] [--sf N]\n"
                "       vz_sim_load --baseline SECONDS\n");
        return 2;
    }
    std::vector<Pair> pairs;
    if (!openPairs(cfg, pairs)) {
        return 1;
    }
    const size_t links = pairs.size();
    Load load(cfg, std::move(pairs));
    if (!load.Open()) {
        fprintf(stderr, "vz_sim_load: epoll: %s\n", strerror(errno));
        return 1;
    }
    const int64_t t0 = nowUs();
    const double simCpu0 = cfg.simPid > 0 ? processCpuSeconds(cfg.simPid) : -1;
    const double ownCpu0 = ownCpuSeconds();
    load.Start(t0);
    const int64_t end = t0 + static_cast<int64_t>(cfg.seconds * 1e6);
    while (nowUs() < end) {
        load.Turn();
    }
    const double wall = static_cast<double>(nowUs() - t0) / 1e6;
    const double simCpu = cfg.simPid > 0 ? processCpuSeconds(cfg.simPid) - simCpu0 : -1;
    const double ownCpu = ownCpuSeconds() - ownCpu0;
    const Figures& f = load.Result();
    printf("links %zu  seconds %.1f  transfers %lld (completed %lld)  requests %lld  missing replies %lld\n", links,
           wall, static_cast<long long>(f.transfers), static_cast<long long>(f.completed),
           static_cast<long long>(f.requests), static_cast<long long>(f.missing));
    printLateness("frames arrived, excess over the modelled time", f.excessUs);
    if (simCpu >= 0) {
        printf("simulator CPU %.2f s = %.2f%% of one core, %.4f%% per link\n", simCpu, 100 * simCpu / wall,
               100 * simCpu / wall / static_cast<double>(links));
    }
    printf("this program's CPU %.2f s = %.2f%% of one core\n", ownCpu, 100 * ownCpu / wall);
    return 0;
}
