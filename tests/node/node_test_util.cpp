/*
 * Builds and checks the byte frames a test sends, manages a temporary directory and a raw
 * pseudo-terminal pair, splits a trace log into messages, and starts, waits for and stops child
 * processes. The test writes to the master end of a PtyPair and reads replies there, while the
 * program under test uses the slave end. send waits until the slave has the bytes queued, and
 * receive and receiveExactly read the master under time limits. wait_until is the polling loop
 * that wait_exit, and through it stop, is built on.
 */
#include "node_test_util.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace nodetest {

// Splits the text on whitespace and reads each word as base 16. A word above FF keeps only its low
// 8 bits through the cast, and a word that is not hex makes stoul throw.
Bytes hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        out.push_back(static_cast<unsigned char>(std::stoul(word, nullptr, 16)));
    }
    return out;
}

std::string to_hex(const Bytes& b) {
    std::string s;
    char two[4];
    for (size_t i = 0; i < b.size(); ++i) {
        // Writes each byte as two upper-case hex digits, with a space before every byte but the
        // first. The four chars hold a space, two digits and the terminator.
        snprintf(two, sizeof two, "%s%02X", i ? " " : "", b[i]);
        s += two;
    }
    return s;
}

unsigned char lrc(const Bytes& b) {
    unsigned sum = 0;
    for (unsigned char c : b) {
        sum += c;
    }
    // For example, bytes 01 0B 00 00 sum to 0x0C, and 0x100 - 0x0C gives 0xF4, the last byte of
    // "01 0B 00 00 F4". A sum whose low byte is 0 gives 0x100, which the cast turns into 0.
    return static_cast<unsigned char>(0x100 - (sum & 0xFF));
}

Bytes frame(unsigned char addr, unsigned char cmd, const Bytes& payload) {
    Bytes f;
    f.reserve(payload.size() + 5);
    f.push_back(addr);
    f.push_back(cmd);
    // The payload length goes big-endian into two bytes, so a payload longer than 65535 bytes
    // loses its high bits. The LRC is taken over f before it is appended, so it covers address,
    // command, length and payload.
    f.push_back(static_cast<unsigned char>(payload.size() >> 8));
    f.push_back(static_cast<unsigned char>(payload.size()));
    f.insert(f.end(), payload.begin(), payload.end());
    f.push_back(lrc(f));
    return f;
}

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the XXXXXX in place, so tmpl then holds
    // the created path.
    std::string tmpl = std::string(base != nullptr && *base ? base : "/tmp") + "/vz_node_XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = tmpl;
}

TempDir::~TempDir() {
    // Removal runs through the shell with the path in single quotes, and the status of system is
    // ignored.
    const std::string cmd = "rm -rf '" + m_path + "'";
    (void)system(cmd.c_str());
}

void write_file(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

Bytes pattern(int size) {
    Bytes b(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) {
        // For example, byte 1 is 10, and byte 37 is 262 & 0xFF, which is 6.
        b[static_cast<size_t>(i)] = static_cast<unsigned char>((i * 7 + 3) & 0xFF);
    }
    return b;
}

void make_raw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        throw std::runtime_error("tcgetattr failed");
    }
    cfmakeraw(&tio);
    // With VMIN and VTIME at 0, a read returns at once with whatever is there, even nothing.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &tio);
}

PtyPair::PtyPair() {
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    m_name = ptsname(m_master);
    m_slave = open(m_name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_slave < 0) {
        throw std::runtime_error("cannot open " + m_name);
    }
    make_raw(m_slave);
    // Because the master is non-blocking, reads and writes never stall the test; poll does the
    // waiting instead.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() {
    closeSlave();
    if (m_master >= 0) {
        close(m_master);
    }
}

void PtyPair::closeSlave() {
    if (m_slave >= 0) {
        close(m_slave);
        m_slave = -1;
    }
}

