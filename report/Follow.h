// Following the result log by its name as the root appends to it, the way `tail -F` does:
// the lines appended are read as they come; when the log is renamed away (rotation) the
// rest of the old file is read and then the new file from its start; a log that is not
// there yet is read from its start once it appears, and one emptied in place from its
// start again. While nothing happens it sleeps on inotify: a change of the file
// (IN_MODIFY) or a file created or moved into its directory (IN_CREATE, IN_MOVED_TO).
#ifndef REPORT_FOLLOW_H
#define REPORT_FOLLOW_H

#include <sys/types.h>

#include <string>

#include "LogStream.h"

namespace vzreport {

class LogFollower {
public:
    LogFollower(std::string path, LogStream& stream) : m_path(std::move(path)), m_stream(stream) {}
    ~LogFollower();
    LogFollower(const LogFollower&) = delete;
    LogFollower& operator=(const LogFollower&) = delete;

    // Sets the watches up and opens the log if it is there. What it holds already is read
    // quietly (only its last transfer's counters are learned, from its last 64 KiB), so
    // that the lines appended from now on are told. Returns "" or what went wrong.
    std::string Start();

    bool LogIsThere() const { return m_fd >= 0; }

    // The descriptor to wait on until it is readable, and how long to wait at most:
    // -1 (for ever), or a second while the log's directory is missing.
    int WaitFd() const { return m_inotify; }
    int TimeoutMs() const { return m_dirWatch < 0 ? 1000 : -1; }

    // One turn: takes the notifications that came, reads what was appended and moves to a
    // new file where the name now leads to one. Never blocks.
    void Turn();

private:
    bool WatchDirectory();
    bool DrainNotifications();
    void ReadAppended();
    void CheckName();
    bool Open(bool fromEnd);
    void Close();

    std::string m_path;
    LogStream& m_stream;
    int m_inotify = -1;
    int m_dirWatch = -1;
    int m_fileWatch = -1;
    int m_fd = -1;
    off_t m_offset = 0;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
};

}  // namespace vzreport

#endif
