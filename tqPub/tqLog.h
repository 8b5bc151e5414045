// Trace log and profile file access.
#ifndef TQPUB_TQLOG_H
#define TQPUB_TQLOG_H

enum { TRACE_PATH_MAX = 4096 };

// Path of the running program's trace log. Each program (and each test program) defines it
// as char filename[TRACE_PATH_MAX].
extern char filename[TRACE_PATH_MAX];

// Appends one numbered, time-stamped line to the trace log named by `filename`.
// Returns -1 for a null channel name, else 1 (whether or not the line was written).
int trace_log(const char* name, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Test hook: sets the trace log's line counter back to 0, as at program start.
void trace_log_reset_for_test();

// Profile files: "[section]" headers followed by "key=value" lines.
enum { PROFILE_BUF_SIZE = 1048576 };
int load_ini_file(const char* file, char* buf, int* file_size);
int parse_file(const char* section, const char* key, const char* buf, int* sec_s, int* sec_e, int* key_s, int* key_e,
               int* value_s, int* value_e);
int newline(char c);
int end_of_string(char c);
int left_barce(char c);
int isright_brace(char c);
int read_profile_string(const char* section, const char* key, char* value, int size, const char* default_value,
                        const char* file);
int read_profile_int(const char* section, const char* key, int default_value, const char* file);
int write_profile_string(const char* section, const char* key, const char* value, const char* file);

#endif
