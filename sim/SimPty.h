// Pseudo-terminal pairs standing for the modules' serial ports.
#ifndef SIM_SIMPTY_H
#define SIM_SIMPTY_H

#include <string>

struct SimPort {
    int master = -1;
    int slave = -1;          // kept open for the whole run, never read
    std::string name;        // slave device relative to /dev, e.g. "pts/7"
};

// Opens a pseudo-terminal pair, both ends non-blocking, the line raw at `baud`.
// Returns 0, or -1 with the reason in `err`.
int openSimPort(SimPort& port, int baud, std::string& err);
void closeSimPort(SimPort& port);

// Plays a module on a terminal device that already exists at `path` (such as the
// host side of an emulator's serial port) instead of a pseudo-terminal of its own:
// opens it non-blocking, without making it the controlling terminal, and sets it up
// raw at `baud`. Returns 0, or -1 with the reason in `err`.
int attachSimPort(SimPort& port, const std::string& path, int baud, std::string& err);

// Sets a terminal up as a raw 8N1 line at `baud`, flag by flag. 0 or -1.
int setRawLine(int fd, int baud);

// Speed in bit/s and bits per character (start, data, parity, stop) the line
// is set to now; false when they cannot be read.
bool readLineSettings(int fd, int& baud, int& bitsPerChar);

// Speed constant for a speed in bit/s, and back; B0 / 0 when unknown.
unsigned speedConstant(int baud);
int speedValue(unsigned constant);

#endif
