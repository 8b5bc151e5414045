// Profile files: "[section]" headers followed by "key=value" lines, read and written one
// value at a time (library tqPubExtra; no program uses them).
#ifndef TQPUB_TQPROFILE_H
#define TQPUB_TQPROFILE_H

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
