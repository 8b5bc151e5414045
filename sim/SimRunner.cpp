#include "SimRunner.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// A port whose master reports a hang-up is left alone this long.
const int64_t kHangupPauseUs = 100 * 1000;
// Ports handled per wait; more that are ready are taken in the next turn.
const int kEventsPerTurn = 64;

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_dump = 0;

void onStopSignal(int) {
    g_stop = 1;
}

void onDumpSignal(int) {
    g_dump = 1;
}

// Asks the scheduler for time slices of `us` microseconds instead of its default (a few
// ms): a task with short slices is run sooner when it wakes on a busy machine. Linux 6.12
// and later take the request for normal tasks; earlier ones ignore it. 0 or -1.
int requestSlice(int us) {
    // The kernel's struct sched_attr (first version, 56 bytes); the C library has no wrapper.
    struct {
        uint32_t size, policy;
        uint64_t flags;
        int32_t nice;
        uint32_t priority;
        uint64_t runtime, deadline, period;
        uint32_t utilMin, utilMax;
    } attr;
    memset(&attr, 0, sizeof attr);
    attr.size = sizeof attr;
    attr.policy = 0;  // SCHED_OTHER
    attr.runtime = static_cast<uint64_t>(us) * 1000;
    return static_cast<int>(syscall(SYS_sched_setattr, 0, &attr, 0));
}

}  // namespace

int64_t simNowUs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int writeFileAtomic(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    FILE* fp = fopen(tmp.c_str(), "wb");
    if (fp == nullptr) {
        return -1;
    }
    const bool ok = fwrite(text.data(), 1, text.size(), fp) == text.size();
    if (fclose(fp) != 0 || !ok) {
        remove(tmp.c_str());
        return -1;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        remove(tmp.c_str());
        return -1;
    }
    return 0;
}

CSimRunner::CSimRunner(const SimOptions& opt, std::ostream& out) : m_opt(opt), m_out(out), m_link(opt) {}

CSimRunner::~CSimRunner() {
    for (SimPort& p : m_ports) {
        closeSimPort(p);
    }
    if (m_epoll >= 0) {
        close(m_epoll);
    }
}

int CSimRunner::OpenPort(size_t m, std::string& err) {
    if (m < m_opt.attach.size()) {
        return attachSimPort(m_ports[m], m_opt.attach[m], m_opt.baud, err);
    }
    return openSimPort(m_ports[m], m_opt.baud, err);
}

int CSimRunner::Start(std::string& err) {
    m_startUs = simNowUs();
    m_ports.resize(static_cast<size_t>(m_opt.modules));
    m_pausedUntil.assign(m_ports.size(), 0);
    m_watched.assign(m_ports.size(), false);
    // The ports are watched through epoll: a wait costs the same for 2 ports or 200,
    // where poll() would look at every terminal in every turn.
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0) {
        err = std::string("epoll_create1: ") + strerror(errno);
        return -1;
    }
    std::string names;
    for (size_t m = 0; m < m_ports.size(); ++m) {
        if (OpenPort(m, err) != 0 || Watch(static_cast<int>(m), err) != 0) {
            return -1;
        }
        names += m_ports[m].name + "\n";
    }
    for (int m = 0; m < m_link.Modules(); ++m) {
        RefreshLine(m);
    }
    if (!m_opt.portsFile.empty() && writeFileAtomic(m_opt.portsFile, names) != 0) {
        err = "cannot write the ports file " + m_opt.portsFile + ": " + strerror(errno);
        return -1;
    }
    m_out << names << std::flush;
    if (!m_opt.dumpBlocks.empty()) {
        WriteDump();
    }
    if (m_opt.statsInterval > 0) {
        m_nextStatsUs = m_startUs + static_cast<int64_t>(m_opt.statsInterval * 1e6);
    }
    return 0;
}

int64_t CSimRunner::NextWakeUs(int64_t nowUs) const {
    int64_t wake = std::min(m_link.NextDeadline(), m_nextStatsUs);
    for (int64_t until : m_pausedUntil) {
        if (until > nowUs) {
            wake = std::min(wake, until);
        }
    }
    return wake;
}

int CSimRunner::Watch(int m, std::string& err) {
    struct epoll_event ev;
    memset(&ev, 0, sizeof ev);
    ev.events = EPOLLIN;
    ev.data.u32 = static_cast<uint32_t>(m);
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_ports[static_cast<size_t>(m)].master, &ev) != 0) {
        err = std::string("epoll_ctl: ") + strerror(errno);
        return -1;
    }
    m_watched[static_cast<size_t>(m)] = true;
    return 0;
}

// Ports whose pause after a hang-up is over are watched again.
void CSimRunner::Resume(int64_t nowUs) {
    std::string err;
    for (size_t m = 0; m < m_ports.size(); ++m) {
        if (!m_watched[m] && m_pausedUntil[m] <= nowUs) {
            Watch(static_cast<int>(m), err);
        }
    }
}

