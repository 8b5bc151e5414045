#include "driver_test_util.h"

#include "tqLog.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Reads the two hex digits at pos and pos+1 as one byte, so "1F" gives 31. It returns -1 when
// either character is not a hex digit or pos+1 is past the end.
int hex_byte(const std::string& s, size_t pos) {
    if (pos + 1 >= s.size()) {
        return -1;
    }
    int hi = hex_digit(s[pos]);
    int lo = hex_digit(s[pos + 1]);
    return (hi < 0 || lo < 0) ? -1 : hi * 16 + lo;
}

}  // namespace

// ---- TraceDirTest ----

void TraceDirTest::SetUp() {
    // mkdtemp replaces the XXXXXX in place, so each test gets a directory of its own and tmpl then
    // holds its path.
    char tmpl[] = "/tmp/vz_driver_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    // filename is the global trace path, and pointing it into m_dir keeps each test's messages
    // apart from other tests'.
    snprintf(filename, TRACE_PATH_MAX, "%s/trace.log", m_dir.c_str());
    trace_log_reset_for_test();
}

void TraceDirTest::TearDown() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(m_dir, ec);
}

std::string TraceDirTest::trace() const {
    std::ifstream in(filename, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> TraceDirTest::messages() const {
    // Each line is "N=[RtLog][date time] message"; a message may hold line breaks of its own,
    // so it runs up to the next line's "N=[RtLog][".
    const std::string text = trace();
    const std::string mark = "=[RtLog][";
    std::vector<size_t> starts;
    // Every occurrence of the mark is checked. It counts as a start only when at least one digit
    // precedes it and that digit run begins a line, so the mark inside a message body does not
    // split the message.
    for (size_t pos = text.find(mark); pos != std::string::npos; pos = text.find(mark, pos + 1)) {
        size_t begin = pos;
        while (begin > 0 && text[begin - 1] >= '0' && text[begin - 1] <= '9') {
            --begin;
        }
        if (begin < pos && (begin == 0 || text[begin - 1] == '\n')) {
            starts.push_back(begin);
        }
    }
    std::vector<std::string> out;
    for (size_t i = 0; i < starts.size(); ++i) {
        // The body begins after the first "] ", which closes the date-time field. It ends where
        // the next start begins or at the end of the text, so it keeps its final "\n".
        const size_t body = text.find("] ", starts[i]) + 2;
        const size_t next = i + 1 < starts.size() ? starts[i + 1] : text.size();
        out.push_back(text.substr(body, next - body));
    }
    return out;
}

int TraceDirTest::count(const std::string& msg) const {
    int n = 0;
    for (const std::string& m : messages()) {
        n += m == msg ? 1 : 0;
    }
    return n;
}

std::string TraceDirTest::writeFile(const std::string& name, const std::string& content) const {
    const std::string path = m_dir + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out << content;
    return path;
}

// ---- Pty ----

Pty::Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "posix_openpt: " << strerror(errno);
        return;
    }
    const char* slave = ptsname(master);
    if (slave == nullptr || strncmp(slave, "/dev/", 5) != 0) {
        ADD_FAILURE() << "ptsname";
        return;
    }
    name = slave + 5;
}

Pty::~Pty() {
    if (master >= 0) {
        close(master);
    }
}

// ---- byte helpers ----

bool wait_input(int fd, int n) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        int avail = 0;
        // FIONREAD counts bytes already queued, so the loop waits for n bytes in total. The poll
        // only paces each pass at up to 10 ms.
        if (ioctl(fd, FIONREAD, &avail) == 0 && avail >= n) {
            return true;
        }
        struct pollfd pfd = {fd, POLLIN, 0};
        (void)poll(&pfd, 1, 10);
        if (avail > 0) {
            usleep(1000);  // part has come; the rest is on its way
        }
    }
    return false;
}

void write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        // A partial write advances done, and EAGAIN or EINTR waits up to 100 ms for room and
        // retries. Any other result records a test failure and stops.
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            struct pollfd pfd = {fd, POLLOUT, 0};
            (void)poll(&pfd, 1, 100);
        } else {
            ADD_FAILURE() << "write: " << strerror(errno);
            return;
        }
    }
}

