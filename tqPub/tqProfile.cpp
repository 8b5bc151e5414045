// Profile file access: single values of "[section]" / "key=value" files, read and written
// directly on the whole file text.
//
// The file text is held in a heap buffer of PROFILE_BUF_SIZE bytes: at most
// PROFILE_BUF_SIZE - 1 characters and a terminating zero byte. A byte 0xFF ends the text as
// the end of the file does; a zero byte inside the text ends it for searching.
#include "tqProfile.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// How a profile file came into the text buffer.
enum class Load {
    Read,      // the whole file is the text
    Stopped,   // a byte 0xFF ended the text before the end of the file
    Missing,   // the file does not exist
    Failed,    // the file exists but could not be opened or read
    TooLarge,  // the file does not fit the buffer
};

// Reads `file` up to its end or its first byte 0xFF into `text`, which grows with what is
// read rather than taking the whole PROFILE_BUF_SIZE at once. On any result other than
// Read/Stopped the text is empty.
Load load_text(const char* file, std::string& text) {
    text.clear();
    FILE* in = std::fopen(file, "r");
    if (in == nullptr) return errno == ENOENT ? Load::Missing : Load::Failed;
    const size_t room = PROFILE_BUF_SIZE - 1;
    Load result = Load::Read;
    char chunk[4096];
    for (;;) {
        const size_t n = std::fread(chunk, 1, std::min(sizeof chunk, room - text.size()), in);
        if (const void* ff = std::memchr(chunk, 0xFF, n)) {
            text.append(chunk, static_cast<size_t>(static_cast<const char*>(ff) - chunk));
            result = Load::Stopped;
            break;
        }
        text.append(chunk, n);
        if (n == 0 || text.size() == room) break;
    }
    if (result == Load::Read && std::ferror(in)) {
        result = Load::Failed;
    } else if (result == Load::Read && text.size() == room) {
        const int next = std::fgetc(in);
        if (next == 0xFF) result = Load::Stopped;
        else if (next != EOF) result = Load::TooLarge;
        else if (std::ferror(in)) result = Load::Failed;
    }
    std::fclose(in);
    if (result != Load::Read && result != Load::Stopped) text.clear();
    return result;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Looks for `key` in the body that begins at `i`; the body ends before a '[' that follows a
// line end, or at the text end. On a match sets the four key positions and returns true;
// otherwise leaves `i` at the end of the body.
bool find_key(const char* key, const char* p, int& i, int* key_s, int* key_e, int* value_s, int* value_e) {
    while (!end_of_string(p[i]) && !(newline(p[i - 1]) && left_barce(p[i]))) {
        const int line = i;
        while (!newline(p[i]) && !end_of_string(p[i])) ++i;
        if (p[line] != ';' && p[line] != '=') {
            int eq = line + 1;
            while (eq < i && p[eq] != '=') ++eq;
            if (eq < i && std::strncmp(key, p + line, static_cast<size_t>(eq - line)) == 0) {
                *key_s = line;
                *key_e = eq - 1;
                *value_s = eq + 1;
                *value_e = i;
                return true;
            }
        }
        if (!end_of_string(p[i])) ++i;  // one line-end character
    }
    return false;
}

}  // namespace

int newline(char c) { return c == '\n' || c == '\r' ? 1 : 0; }

int end_of_string(char c) { return c == '\0' ? 1 : 0; }

int left_barce(char c) { return c == '[' ? 1 : 0; }

int isright_brace(char c) { return c == ']' ? 1 : 0; }

int load_ini_file(const char* file, char* buf, int* file_size) {
    assert(file != nullptr && buf != nullptr && file_size != nullptr);
    if (file == nullptr || buf == nullptr || file_size == nullptr) return 0;
    std::string text;
    const Load result = load_text(file, text);
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    *file_size = static_cast<int>(text.size());
    return result == Load::Read || result == Load::Stopped ? 1 : 0;
}

