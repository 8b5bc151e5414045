// Profile files: "[section]" headers followed by "key=value" lines, read and written one
// value at a time (library tqPubExtra; no program uses them).
#ifndef TQPUB_TQPROFILE_H
#define TQPUB_TQPROFILE_H

#include <cstddef>
#include <string>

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

// The same on a text already in memory (terminated at its first zero byte): the file
// functions above read the file and hand its text to these. A null `text` is read as a text
// without the key. write_profile_text gives the text a write would put in the file, from the
// `len` bytes of the old text, and 1; or 0 when the value could not be found again.
int read_profile_text(const char* section, const char* key, char* value, int size, const char* default_value,
                      const char* text);
int read_profile_text_int(const char* section, const char* key, int default_value, const char* text);
int write_profile_text(const char* section, const char* key, const char* value, const char* old, size_t len,
                       std::string& text);

#endif
