// Start-up steps shared by the root tester and the node responder.
#ifndef TQPUB_TQSTARTUP_H
#define TQPUB_TQSTARTUP_H

#include <cstddef>
#include <string>

class SimpleIni;

// The settings both programs read from section "APP" and take from the command line.
struct _tag_LinkSettings_ {
    std::string strPort;  // port specification for the driver's InitPort
    int addr = 1;         // low 8 bits go into every frame sent
    int delay = 100;      // milliseconds
};

// The version the programs print in their banner and export with their metrics.
const char* vz_version();

// Directory that holds the settings file, trace log and result log:
// $VORODOZOR_HOME when it is set and not empty, else "/opt/VoroDozor".
std::string vz_home();

// Makes sure descriptors 0, 1 and 2 are open (on /dev/null when they were closed),
// so that no port or file is ever given one of them.
void vz_ensure_std_fds();

// Quotes a text for the POSIX shell so that no character in it is interpreted.
std::string vz_shell_quote(const std::string& text);

// Creates a directory and its parents when missing. Returns 0 when it exists afterwards.
int vz_make_dirs(const std::string& path);

// Points the global `filename` at <home>/tmp/<logName>, creates its directory when
// missing, and removes the old trace log with the shell's "rm -rf".
void vz_start_trace_log(const char* logName);

// Writes the six banner lines to the trace log (program path and arguments, date and time,
// build date and time, version). The build stamp is the program's own: its main passes
// __DATE__ and __TIME__.
void vz_write_banner(int argc, char** argv, const char* buildDate, const char* buildTime);

// Command-line override "key=value" or "key:value" found anywhere in `arg`.
// Returns true and sets `value` (the text after the first ':' of the argument, or else after
// its first '=') when `arg` contains key + "=" or key + ":".
bool vz_arg_value(const char* arg, const char* key, std::string& value);

// strtol with base 0; no digits give 0.
long vz_strtol0(const std::string& text);

// Loads <home>/<iniName> into `ini`. When it cannot be loaded, writes
// "##Load\"<iniName>\"--err!!! ##" to the trace log and returns false.
bool vz_load_settings_file(SimpleIni& ini, const char* iniName);

// Reads "port", "addr" and "delay" from section "APP"; a missing key keeps its default.
void vz_read_link_settings(const SimpleIni& ini, _tag_LinkSettings_& s);

// Applies the "port", "addr" and "delay" overrides one argument holds; numbers keep their
// low 8 bits.
void vz_apply_link_argument(const char* arg, _tag_LinkSettings_& s);

// Writes "strPort: ", "Addr: " and "delay: " with the settings in effect.
void vz_log_link_settings(const _tag_LinkSettings_& s);

// The metrics file of either program: "metricsFile" in section "APP", then a "metricsFile=" or
// "metricsFile:" argument. Empty, the default, means no metrics file. It is logged as
// "metricsFile: " only when set, so a program without it writes the trace lines it always did.
void vz_read_metrics_setting(const SimpleIni& ini, std::string& path);
void vz_apply_metrics_argument(const char* arg, std::string& path);
void vz_log_metrics_setting(const std::string& path);

#endif