int parse_file(const char* section, const char* key, const char* buf, int* sec_s, int* sec_e, int* key_s, int* key_e,
               int* value_s, int* value_e) {
    assert(section != nullptr && section[0] != '\0' && key != nullptr && key[0] != '\0' && buf != nullptr);
    assert(sec_s && sec_e && key_s && key_e && value_s && value_e);
    if (sec_s == nullptr || sec_e == nullptr || key_s == nullptr || key_e == nullptr || value_s == nullptr ||
        value_e == nullptr)
        return 0;
    *sec_s = *sec_e = *key_s = *key_e = *value_s = *value_e = -1;
    if (section == nullptr || section[0] == '\0' || key == nullptr || key[0] == '\0' || buf == nullptr) return 0;

    const char* p = buf;
    int i = 0;
    while (!end_of_string(p[i])) {
        if (!((i == 0 || newline(p[i - 1])) && left_barce(p[i]))) {
            ++i;
            continue;
        }
        const int name = i + 1;
        do {
            ++i;
        } while (!isright_brace(p[i]) && !end_of_string(p[i]));
        if (std::strncmp(p + name, section, static_cast<size_t>(i - name)) != 0) continue;
        if (!end_of_string(p[i])) ++i;  // past the ']'; a header cut by the text end has none
        while (is_blank(p[i])) ++i;
        *sec_s = name;
        *sec_e = i;
        if (find_key(key, p, i, key_s, key_e, value_s, value_e)) return 1;
    }
    return 0;
}

int read_profile_text(const char* section, const char* key, char* value, int size, const char* default_value,
                      const char* text) {
    assert(section != nullptr && section[0] != '\0' && key != nullptr && key[0] != '\0');
    assert(value != nullptr && size > 0);
    if (section == nullptr || section[0] == '\0' || key == nullptr || key[0] == '\0' || value == nullptr ||
        size <= 0)
        return 0;

    int sec_s, sec_e, key_s, key_e, value_s, value_e;
    if (text == nullptr || !parse_file(section, key, text, &sec_s, &sec_e, &key_s, &key_e, &value_s, &value_e)) {
        if (default_value != nullptr) {
            std::strncpy(value, default_value, static_cast<size_t>(size));
            value[size - 1] = '\0';
        }
        return 0;
    }
    int n = value_e - value_s;
    if (n > size - 1) n = size - 1;
    std::memset(value, 0, static_cast<size_t>(size));
    std::memcpy(value, text + value_s, static_cast<size_t>(n));
    value[n] = '\0';
    return 1;
}

int read_profile_string(const char* section, const char* key, char* value, int size, const char* default_value,
                        const char* file) {
    assert(file != nullptr);
    if (file == nullptr) return 0;
    std::string text;
    const Load loaded = load_text(file, text);
    const bool ok = loaded == Load::Read || loaded == Load::Stopped;
    return read_profile_text(section, key, value, size, default_value, ok ? text.c_str() : nullptr);
}

namespace {

// As atoi, but a number beyond the range of int is held at its limit.
int profile_int(const char* value) {
    const long n = std::strtol(value, nullptr, 10);
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return static_cast<int>(n);
}

}  // namespace

int read_profile_int(const char* section, const char* key, int default_value, const char* file) {
    char value[32] = {0};
    if (!read_profile_string(section, key, value, sizeof(value), nullptr, file)) return default_value;
    return profile_int(value);
}

int read_profile_text_int(const char* section, const char* key, int default_value, const char* text) {
    char value[32] = {0};
    if (!read_profile_text(section, key, value, sizeof(value), nullptr, text)) return default_value;
    return profile_int(value);
}

