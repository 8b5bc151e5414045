// Following the result log through appends, rotation and re-creation.
#include "Follow.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vzreport {

namespace {

constexpr off_t kPrimeBytes = 64 * 1024;

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

LogFollower::~LogFollower() {
    Close();
    if (m_inotify >= 0) {
        ::close(m_inotify);
    }
}

std::string LogFollower::Start() {
    m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify < 0) {
        return std::string("inotify: ") + std::strerror(errno);
    }
    struct stat info {};
    if (stat(m_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return std::strerror(EISDIR);
    }
    WatchDirectory();
    if (!Open(true) && errno != ENOENT) {
        return std::strerror(errno);
    }
    return "";
}

bool LogFollower::WatchDirectory() {
    m_dirWatch = inotify_add_watch(m_inotify, DirectoryOf(m_path).c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    return m_dirWatch >= 0;
}

// Opens the file the name leads to now and reads it: from its start, or (fromEnd) quietly
// up to its present end. False with errno when it cannot be opened.
bool LogFollower::Open(bool fromEnd) {
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    fstat(fd, &info);
    // Watched before it is read: what is appended after this point is notified.
    m_fileWatch = inotify_add_watch(m_inotify, m_path.c_str(), IN_MODIFY | IN_MOVE_SELF | IN_DELETE_SELF);
    m_fd = fd;
    m_dev = info.st_dev;
    m_ino = info.st_ino;
    m_offset = 0;
    if (fromEnd && info.st_size > 0) {
        if (info.st_size > kPrimeBytes) {
            m_offset = info.st_size - kPrimeBytes;
            m_stream.StartInTheMiddle();
        }
        m_stream.SetQuiet(true);
        char buf[65536];
        while (m_offset < info.st_size) {
            const ssize_t n = pread(m_fd, buf, static_cast<std::size_t>(std::min<off_t>(sizeof buf, info.st_size - m_offset)), m_offset);
            if (n <= 0) {
                break;
            }
            m_stream.Feed(buf, static_cast<std::size_t>(n));
            m_offset += n;
        }
        m_stream.SetQuiet(false);
    }
    ReadAppended();
    return true;
}

void LogFollower::Close() {
    if (m_fileWatch >= 0) {
        inotify_rm_watch(m_inotify, m_fileWatch);
        m_fileWatch = -1;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void LogFollower::Turn() {
    if (m_dirWatch < 0 && WatchDirectory()) {
        CheckName();  // the directory appeared: the log may be in it already
    }
    const bool nameMoved = DrainNotifications();
    ReadAppended();
    if (nameMoved || m_fd < 0) {
        CheckName();
    }
}

// Reads every notification waiting; true when the name may lead to another file now.
bool LogFollower::DrainNotifications() {
    const std::string base = BaseName(m_path);
    bool nameMoved = false;
    alignas(struct inotify_event) char buf[4096];
    for (ssize_t n = read(m_inotify, buf, sizeof buf); n > 0; n = read(m_inotify, buf, sizeof buf)) {
        for (ssize_t at = 0; at < n;) {
            const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + at);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
            const bool ours = ev->wd == m_dirWatch && ev->len > 0 && base == ev->name;
            nameMoved = nameMoved || ours || (ev->mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_Q_OVERFLOW)) != 0;
        }
    }
    return nameMoved;
}

void LogFollower::ReadAppended() {
    if (m_fd < 0) {
        return;
    }
    struct stat info {};
    if (fstat(m_fd, &info) == 0 && info.st_size < m_offset) {
        m_stream.NextFile();  // emptied in place: read it again from its start
        m_offset = 0;
    }
    char buf[65536];
    for (ssize_t n = pread(m_fd, buf, sizeof buf, m_offset); n > 0; n = pread(m_fd, buf, sizeof buf, m_offset)) {
        m_stream.Feed(buf, static_cast<std::size_t>(n));
        m_offset += n;
    }
}

// Moves to the file the name leads to when that is not the one open (the rest of the old
// one has been read by then).
void LogFollower::CheckName() {
    struct stat info {};
    if (stat(m_path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
        return;
    }
    if (m_fd >= 0 && info.st_dev == m_dev && info.st_ino == m_ino) {
        return;
    }
    if (m_fd >= 0) {
        ReadAppended();
        Close();
    }
    m_stream.NextFile();
    Open(false);
}

}  // namespace vzreport