void CSimRunner::Turn(int maxWaitMs, const sigset_t* waitMask) {
    int64_t now = simNowUs();
    Resume(now);
    const int64_t waitUs = std::max<int64_t>(0, std::min<int64_t>(NextWakeUs(now) - now, maxWaitMs * 1000LL));
    // ppoll on the epoll descriptor: a timeout in nanoseconds and the signal mask.
    struct pollfd pfd = {m_epoll, POLLIN, 0};
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(waitUs / 1000000);
    ts.tv_nsec = static_cast<long>((waitUs % 1000000) * 1000);
    const int ready = ppoll(&pfd, 1, &ts, waitMask);
    now = simNowUs();
    if (ready > 0) {
        struct epoll_event evs[kEventsPerTurn];
        const int n = epoll_wait(m_epoll, evs, kEventsPerTurn, 0);
        for (int i = 0; i < n; ++i) {
            const int m = static_cast<int>(evs[i].data.u32);
            if (evs[i].events & EPOLLIN) {
                ReadPort(m, now);
            } else if (evs[i].events & (EPOLLHUP | EPOLLERR)) {
                Pause(m, now);
            }
        }
    }
    m_link.OnTimer(now);
    WriteDue(simNowUs());
    if (m_link.TakeBlocksChanged() && !m_opt.dumpBlocks.empty()) {
        WriteDump();
    }
    if (now >= m_nextStatsUs) {
        PrintStats();
        const int64_t step = std::max<int64_t>(1, static_cast<int64_t>(m_opt.statsInterval * 1e6));
        while (m_nextStatsUs <= now) {
            m_nextStatsUs += step;
        }
    }
}

void CSimRunner::RefreshLine(int m) {
    int baud = 0;
    int bits = 0;
    if (m >= 0 && readLineSettings(m_ports[static_cast<size_t>(m)].slave, baud, bits)) {
        m_link.SetLine(m, baud, bits);
    }
}

void CSimRunner::ReadPort(int m, int64_t nowUs) {
    // The serial times of what comes in depend on this port's line, those of what goes
    // out on the peer's.
    RefreshLine(m);
    RefreshLine(m_link.Peer(m));
    uint8_t buf[4096];
    for (;;) {
        const ssize_t n = read(m_ports[static_cast<size_t>(m)].master, buf, sizeof buf);
        if (n > 0) {
            m_link.OnInput(m, buf, static_cast<size_t>(n), nowUs);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            Pause(m, nowUs);  // EIO: no slave open; wait instead of spinning
        }
        return;
    }
}

void CSimRunner::Pause(int m, int64_t nowUs) {
    if (m_watched[static_cast<size_t>(m)]) {
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_ports[static_cast<size_t>(m)].master, nullptr);
        m_watched[static_cast<size_t>(m)] = false;
    }
    m_pausedUntil[static_cast<size_t>(m)] = nowUs + kHangupPauseUs;
    m_link.NoteHangup();
}

void CSimRunner::WriteDue(int64_t nowUs) {
    for (const SimWrite& w : m_link.TakeDue(nowUs)) {
        const int64_t writtenUs = simNowUs();
        ssize_t n;
        do {
            n = write(m_ports[static_cast<size_t>(w.module)].master, w.bytes.data(), w.bytes.size());
        } while (n < 0 && errno == EINTR);
        m_link.NoteWritten(w, static_cast<long>(n), writtenUs);
    }
}

std::string CSimRunner::StatsJson() const {
    return statsJson(m_link.Stats(), m_opt.seed, (simNowUs() - m_startUs) / 1000);
}

void CSimRunner::PrintStats() {
    const std::string json = StatsJson();
    m_out << json << "\n" << std::flush;
    if (!m_opt.statsFile.empty()) {
        writeFileAtomic(m_opt.statsFile, json + "\n");
    }
}

void CSimRunner::WriteDump() {
    std::string text;
    for (int m = 0; m < m_link.Modules(); ++m) {
        text += std::to_string(m) + ": " + m_link.Config(m).BlockHex() + "\n";
    }
    writeFileAtomic(m_opt.dumpBlocks, text);
}

void CSimRunner::DumpNow() {
    if (!m_opt.dumpBlocks.empty()) {
        WriteDump();
    }
    if (!m_opt.statsFile.empty()) {
        writeFileAtomic(m_opt.statsFile, StatsJson() + "\n");
    }
}

void CSimRunner::Finish() {
    if (!m_opt.dumpBlocks.empty()) {
        WriteDump();
    }
    PrintStats();
}

int runSimulator(const SimOptions& opt, std::ostream& out, std::ostream& errOut) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onStopSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sa.sa_handler = onDumpSignal;
    sigaction(SIGUSR1, &sa, nullptr);
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, nullptr);
    // The signals are taken only while the loop waits, so none is missed.
    sigset_t block, waitMask;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGUSR1);
    sigprocmask(SIG_BLOCK, &block, &waitMask);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGUSR1);

    // Every delivery is a timer: wake when it is due, not up to the default 50 us later.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    if (opt.sliceUs > 0 && requestSlice(opt.sliceUs) != 0) {
        errOut << "vedazazur_sim: --sched-slice-us: " << strerror(errno) << " (going on with the default)\n";
    }

    CSimRunner runner(opt, out);
    std::string err;
    if (runner.Start(err) != 0) {
        errOut << "vedazazur_sim: " << err << "\n";
        return 1;
    }
    while (!g_stop) {
        runner.Turn(1000, &waitMask);
        if (g_dump) {
            g_dump = 0;
            runner.DumpNow();
        }
    }
    runner.Finish();
    return 0;
}
