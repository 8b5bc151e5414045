// The simulated radio link, without any I/O: bytes read from the modules' ports
// go in with the time they were read, the writes due on the ports come out.
//
// A module gathers the bytes written into its port into a unit ended by an idle
// gap. A unit that begins with "AT" is a configuration command, answered by the
// module itself. Any other unit is data: it is cut into air packets (at most
// --air-packet bytes, sent as soon as a packet is full, the rest when the gap
// ends it), each packet goes out on its pair's half-duplex channel (or the one
// channel all pairs share) and takes its LoRa time on air, and the frame is
// written whole to the peer module's port after the last packet has arrived and
// the serial line time of the frame.
//
// With listen before talk a packet waits until its channel is free. Without it
// a packet goes out when it is ready; packets that overlap on a channel are
// lost, and a frame is delivered with what is left of it: its fate is settled
// when its last packet has left the air ("lands"), and only then are the faults
// drawn and its write scheduled.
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
    int64_t dueUs = 0; // when the link model has it written
};

class CSimLink {
public:
    explicit CSimLink(const SimOptions& opt);

    int Modules() const { return static_cast<int>(m_mods.size()); }
    // The module linked with `m` (pairs 0-1, 2-3, ...), -1 for none.
    int Peer(int m) const;
    // The channel module m sends on.
    int ChannelOf(int m) const;
    // Line settings of a module's port (speed and bits per character).
    void SetLine(int m, int baud, int bitsPerChar);

    // Bytes read from module m's port at nowUs.
    void OnInput(int m, const uint8_t* data, size_t n, int64_t nowUs);
    // Ends the units whose idle gap has passed by nowUs.
    void OnTimer(int64_t nowUs);
    // The writes due by nowUs, in order. Data frames for a module in its
    // configuration exchange are dropped here.
    std::vector<SimWrite> TakeDue(int64_t nowUs);
    // Result of writing `w` to its port (bytes taken, or -1) at writtenUs.
    void NoteWritten(const SimWrite& w, long written, int64_t writtenUs);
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
    // A packet on air.
    struct AirPacket {
        int64_t startUs, endUs;
        int module;
        int64_t posBegin, posEnd;
        bool collided;
    };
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
        int64_t txFreeUs = INT64_MIN;   // when this module's transmitter is free
        // Data bytes are numbered as they go into packets: streamPos is the number of
        // the next one, frameStartPos that of frame[0].
        int64_t streamPos = 0;
        int64_t frameStartPos = 0;
        std::vector<std::pair<int64_t, int64_t>> lostRanges;  // [begin, end) lost on air
        // Its packets on air, to find overlaps (without listen before talk): those from
        // onAir[onAirFirst] on. One module's packets go out one after another, so they are in
        // time order and never overlap each other. (A vector rather than a deque: the binary
        // search over it is done for every packet.)
        std::vector<AirPacket> onAir;
        size_t onAirFirst = 0;
    };
    struct Channel {
        int64_t freeUs = INT64_MIN;
    };
    // A frame (or a piece of a long stream) whose packets are on air.
    struct InFlight {
        int from;
        int64_t pos;
        std::vector<uint8_t> bytes;
    };

    double CharUs(const Module& md) const;
    int64_t GapDeadline(const Module& md) const;
    void AcceptByte(int m, uint8_t b, double tb, int64_t nowUs);
    void ReleaseQueued(Module& md, double tUs);
    void EndUnit(int m, int64_t nowUs);
    void FormPacket(int m, int64_t readyUs, bool last, int64_t nowUs);
    int64_t TakeChannel(int m, int64_t readyUs, int64_t airUs, int len, int64_t nowUs);
    void MarkCollided(AirPacket& p);
    static void DropLanded(Module& md, int64_t nowUs);
    void CollideWith(Module& other, AirPacket& p, int64_t nowUs);
    void Launch(int from, std::vector<uint8_t> bytes, int64_t airEndUs, int64_t nowUs);
    void Land(int64_t nowUs);
    void Arrive(InFlight f, int64_t airEndUs);
    void RemoveLost(Module& tx, int64_t pos, std::vector<uint8_t>& bytes);
    void ApplyFaults(int from, std::vector<uint8_t> bytes, int64_t atUs);
    void Count(int from, int64_t SimStats::*total, int64_t SimDirCounts::*dir, int64_t n = 1);
    void HandleCommands(int m, int64_t nowUs);
    void Schedule(int to, std::vector<uint8_t> bytes, int64_t atUs, bool data);
    double Uniform();
    int64_t PacketAirUs(int len);

    SimOptions m_opt;
    std::vector<Module> m_mods;
    std::multimap<int64_t, SimWrite> m_due;
    std::vector<Channel> m_channels;
    std::multimap<int64_t, InFlight> m_inFlight;  // by the end of their last packet's air time
    std::mt19937_64 m_rng;
    SimStats m_stats;
    bool m_blocksChanged = false;
    // Air time of a packet by its length, worked out once per length (0: not yet).
    std::vector<int64_t> m_packetAirUs;
};

#endif
