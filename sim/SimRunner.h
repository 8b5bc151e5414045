// The simulator's event loop: one thread, epoll on the pseudo-terminal masters,
// the link model's timers, and the outputs (ports file, counters, block dump).
#ifndef SIM_SIMRUNNER_H
#define SIM_SIMRUNNER_H

#include <signal.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "SimLink.h"
#include "SimOptions.h"
#include "SimPty.h"

// Monotonic clock in microseconds.
int64_t simNowUs();

// Writes `text` to `path` through `path`.tmp and a rename. 0 or -1.
int writeFileAtomic(const std::string& path, const std::string& text);

class CSimRunner {
public:
    CSimRunner(const SimOptions& opt, std::ostream& out);
    ~CSimRunner();
    CSimRunner(const CSimRunner&) = delete;
    CSimRunner& operator=(const CSimRunner&) = delete;

    // Opens the ports, prints their names and writes the ports file. 0 or -1 (err).
    int Start(std::string& err);
    // One turn of the loop: waits for input or the next deadline (at most
    // maxWaitMs), with `waitMask` as the signal mask while waiting (may be null),
    // then handles what came and what is due.
    void Turn(int maxWaitMs, const sigset_t* waitMask);
    // Final counters on the output and in the stats file, and the block dump.
    void Finish();
    // Block dump and stats file now.
    void DumpNow();

    std::string StatsJson() const;
    const std::vector<SimPort>& Ports() const { return m_ports; }
    CSimLink& Link() { return m_link; }

private:
    int Watch(int m, std::string& err);
    void Resume(int64_t nowUs);
    // Module m's port: the device attached for it, or a pseudo-terminal of its own.
    int OpenPort(size_t m, std::string& err);
    void ReadPort(int m, int64_t nowUs);
    void RefreshLine(int m);
    void WriteDue(int64_t nowUs);
    void Pause(int m, int64_t nowUs);
    void PrintStats();
    void WriteDump();
    int64_t NextWakeUs(int64_t nowUs) const;

    SimOptions m_opt;
    std::ostream& m_out;
    CSimLink m_link;
    std::vector<SimPort> m_ports;
    std::vector<int64_t> m_pausedUntil;
    std::vector<bool> m_watched;  // in the epoll set (not paused)
    int m_epoll = -1;
    int64_t m_startUs = 0;
    int64_t m_nextStatsUs = INT64_MAX;
};

// Runs the simulator until SIGTERM or SIGINT; SIGUSR1 writes the block dump and
// the stats file. Returns the exit status.
int runSimulator(const SimOptions& opt, std::ostream& out, std::ostream& errOut);

#endif
