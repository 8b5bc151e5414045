// Serial port access: opening the module's port, and byte-level Read and Write.
#include "lora_corvex2_x.h"
#include "lora_line.h"

#include "tqLog.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// How long Write waits for a full line to take more bytes before it gives up.
const int kWriteStallMs = 2000;

// Waits until `fd` can take more bytes; false when it could not within kWriteStallMs.
bool wait_writable(int fd) {
    struct pollfd pfd;
    pfd.fd = fd;
    pfd.events = POLLOUT;
    pfd.revents = 0;
    int rc;
    do {
        rc = poll(&pfd, 1, kWriteStallMs);
    } while (rc < 0 && errno == EINTR);
    return rc > 0 && (pfd.revents & POLLOUT) != 0;
}

}  // namespace

int Clora_corvex2_x::InitPort(_tag_PortInfo_& info) {
    UnInit();
    int fd = open(info.portName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    int nRet = fd;
    if (fd <= 0) {
        trace_log("RtLog", "open Port:%s Err!!!%s", info.portName.c_str(), "\n");
        if (fd == 0) {
            close(fd);
        }
        nRet = -1;
    } else if (set_opt(fd, info.baudRate, info.dataBits, info.parity, info.stopBits, 'N') < 0) {
        trace_log("RtLog", "set_opt Port:%s Err!!!%s", info.portName.c_str(), "\n");
        close(fd);
        nRet = -1;
    } else {
        // An empty parity field (the zero character) is shown as a blank: a zero character
        // would end the trace line before its line break.
        const char parity = info.parity != '\0' ? info.parity : ' ';
        trace_log("RtLog", "open Port: %s:%d,%c,%d,%d !!!%s", info.portName.c_str(), info.baudRate, parity,
                  info.dataBits, info.stopBits, "\n");
    }
    m_fd = nRet;
    return nRet;
}

int Clora_corvex2_x::Write(int fd, unsigned char* buf, int len, int /*unused*/) {
    if (fd <= 0) {
        return -1;
    }
    tcflush(fd, TCIOFLUSH);
    int total = 0;
    while (total < len) {
        ssize_t n = write(fd, buf + total, static_cast<size_t>(len - total));
        if (n > 0) {
            total += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A full line (EAGAIN, or nothing taken): wait for room, give up after a while and
        // let the caller see the short count.
        if ((n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable(fd)) {
            continue;
        }
        break;
    }
    return total;
}

int Clora_corvex2_x::Read(int fd, unsigned char* buf, int len, int /*unused*/) {
    if (fd <= 0) {
        return -1;
    }
    if (len <= 0) {
        return 0;
    }
    ssize_t n = read(fd, buf, 1);
    if (n <= 0) {
        return 0;  // nothing there (or a read error): no second read to find the same
    }
    int total = (n == 1 && buf[0] != 0x00) ? 1 : 0;
    while (total < len) {
        n = read(fd, buf + total, static_cast<size_t>(len - total));
        if (n <= 0) {
            break;
        }
        total += static_cast<int>(n);
    }
    return total;
}
