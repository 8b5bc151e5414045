// Start-up steps shared by the root tester and the node responder: file locations, a fresh
// trace log, the banner and the command-line overrides.
#include "tqStartup.h"

#include "SimpleIni.h"
#include "tqLog.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kDefaultHome[] = "/opt/VoroDozor";
const char kSection[] = "APP";
const char kVersion[] = "1.0.1";
const char kStars[] = "******************************************%s";
// Each argument adds a blank and its text until the echo reaches this length, so the last argument
// added can run past it and be trimmed back.
const size_t kEchoMax = 255;

bool is_dir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The arguments after the program name, each preceded by one blank, cut to 255 characters.
std::string argument_echo(int argc, char** argv) {
    std::string echo;
    // The loop stops adding once 255 characters are reached, but one long argument can overshoot:
    // " a" plus a blank and a 300-character argument gives 303 characters, cut to 255 below.
    for (int i = 1; i < argc && echo.size() < kEchoMax; ++i) {
        echo += ' ';
        echo += argv[i] != nullptr ? argv[i] : "";
    }
    if (echo.size() > kEchoMax) {
        echo.resize(kEchoMax);
    }
    return echo;
}

std::string local_time_text() {
    char text[256] = "";
    time_t now = time(nullptr);
    struct tm t;
    // Zeroing first leaves a defined struct for strftime even if localtime_r fails.
    memset(&t, 0, sizeof t);
    localtime_r(&now, &t);
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
    return text;
}

}  // namespace

const char* vz_version() {
    return kVersion;
}

std::string vz_home() {
    // An empty VORODOZOR_HOME counts as unset and gives the default directory.
    const char* home = getenv("VORODOZOR_HOME");
    return home != nullptr && home[0] != '\0' ? std::string(home) : std::string(kDefaultHome);
}

void vz_ensure_std_fds() {
    for (int fd = 0; fd <= 2; ++fd) {
        // Only a descriptor that F_GETFD reports as EBADF is treated as closed; an open one, or
        // any other error, is left alone.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        const int nullFd = open("/dev/null", O_RDWR);
        // Descriptors are filled in rising order, so open normally returns `fd` itself and is kept
        // as it is; only a different number is moved onto `fd` and closed.
        if (nullFd >= 0 && nullFd != fd) {
            dup2(nullFd, fd);
            close(nullFd);
        }
    }
}

std::string vz_shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            // A quote cannot appear inside single quotes, so each one closes the quoting, adds an
            // escaped quote and reopens it: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

int vz_make_dirs(const std::string& path) {
    if (path.empty()) {
        return -1;
    }
    // The search starts at 1 so a leading '/' gives no empty prefix; "/a/b/c" creates "/a" and
    // "/a/b" here, then the full path below.
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        const std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            return -1;
        }
    }
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        return -1;
    }
    // EEXIST is also returned for an existing plain file, so the result is checked to be a
    // directory.
    return is_dir(path) ? 0 : -1;
}

void vz_start_trace_log(const char* logName) {
    const std::string dir = vz_home() + "/tmp";
    const std::string path = dir + "/" + (logName != nullptr ? logName : "");
    // The path must fit together with its terminating zero; otherwise an empty name is left.
    if (path.size() >= sizeof filename) {
        filename[0] = '\0';  // no path that fits: trace lines are dropped, never sent elsewhere
        return;
    }
    memcpy(filename, path.c_str(), path.size() + 1);
    if (!is_dir(dir)) {
        (void)vz_make_dirs(dir);
    }
    // A path that begins with '-' must not be read as an option of rm.
    const std::string target = path[0] == '-' ? "./" + path : path;
    // The path is quoted so that blanks or shell characters in the home directory or log name stay
    // one argument.
    const std::string command = "rm -rf " + vz_shell_quote(target);
    (void)system(command.c_str());
}

void vz_write_banner(int argc, char** argv, const char* buildDate, const char* buildTime) {
    const char* program = argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "";
    const std::string echo = argument_echo(argc, argv);
    const std::string now = local_time_text();
    trace_log("RtLog", "%s %s%s", program, echo.c_str(), "\n");
    // The stars text is itself the format; its "%s" takes the line end.
    trace_log("RtLog", kStars, "\n");
    trace_log("RtLog", "DateTime:%s%s", now.c_str(), "\n");
    trace_log("RtLog", "Build:%s %s%s", buildDate, buildTime, "\n");
    trace_log("RtLog", "Version:%s%s", vz_version(), "\n");
    trace_log("RtLog", kStars, "\n");
}

bool vz_arg_value(const char* arg, const char* key, std::string& value) {
    if (arg == nullptr || key == nullptr) {
        return false;
    }
    const std::string k(key);
    // The key may appear anywhere in the argument, so "xport=5" also matches "port".
    if (strstr(arg, (k + "=").c_str()) == nullptr && strstr(arg, (k + ":").c_str()) == nullptr) {
        return false;
    }
    // The first ':' wins even after an '=': "port=/dev/x:1" gives "1" for key "port".
    const char* colon = strchr(arg, ':');
    const char* start = colon != nullptr ? colon : strchr(arg, '=');
    value = start + 1;
    return true;
}

long vz_strtol0(const std::string& text) {
    // Base 0 reads "0x10" as 16 and "010" as 8.
    return strtol(text.c_str(), nullptr, 0);
}

bool vz_load_settings_file(SimpleIni& ini, const char* iniName) {
    if (!ini.Load(vz_home() + "/" + iniName)) {
        trace_log("RtLog", "##Load\"%s\"--err!!! ##%s", iniName, "\n");
        return false;
    }
    return true;
}

void vz_read_link_settings(const SimpleIni& ini, _tag_LinkSettings_& s) {
    s.strPort = ini.GetValue(kSection, "port", "");
    s.addr = ini.GetValue<int>(kSection, "addr", 1);
    s.delay = ini.GetValue<int>(kSection, "delay", 100);
}

void vz_apply_link_argument(const char* arg, _tag_LinkSettings_& s) {
    std::string value;
    if (vz_arg_value(arg, "port", value)) {
        s.strPort = value;
    }
    if (vz_arg_value(arg, "addr", value)) {
        // Only the low 8 bits are kept: "300" becomes 44, "0x1FF" becomes 255 and "-1" becomes
        // 255.
        s.addr = static_cast<int>(vz_strtol0(value) & 0xFF);
    }
    if (vz_arg_value(arg, "delay", value)) {
        s.delay = static_cast<int>(vz_strtol0(value) & 0xFF);
    }
}

void vz_log_link_settings(const _tag_LinkSettings_& s) {
    trace_log("RtLog", "strPort: %s%s", s.strPort.c_str(), "\n");
    trace_log("RtLog", "Addr: %d%s", s.addr, "\n");
    trace_log("RtLog", "delay: %d%s", s.delay, "\n");
}

void vz_read_metrics_setting(const SimpleIni& ini, std::string& path) {
    path = ini.GetValue(kSection, "metricsFile", "");
}

void vz_apply_metrics_argument(const char* arg, std::string& path) {
    std::string value;
    if (vz_arg_value(arg, "metricsFile", value)) {
        path = value;
    }
}

void vz_log_metrics_setting(const std::string& path) {
    // An empty path is not logged.
    if (!path.empty()) {
        trace_log("RtLog", "metricsFile: %s%s", path.c_str(), "\n");
    }
}
