// The simulated radio link, without any I/O: bytes read from the modules' ports
// go in with the time they were read, the writes due on the ports come out.
//
// A module gathers the bytes written into its port into a unit ended by an idle
// gap. A unit that begins with "AT" is a configuration command, answered by the
// module itself. Any other unit is data: it is cut into air packets (at most
// --air-packet bytes, sent as soon as a packet is full, the rest when the gap
// ends it), each packet waits for the shared half-duplex channel and takes its
// LoRa time on air, and the frame is written whole to the peer module's port
// after the last packet has arrived and the serial line time of the frame.
// Times are in microseconds of the monotonic clock.
#ifndef SIM_SIMLINK_H
#define SIM_SIMLINK_H

#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "SimConfig.h"
#include "SimOptions.h"
#include "SimStats.h"

// One write due on a module's port.
struct SimWrite {
    int module = 0;
    std::vector<uint8_t> bytes;
    bool data = true;  // a data frame (false: a configuration reply)
};

class CSimLink {
public:
    explicit CSimLink(const SimOptions& opt);

    int Modules() const { return static_cast<int>(m_mods.size()); }
    // The module linked with `m` (pairs 0-1, 2-3, ...), -1 for none.
    int Peer(int m) const;
    // Line settings of a module's port (speed and bits per character).
    void SetLine(int m, int baud, int bitsPerChar);

    // Bytes read from module m's port at nowUs.
    void OnInput(int m, const uint8_t* data, size_t n, int64_t nowUs);
    // Ends the units whose idle gap has passed by nowUs.
    void OnTimer(int64_t nowUs);
    // The writes due by nowUs, in order. Data frames for a module in its
    // configuration exchange are dropped here.
    std::vector<SimWrite> TakeDue(int64_t nowUs);
    // Result of writing `w` to its port (bytes taken, or -1).
    void NoteWritten(const SimWrite& w, long written);
    // Earliest time at which OnTimer or TakeDue has work; INT64_MAX when none.
    int64_t NextDeadline() const;

    bool InConfig(int m, int64_t nowUs) const;
    const CSimConfigModule& Config(int m) const { return m_mods[static_cast<size_t>(m)].cfg; }
    // True once after a write request has been handled.
    bool TakeBlocksChanged();
    void NoteHangup() { ++m_stats.hangups; }
    const SimStats& Stats() const { return m_stats; }

private:
    enum Kind { Undecided, Data, Command };
    struct Module {
        CSimConfigModule cfg;
        std::vector<uint8_t> unit;      // bytes of the unit being gathered
        Kind kind = Undecided;
        bool unitOpen = false;
        int64_t lastReadUs = 0;
        double uartClockUs = 0;         // when the last byte has crossed the serial line
        std::deque<std::pair<int64_t, int>> queued;  // packets formed, not yet on air
        int64_t queuedBytes = 0;
        std::vector<uint8_t> frame;     // packets of the frame on its way
        int64_t frameAirEndUs = 0;
        int baud = 115200;
        int bitsPerChar = 10;
        int64_t cfgUntilUs = INT64_MIN;
        int64_t outFreeUs = INT64_MIN;  // when this module's serial output to its host is free
    };

    double CharUs(const Module& md) const;
    int64_t GapDeadline(const Module& md) const;
    void AcceptByte(int m, uint8_t b, double tb, int64_t nowUs);
    void ReleaseQueued(Module& md, double tUs);
    void EndUnit(int m, int64_t nowUs);
    void FormPacket(int m, int64_t readyUs, bool last, int64_t nowUs);
    void Deliver(int from, std::vector<uint8_t> bytes, int64_t airEndUs, int64_t nowUs);
    void ApplyFaults(int to, std::vector<uint8_t> bytes, int64_t atUs);
    void HandleCommands(int m, int64_t nowUs);
    void Schedule(int to, std::vector<uint8_t> bytes, int64_t atUs, bool data);
    double Uniform();

    SimOptions m_opt;
    std::vector<Module> m_mods;
    std::multimap<int64_t, SimWrite> m_due;
    int64_t m_channelFreeUs = INT64_MIN;
    std::mt19937_64 m_rng;
    SimStats m_stats;
    bool m_blocksChanged = false;
};

#endif
