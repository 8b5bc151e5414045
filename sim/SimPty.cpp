/*
 * Provides the terminal lines the simulated modules talk on. A line is either a new
 * pseudo-terminal pair, whose slave the host program opens by its short pts name, or an existing
 * terminal device opened directly. Both kinds are put in raw mode at a chosen speed through
 * setRawLine, which uses a table mapping numeric baud rates to termios speed constants and back.
 * readLineSettings reads a line's speed and bits per character back so characters can be timed.
 * The open functions release what they opened through closeSimPort when a later step fails.
 */
#include "SimPty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

struct SpeedEntry {
    int baud;
    speed_t constant;
};

// Only the rates listed here are recognised, in either direction; any other rate becomes B0, and
// B0 becomes 0.
const SpeedEntry kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

}  // namespace

// Returns B0 for an unlisted rate such as 14400; setRawLine then uses 115200 instead.
unsigned speedConstant(int baud) {
    for (const SpeedEntry& e : kSpeeds) {
        if (e.baud == baud) {
            return e.constant;
        }
    }
    return B0;
}

// Returns 0 for an unlisted constant, B0 included, and readLineSettings treats 0 as failure.
int speedValue(unsigned constant) {
    for (const SpeedEntry& e : kSpeeds) {
        if (e.constant == constant) {
            return e.baud;
        }
    }
    return 0;
}

// Starts from the line's current settings and changes only the flags below, so all other fields
// keep their values.
int setRawLine(int fd, int baud) {
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        return -1;
    }
    // Input: no break, parity, stripping, translation or flow control.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK);
    tio.c_iflag &= ~static_cast<tcflag_t>(BRKINT);
    tio.c_iflag &= ~static_cast<tcflag_t>(PARMRK);
    tio.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    tio.c_iflag &= ~static_cast<tcflag_t>(ISTRIP);
    tio.c_iflag &= ~static_cast<tcflag_t>(INLCR);
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNCR);
    tio.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXOFF);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXANY);
    // Output: no processing.
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
    tio.c_oflag &= ~static_cast<tcflag_t>(OCRNL);
    // Local: no echo, no canonical mode, no signals.
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHOE);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHONL);
    tio.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    tio.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    tio.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);
    // Control: 8 data bits, no parity, 1 stop bit, receiver on, no modem lines.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    tio.c_cflag |= CS8;
    tio.c_cflag &= ~static_cast<tcflag_t>(PARENB);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    tio.c_cflag |= CREAD;
    tio.c_cflag |= CLOCAL;
    // With VMIN and VTIME both 0, read never waits: it returns what is already there, or 0 when
    // there is nothing.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    speed_t speed = speedConstant(baud);
    // B0 would mean hang up, so an unknown rate falls back to 115200 instead.
    if (speed == B0) {
        speed = B115200;
    }
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0) {
        return -1;
    }
    // TCSANOW applies the settings at once, without waiting for queued output to drain.
    return tcsetattr(fd, TCSANOW, &tio) == 0 ? 0 : -1;
}

// The speed is taken from the output speed. Bits per character add a start bit, the data bits, an
// optional parity bit and the stop bits. With CS8, no parity and one stop bit that is 1 + 8 + 0 +
// 1 = 10; with CS7, parity and two stop bits it is 1 + 7 + 1 + 2 = 11. Returns false when
// tcgetattr fails or the speed is not in the table.
bool readLineSettings(int fd, int& baud, int& bitsPerChar) {
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        return false;
    }
    baud = speedValue(cfgetospeed(&tio));
    int dataBits = 8;
    switch (tio.c_cflag & CSIZE) {
        case CS5:
            dataBits = 5;
            break;
        case CS6:
            dataBits = 6;
            break;
        case CS7:
            dataBits = 7;
            break;
        default:
            break;
    }
    bitsPerChar = 1 + dataBits + ((tio.c_cflag & PARENB) ? 1 : 0) + ((tio.c_cflag & CSTOPB) ? 2 : 1);
    return baud > 0;
}

// Opens the master without making it a controlling terminal, then grants and unlocks the slave so
// its path can be opened. The slave is opened here as well and stays open in the port.
int openSimPort(SimPort& port, int baud, std::string& err) {
    port.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (port.master < 0) {
        err = std::string("posix_openpt: ") + strerror(errno);
        return -1;
    }
    if (grantpt(port.master) != 0 || unlockpt(port.master) != 0) {
        err = std::string("grantpt/unlockpt: ") + strerror(errno);
        closeSimPort(port);
        return -1;
    }
    const char* path = ptsname(port.master);
    if (path == nullptr) {
        err = std::string("ptsname: ") + strerror(errno);
        closeSimPort(port);
        return -1;
    }
    const std::string full = path;
    // The "/dev/" prefix is dropped, so "/dev/pts/3" is stored as "pts/3".
    port.name = full.compare(0, 5, "/dev/") == 0 ? full.substr(5) : full;
    port.slave = open(full.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (port.slave < 0) {
        err = "open " + full + ": " + strerror(errno);
        closeSimPort(port);
        return -1;
    }
    // The raw settings and speed are applied through the slave, the end the host program opens.
    if (setRawLine(port.slave, baud) != 0) {
        err = "line set-up of " + full + ": " + strerror(errno);
        closeSimPort(port);
        return -1;
    }
    return 0;
}

namespace {

// A terminal device read with VMIN 0 and nothing to read returns 0, as at a hang-up;
// with VMIN 1 a non-blocking read of an empty line fails with EAGAIN instead.
int setReadMinimum(int fd, int minimum) {
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        return -1;
    }
    tio.c_cc[VMIN] = static_cast<cc_t>(minimum);
    return tcsetattr(fd, TCSANOW, &tio);
}

}  // namespace

// An existing device is opened only once. `slave` is a second descriptor for the same open device,
// so both fields of the port refer to one line.
int attachSimPort(SimPort& port, const std::string& path, int baud, std::string& err) {
    port.name = path;
    port.master = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port.master < 0) {
        err = "open " + path + ": " + strerror(errno);
        return -1;
    }
    // A plain file or other non-terminal is refused, because the termios calls that follow need a
    // terminal.
    if (!isatty(port.master)) {
        err = path + " is not a terminal";
        closeSimPort(port);
        return -1;
    }
    // The line settings are read where the simulator sees them, on this same device.
    port.slave = fcntl(port.master, F_DUPFD_CLOEXEC, 0);
    // The order matters here: setRawLine sets VMIN to 0, and setReadMinimum must run after it to
    // raise VMIN to 1 on this device.
    if (port.slave < 0 || setRawLine(port.master, baud) != 0 || setReadMinimum(port.master, 1) != 0) {
        err = "line set-up of " + path + ": " + strerror(errno);
        closeSimPort(port);
        return -1;
    }
    return 0;
}

// Each descriptor is closed only if it is not negative and is then set to -1. A repeated call, or
// a call on a half-opened port, therefore closes nothing twice.
void closeSimPort(SimPort& port) {
    if (port.slave >= 0) {
        close(port.slave);
        port.slave = -1;
    }
    if (port.master >= 0) {
        close(port.master);
        port.master = -1;
    }
}
