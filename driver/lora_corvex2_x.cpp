// Radio module driver: the object, its life cycle and the port specification.
#include "lora_corvex2_x.h"

#include "tqLog.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Decimal value of a field as atoi reads it (leading blanks skipped, stops at the first
// non-digit, no digits give 0); values beyond the int range are held at its ends.
int field_int(const std::string& field) {
    // Where long is wider than int, a field such as "9999999999" exceeds INT_MAX and is clamped to
    // it; a field overflowing long itself comes back as LONG_MAX or LONG_MIN and is clamped the
    // same way.
    long value = strtol(field.c_str(), nullptr, 10);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

}  // namespace

// The block starts zeroed, so every byte that no configuration line sets is written to the module
// as 0.
Clora_corvex2_x::Clora_corvex2_x(const _tag_SysSeam_& sys) : m_sys(sys), m_fd(-1) {
    m_portInfo.portName = "RS485-7";
    m_portInfo.baudRate = 115200;
    m_portInfo.dataBits = 8;
    m_portInfo.parity = 'n';
    m_portInfo.stopBits = 1;
    memset(m_cfgBlock, 0, sizeof m_cfgBlock);
}

Clora_corvex2_x::~Clora_corvex2_x() {
    UnInit();
}

// Fields are parsed in order, and a missing separator logs and sets -1 but parsing goes on, so
// earlier fields stay stored. For example, "ttyS1:9600,n,8,1" gives /dev/ttyS1, 9600, 'n', 8 data
// bits and 1 stop bit.
int Clora_corvex2_x::InitPort(std::string spec) {
    int nRet = 0;
    size_t pos = 0;
    const char* text = spec.c_str();

    size_t p = spec.find(':', pos);
    if (p != std::string::npos) {
        m_portInfo.portName = spec.substr(0, p);
        pos = p + 1;
    } else {
        trace_log("RtLog", "Err Port: %s%s", text, "\n");
        nRet = -1;
    }

    p = spec.find(',', pos);
    if (p != std::string::npos) {
        m_portInfo.baudRate = field_int(spec.substr(pos, p - pos));
        pos = p + 1;
    } else {
        trace_log("RtLog", "Err baudrate: %s%s", text, "\n");
        nRet = -1;
    }

    p = spec.find(',', pos);
    if (p != std::string::npos) {
        // An empty field stores '\0', which set_parity treats as no parity.
        m_portInfo.parity = p > pos ? spec[pos] : '\0';
        pos = p + 1;
    } else {
        trace_log("RtLog", "Err parity: %s%s", text, "\n");
        nRet = -1;
    }

    p = spec.find(',', pos);
    if (p != std::string::npos) {
        m_portInfo.dataBits = field_int(spec.substr(pos, p - pos));
        pos = p + 1;
    } else {
        trace_log("RtLog", "Err databits: %s%s", text, "\n");
        nRet = -1;
    }

    if (pos < spec.size()) {
        m_portInfo.stopBits = field_int(spec.substr(pos));
    } else {
        trace_log("RtLog", "Err stopbit: %s%s", text, "\n");
        nRet = -1;
    }

    // The prefix is added even on failure, so portInfo() shows the /dev/ path.
    m_portInfo.portName = "/dev/" + m_portInfo.portName;

    if (nRet == 0) {
        nRet = InitPort(m_portInfo);
    }
    return nRet;
}

// Resetting m_fd to -1 means a second call, such as the one from the destructor, closes nothing.
void Clora_corvex2_x::UnInit() {
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}