std::string read_exactly(int fd, size_t n) {
    std::string out;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    char buf[4096];
    while (out.size() < n && Clock::now() < deadline) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 50) <= 0) {
            continue;
        }
        // Reading at most the remainder leaves any bytes past n on fd for the next read.
        ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (got > 0) {
            out.append(buf, static_cast<size_t>(got));
        } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        }
    }
    return out;
}

// ---- FakeModule ----

FakeModule::FakeModule(int master, Answer answer) : m_master(master), m_answer(std::move(answer)) {
    // The reader thread starts at once. stop, which the destructor calls, joins it before the
    // members it uses are destroyed.
    m_thread = std::thread([this] { run(); });
}

FakeModule::~FakeModule() {
    stop();
}

void FakeModule::stop() {
    if (m_thread.joinable()) {
        m_stop = true;
        m_thread.join();
    }
}

std::vector<std::string> FakeModule::requests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void FakeModule::run() {
    char buf[512];
    // After a stop request, one more pass collects what is still on the line.
    for (bool last = false; !last;) {
        // last is sampled before the poll, so the pass that first sees the stop flag still reads
        // and serves whatever arrived, with a longer 50 ms wait.
        last = m_stop.load();
        struct pollfd pfd = {m_master, POLLIN, 0};
        if (poll(&pfd, 1, last ? 50 : 10) <= 0 || (pfd.revents & POLLIN) == 0) {
            if (pfd.revents & (POLLHUP | POLLERR)) {
                usleep(10000);  // slave not open (yet)
            }
            continue;
        }
        ssize_t n = read(m_master, buf, sizeof buf);
        if (n <= 0) {
            continue;
        }
        m_pending.append(buf, static_cast<size_t>(n));
        // Each request keeps its "\r". Bytes after the last "\r" wait in m_pending for the next
        // read.
        for (size_t cr = m_pending.find('\r'); cr != std::string::npos; cr = m_pending.find('\r')) {
            serve(m_pending.substr(0, cr + 1));
            m_pending.erase(0, cr + 1);
        }
    }
}

void FakeModule::serve(const std::string& request) {
    int index;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
        // index is the request's position in m_requests, taken under the lock. The answer is
        // computed and written outside the lock.
        index = static_cast<int>(m_requests.size()) - 1;
    }
    const std::string reply = m_answer(request, index);
    if (!reply.empty()) {
        write_all(m_master, reply);
    }
}

// ---- ModuleModel ----

std::string atcb_reply(const unsigned char* bytes, int count) {
    std::string reply = "ATCB0000";
    char pair[4];
    for (int i = 0; i < count; ++i) {
        snprintf(pair, sizeof pair, "%02X", bytes[i]);
        if (i > 0) {
            reply += ' ';
        }
        reply += pair;
    }
    return reply + "\r\n";
}

std::string ModuleModel::readReply(int offset) const {
    // Valid offsets are 0 to 117, and the -1 that hex_byte gives for a bad offset also lands here.
    // With perReply 59 and offset 59, count is min(59, 59) = 59.
    if (offset < 0 || offset >= 118) {
        return "ATER\r";
    }
    int count = std::min(perReply, 118 - offset);
    return atcb_reply(block + offset, count);
}

std::string ModuleModel::writeReply(const std::string& request) {
    const int offset = hex_byte(request, 4);
    // For "ATCM00AB\r" the offset is 0, then pos 6 stores "AB" in block[0], and the loop stops
    // when only "\r" is left. An odd digit count pairs the last digit with "\r" and gives
    // "ATER\r". Bytes past 117 are ignored.
    if (offset < 0 || request.back() != '\r') {
        return "ATER\r";
    }
    size_t pos = 6;
    for (int i = offset; i < 118 && pos + 1 < request.size(); ++i, pos += 2) {
        int b = hex_byte(request, pos);
        if (b < 0) {
            return "ATER\r";
        }
        block[i] = static_cast<unsigned char>(b);
    }
    return "ATOK\r";
}

std::string ModuleModel::answer(const std::string& request) {
    if (request.compare(0, 4, "ATCB") == 0) {
        return readReply(hex_byte(request, 4));
    }
    if (request.compare(0, 4, "ATCM") == 0) {
        return writeReply(request);
    }
    return "ATER\r";
}