namespace {

// The new text of a write: `head`, then the inserted text, then `tail`.
struct Splice {
    std::string_view head;
    std::string insert;
    std::string_view tail;
    size_t size() const { return head.size() + insert.size() + tail.size(); }
};

// Builds the new text of a write from the old text; false when the key line has no place
// where it would be found again (a matching header cut off by the text end, "[name" without
// ']', or an earlier header without ']' that runs on over the new one).
bool build_new_text(const char* section, const char* key, const char* value, std::string_view old, Splice& s) {
    int sec_s = -1, sec_e = -1, key_s = -1, key_e = -1, value_s = -1, value_e = -1;
    if (!old.empty()) parse_file(section, key, old.data(), &sec_s, &sec_e, &key_s, &key_e, &value_s, &value_e);
    if (sec_s == -1) {
        s.head = old;
        s.insert = std::string(old.empty() ? "[" : "\n[") + section + "]\n" + key + "=" + value + "\n";
    } else if (key_s == -1) {
        if (old.find(']', static_cast<size_t>(sec_s)) == std::string_view::npos) return false;
        s.head = old.substr(0, static_cast<size_t>(sec_e));
        s.insert = std::string(key) + "=" + value + "\n";
        s.tail = old.substr(static_cast<size_t>(sec_e));
    } else {
        s.head = old.substr(0, static_cast<size_t>(value_s));
        s.insert = value;
        s.tail = old.substr(static_cast<size_t>(value_e));
    }
    // The key must be found again in the new text with its value where it was put: a header
    // left without ']' earlier in the file runs on to the next ']' and swallows a header
    // appended after it.
    const size_t at = s.head.size() + (key_s == -1 ? s.insert.size() - std::strlen(value) - 1 : 0);
    const std::string text = std::string(s.head) + s.insert + std::string(s.tail);
    int a, b, c, d, found_s, found_e;
    return parse_file(section, key, text.c_str(), &a, &b, &c, &d, &found_s, &found_e) == 1 &&
           found_s == static_cast<int>(at);
}

bool write_all(FILE* out, std::string_view text) {
    return text.empty() || std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

// Writes the text into a new file beside `target` and renames it over `target`. On failure
// `target` is left as it was and the new file is removed.
bool replace_file(const std::string& target, const std::string& text, const struct stat* old_stat) {
    std::string tmp;
    FILE* out = nullptr;
    for (int n = 0; out == nullptr && n < 100; ++n) {
        tmp = target + ".tmp" + std::to_string(getpid()) + "." + std::to_string(n);
        out = std::fopen(tmp.c_str(), "wx");
        if (out == nullptr && errno != EEXIST) return false;
    }
    if (out == nullptr) return false;
    bool ok = write_all(out, text);
    ok = std::fflush(out) == 0 && ok;
    if (ok && old_stat != nullptr) ok = fchmod(fileno(out), old_stat->st_mode & 07777) == 0;
    ok = ok && fsync(fileno(out)) == 0;
    ok = std::fclose(out) == 0 && ok;
    ok = ok && std::rename(tmp.c_str(), target.c_str()) == 0;
    if (!ok) std::remove(tmp.c_str());
    return ok;
}

// The file a write replaces: `file` itself, or what a symbolic link `file` points to.
std::string write_target(const char* file) {
    std::unique_ptr<char, decltype(&std::free)> real(realpath(file, nullptr), &std::free);
    return real ? std::string(real.get()) : std::string(file);
}

}  // namespace

int write_profile_text(const char* section, const char* key, const char* value, const char* old, size_t len,
                       std::string& text) {
    assert(section != nullptr && section[0] != '\0' && key != nullptr && key[0] != '\0');
    assert(value != nullptr && old != nullptr);
    if (section == nullptr || section[0] == '\0' || key == nullptr || key[0] == '\0' || value == nullptr ||
        old == nullptr)
        return 0;
    // A zero byte would end the text for searching and lose what lies beyond. The copy ends
    // with one, where the search stops.
    const std::string before(old, len);
    if (before.find('\0') != std::string::npos) return 0;
    Splice s;
    if (!build_new_text(section, key, value, before, s) || s.size() > PROFILE_BUF_SIZE - 1) return 0;
    text = std::string(s.head) + s.insert + std::string(s.tail);
    return 1;
}

int write_profile_string(const char* section, const char* key, const char* value, const char* file) {
    assert(file != nullptr);
    if (file == nullptr) return 0;
    std::string old;
    const Load loaded = load_text(file, old);
    // Only a whole text can be written back: a file that cannot be read, does not fit, or holds
    // a byte 0xFF would lose what lies beyond.
    if (loaded != Load::Read && loaded != Load::Missing) return 0;
    std::string text;
    if (!write_profile_text(section, key, value, old.data(), old.size(), text)) return 0;

    const std::string target = write_target(file);
    struct stat st;
    const bool exists = loaded == Load::Read && stat(target.c_str(), &st) == 0;
    return replace_file(target, text, exists ? &st : nullptr) ? 1 : 0;
}
