// vedazazur_report --follow: the loop that waits on the log and on the signals.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <memory>

#include "EventStream.h"
#include "Follow.h"
#include "LiveView.h"
#include "ReportCli.h"

namespace vzreport {

namespace {

// SIGINT, SIGTERM and SIGQUIT, blocked and read from a descriptor so that the loop sees
// them between two turns. Unblocked again when it goes.
class SignalReader {
public:
    SignalReader() {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGINT);
        sigaddset(&m_set, SIGTERM);
        sigaddset(&m_set, SIGQUIT);
        sigprocmask(SIG_BLOCK, &m_set, &m_old);
        m_fd = signalfd(-1, &m_set, SFD_NONBLOCK | SFD_CLOEXEC);
    }
    ~SignalReader() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        sigprocmask(SIG_SETMASK, &m_old, nullptr);
    }
    SignalReader(const SignalReader&) = delete;
    SignalReader& operator=(const SignalReader&) = delete;

    int Fd() const { return m_fd; }

    // The next signal waiting, or 0.
    int Next() {
        signalfd_siginfo info {};
        return read(m_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo)
                                                                                    : 0;
    }

private:
    sigset_t m_set {};
    sigset_t m_old {};
    int m_fd = -1;
};

// One turn of the loop: waits for the log or a signal, then takes what came. False when
// a signal asks to stop.
bool FollowTurn(LogFollower& follower, SignalReader& signals, LiveSink& sink, std::ostream& out) {
    pollfd fds[2] = {{follower.WaitFd(), POLLIN, 0}, {signals.Fd(), POLLIN, 0}};
    poll(fds, 2, follower.TimeoutMs());
    follower.Turn();
    bool go = true;
    for (int sig = signals.Next(); sig != 0; sig = signals.Next()) {
        if (sig == SIGQUIT) {
            sink.Summary(false);
        } else {
            go = false;
        }
    }
    out.flush();
    return go;
}

}  // namespace

int FollowLog(const ReportOptions& opt, std::ostream& out, std::ostream& err) {
    const std::string path = opt.strInput.empty() ? DefaultLogPath() : opt.strInput;
    std::unique_ptr<LiveSink> sink;
    if (opt.format == ReportFormat::JsonStream) {
        sink.reset(new JsonEventStream(out, path));
    } else {
        sink.reset(new LiveText(out, path));
    }
    SignalReader signals;
    LogStream stream(*sink);
    LogFollower follower(path, stream);
    const std::string why = signals.Fd() < 0 ? "signalfd failed" : follower.Start();
    if (!why.empty()) {
        err << "vedazazur_report: cannot follow the result log " << path << ": " << why << "\n";
        return 1;
    }
    out.flush();
    err << "vedazazur_report: following " << path << (follower.LogIsThere() ? "" : " (not there yet)") << "\n";
    err.flush();
    while (FollowTurn(follower, signals, *sink, out)) {
    }
    sink->Summary(true);
    out.flush();
    return 0;
}

}  // namespace vzreport
