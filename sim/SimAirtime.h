// LoRa time on air and serial line time, the delays the simulated link is made of.
#ifndef SIM_SIMAIRTIME_H
#define SIM_SIMAIRTIME_H

#include <cstdint>

enum class LdroMode { Auto, On, Off };

// Radio settings of the simulated link.
struct SimLoraParams {
    int sf = 7;                 // spreading factor, 6 to 12
    double bwHz = 125000.0;     // bandwidth in Hz
    int cr = 1;                 // coding rate 4/(4+cr), cr 1 to 4
    int preamble = 8;           // preamble symbols
    bool implicitHeader = false;
    bool crc = true;
    LdroMode ldro = LdroMode::Auto;
};

// Largest payload of one LoRa packet.
constexpr int LORA_MAX_PACKET = 255;

// Symbol time in milliseconds: 2^SF / BW.
double loraSymbolMs(const SimLoraParams& p);
// Low data rate optimisation in effect: forced on or off, or (auto) on when the
// symbol time exceeds 16 ms. Always derived from the current SF and BW.
bool loraLowDataRate(const SimLoraParams& p);
// Number of payload symbols for a packet of `payloadBytes` bytes.
int loraPayloadSymbols(const SimLoraParams& p, int payloadBytes);
// Time on air in milliseconds of one packet of `payloadBytes` bytes (1 to 255).
double loraAirtimeMs(const SimLoraParams& p, int payloadBytes);
// Time on air of `frameBytes` bytes sent as packets of at most `maxPacket` bytes,
// back to back (every packet full but the last).
double loraFrameAirtimeMs(const SimLoraParams& p, int frameBytes, int maxPacket = LORA_MAX_PACKET);

// Serial line time of `bytes` characters of `bitsPerChar` bits (start, data,
// parity and stop bits) at `baud` bit/s, in milliseconds.
double uartMs(int bytes, int baud, int bitsPerChar = 10);

// Milliseconds (fractional) to whole microseconds, rounded.
int64_t msToUs(double ms);

#endif