void PtyPair::send(const Bytes& b) {
    // Counts what already waits on the slave before writing, so the later wait looks for that
    // count plus the new bytes. After closeSlave there is no count and no wait.
    int queued = 0;
    if (m_slave >= 0) {
        ioctl(m_slave, FIONREAD, &queued);
    }
    size_t done = 0;
    while (done < b.size()) {
        const ssize_t n = write(m_master, b.data() + done, b.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else {
            pollfd p{m_master, POLLOUT, 0};
            // When a write returns nothing, this polls up to 100 ms for room and then tries again.
            poll(&p, 1, 100);
        }
    }
    if (m_slave < 0) {
        return;
    }
    // The pseudo-terminal hands bytes on asynchronously: wait until all of them are queued.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int now = 0;
    while (ioctl(m_slave, FIONREAD, &now) == 0 && now < queued + static_cast<int>(b.size()) &&
           std::chrono::steady_clock::now() < deadline) {
        usleep(1000);
    }
}

Bytes PtyPair::receive(int firstMs, int quietMs) {
    Bytes out;
    int wait = firstMs;
    // The first poll waits firstMs, and after each read the wait becomes quietMs. The call returns
    // once the line stays quiet that long, or on a read that returns nothing or an error.
    for (;;) {
        pollfd p{m_master, POLLIN, 0};
        if (poll(&p, 1, wait) <= 0) {
            return out;
        }
        unsigned char buf[4096];
        const ssize_t n = read(m_master, buf, sizeof buf);
        if (n <= 0) {
            return out;
        }
        out.insert(out.end(), buf, buf + n);
        wait = quietMs;
    }
}

Bytes PtyPair::receiveExactly(size_t n, int timeoutMs) {
    Bytes out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < n) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            break;
        }
        pollfd p{m_master, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) {
            // A poll timeout loops back to recompute the time left. The read is capped at the
            // bytes still wanted, so nothing past n is taken, and fewer than n come back when the
            // deadline passes.
            continue;
        }
        unsigned char buf[4096];
        const ssize_t got = read(m_master, buf, std::min(sizeof buf, n - out.size()));
        if (got > 0) {
            out.insert(out.end(), buf, buf + got);
        }
    }
    return out;
}

std::vector<std::string> trace_messages(const std::string& path) {
    // Each message keeps its line end; a line without a line head continues the message before it.
    const std::regex head("^\\d+=\\[RtLog\\]\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\] ");
    std::vector<std::string> out;
    std::istringstream in(read_text(path));
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, head)) {
            out.push_back(m.suffix().str() + "\n");
        } else if (out.empty()) {
            out.push_back(line + "\n");
        } else {
            out.back() += line + "\n";
        }
    }
    return out;
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& cwd,
            const std::vector<std::pair<std::string, std::string>>& env, const std::string& outFile,
            const std::string& errFile) {
    // The pointers are built before fork and point into argv, which the child keeps alive until
    // execv.
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    // Child: only async-signal-safe work from here on, then exec.
    if (chdir(cwd.c_str()) != 0) {
        // Status 126 means the working directory or an output file could not be used, and 127 that
        // execv failed. execv takes argv[0] as a path and does not search PATH.
        _exit(126);
    }
    for (const auto& kv : env) {
        setenv(kv.first.c_str(), kv.second.c_str(), 1);
    }
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) {
        _exit(126);
    }
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    execv(args[0], args.data());
    _exit(127);
}

int wait_exit(pid_t pid, int timeoutMs) {
    int status = 0;
    // waitpid with WNOHANG returns pid only after the child has ended, and that call also reaps
    // it. A child ended by SIGKILL (9) gives 137.
    const bool done = wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs);
    if (!done) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void stop(pid_t pid) {
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGTERM);
    // The process gets five seconds after SIGTERM; then comes SIGKILL and a blocking waitpid to
    // reap it.
    if (wait_exit(pid, 5000) == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

bool wait_until(const std::function<bool()>& cond, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The condition is checked before the deadline, so a timeout of 0 still checks it once.
        if (cond()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        usleep(10000);
    }
}

}  // namespace nodetest
