// Settings store: reading, look-ups, changes and writing back of a sectioned name=value file.
#include "SimpleIni.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

// ---- IniLine ----

SimpleIni::IniLine::IniLine() = default;

// Keeps both strings as given; ParseLine does not use this, as it fills entries by default
// construction and assignment.
SimpleIni::IniLine::IniLine(const std::string& v, const std::string& c) : value(v), comment(c) {}

SimpleIni::IniLine::IniLine(const IniLine& other) = default;

SimpleIni::IniLine::~IniLine() = default;

SimpleIni::IniLine& SimpleIni::IniLine::operator=(const IniLine& other) = default;

// ---- Iterators ----

SimpleIni::SectionIterator::SectionIterator() : m_pos() {}

// Wraps a position in m_sections; dereferencing yields only the section name, so callers walk
// names in ByteLess order and look values up by name.
SimpleIni::SectionIterator::SectionIterator(SectionMap::const_iterator pos) : m_pos(pos) {}

const std::string& SimpleIni::SectionIterator::operator*() const {
    return m_pos->first;
}

SimpleIni::SectionIterator& SimpleIni::SectionIterator::operator++() {
    ++m_pos;
    return *this;
}

bool SimpleIni::SectionIterator::operator==(const SectionIterator& other) const {
    return m_pos == other.m_pos;
}

bool SimpleIni::SectionIterator::operator!=(const SectionIterator& other) const {
    return m_pos != other.m_pos;
}

SimpleIni::KeyIterator::KeyIterator() : m_pos() {}

SimpleIni::KeyIterator::KeyIterator(KeyMap::const_iterator pos) : m_pos(pos) {}

// Yields only the key name; the IniLine itself stays reachable through GetValue and GetComment.
const std::string& SimpleIni::KeyIterator::operator*() const {
    return m_pos->first;
}

SimpleIni::KeyIterator& SimpleIni::KeyIterator::operator++() {
    ++m_pos;
    return *this;
}

bool SimpleIni::KeyIterator::operator==(const KeyIterator& other) const {
    return m_pos == other.m_pos;
}

bool SimpleIni::KeyIterator::operator!=(const KeyIterator& other) const {
    return m_pos != other.m_pos;
}

// ---- Construction ----

SimpleIni::SimpleIni(const std::string& fileName) {
    // An empty name gives an empty store; any other name must load or the constructor throws a
    // std::string, which callers must catch as that type.
    if (!fileName.empty() && !Load(fileName)) {
        throw std::string("Unable to open the file ") + fileName + " in read mode.";
    }
}

SimpleIni::~SimpleIni() {
    Free();
}

// Only sections and their keys are dropped; m_fileName and the descriptions stay.
void SimpleIni::Free() {
    m_sections.clear();
}

// ---- Text helpers ----

namespace {

// `text` without leading and trailing spaces and tabs.
std::string_view TrimView(std::string_view text) {
    // Only space and tab count as blanks, so a '\r' stays in the text: " \tport = 3 \t" becomes
    // "port = 3". Empty or all-blank input gives an empty view.
    const char* blanks = " \t";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return std::string_view();
    }
    const size_t last = text.find_last_not_of(blanks);
    // last is at least first here because a non-blank was found, so the length is at least 1.
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string SimpleIni::Trim(const std::string& text) {
    // Copies, because the view points into `text`.
    return std::string(TrimView(text));
}

void SimpleIni::ParasitCar(std::string& text) {
    // Only one byte goes, so "a\r\n" loses just the '\n'. The cast keeps bytes of 0x80 and up,
    // negative as plain char, from counting as control characters.
    if (!text.empty() && static_cast<unsigned char>(text.back()) < 0x20) {
        text.pop_back();
    }
}

int SimpleIni::ReadInt(const std::string& text) {
    const char* p = text.c_str();
    char* end = nullptr;
    errno = 0;
    // strtoll skips leading white space, takes an optional sign and stops at the first non-digit,
    // so "  42abc" gives 42; with no digit read, end stays at p and 0 comes back.
    const long long v = strtoll(p, &end, 10);
    if (end == p) {
        return 0;
    }
    // strtoll saturates out-of-range text at the long long bounds; these checks bring that and any
    // value past int to the int bounds, e.g. "3000000000" gives INT_MAX.
    if (v > INT_MAX) {
        return INT_MAX;
    }
    if (v < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(v);
}

bool SimpleIni::IsBlank(const std::string& text) {
    for (char c : text) {
        // isspace also counts '\n', '\r', '\v' and '\f' as blank, a wider set than TrimView uses.
        if (!isspace(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// ---- Loading ----

bool SimpleIni::Load(const std::string& fileName) {
    // Clears earlier sections first so keys of a previous file do not survive a reload.
    Free();
    // Kept even when the open fails, so a later Save writes to this name.
    m_fileName = fileName;
    // Read with stdio rather than a file stream: the first stream a program builds sets up
    // the stream locale, which would cost each program more resident memory than the rest
    // of its work (the programs use no other stream).
    FILE* fp = fopen(fileName.c_str(), "r");
    if (fp == nullptr) {
        return false;
    }
    ReadLines(fp);
    // Closed here because this overload opened it; Load(FILE*) leaves closing to its caller.
    fclose(fp);
    return true;
}

bool SimpleIni::Load(FILE* fp) {
    Free();
    if (fp == nullptr) {
        return false;
    }
    ReadLines(fp);
    return true;
}

void SimpleIni::ReadLines(FILE* fp) {
    // Parse state carried across lines: section and keys last until the next header, pending until
    // the next header or key line.
    std::string section;
    std::string pending;
    KeyMap* keys = nullptr;  // the current section's keys, once it has one
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t n = 0;
    // getline grows buf as needed and reuses it for every line, so one free releases it; the last
    // line needs no '\n'.
    while ((n = getline(&buf, &cap, fp)) != -1) {
        size_t len = static_cast<size_t>(n);
        // Only '\n' is removed here; ParseLine removes one more control character, so "a=1\r\n"
        // arrives as "a=1".
        if (len > 0 && buf[len - 1] == '\n') {
            --len;
        }
        ParseLine(std::string_view(buf, len), section, keys, pending);
    }
    free(buf);
}

// Handles one line of the file (without its '\n'): a section header, a description line or
// a key line. `section` is the current section name, `keys` its keys (null until it has one),
// `pending` the description gathered so far.
void SimpleIni::ParseLine(std::string_view line, std::string& section, KeyMap*& keys, std::string& pending) {
    // One trailing control character goes, as ParasitCar takes it.
    if (!line.empty() && static_cast<unsigned char>(line.back()) < 0x20) {
        line.remove_suffix(1);
    }
    if (line.empty()) {
        // An empty line leaves `pending` as it is, so description lines split by empty lines still
        // join and go to the next header or key.
        return;
    }
    // A header must start in the first column; " [x]" is read as the key "[x]". Without a ']' the
    // rest of the line is the name, so "[net" gives "net"; text after ']' is ignored.
    if (line[0] == '[') {
        const size_t close = line.find(']');
        const size_t end = close == std::string_view::npos ? line.size() : close;
        section.assign(TrimView(line.substr(1, end - 1)));
        // The section's KeyMap is made only by its first key line, so a header with no keys adds
        // nothing to m_sections and SaveSection does not write it.
        keys = nullptr;
        if (!pending.empty()) {
            // A description before a header is stored under that section's empty key; SaveSection
            // writes it above the header.
            m_descriptions[section][""] = pending;
            pending.clear();
        }
        return;
    }
    const size_t marker = line.find_first_of(";#");
    // Only a marker in the first column makes a description line; the marker is dropped and lines
    // are joined with '\n', so "#a" then ";b" give "a\nb".
    if (marker == 0) {
        if (!pending.empty()) {
            pending += '\n';
        }
        pending.append(line.substr(1));
        return;
    }
    std::string_view comment;
    // Any later ';' or '#' starts the comment, so a value holds neither: "url=a#b" gives value "a"
    // and comment "b". The comment keeps its leading blanks.
    if (marker != std::string_view::npos) {
        comment = line.substr(marker + 1);
        line = line.substr(0, marker);
    }
    const size_t eq = line.find('=');
    // Splits at the first '=', so "k=a=b" gives value "a=b". A line without '=' becomes a key with
    // an empty value, and a line of blanks becomes the empty key.
    const std::string key(TrimView(eq != std::string_view::npos ? line.substr(0, eq) : line));
    const std::string_view value = eq != std::string_view::npos ? TrimView(line.substr(eq + 1)) : std::string_view();
    if (keys == nullptr) {
        // std::map nodes do not move when other elements are added, so this pointer stays valid
        // for the rest of the section.
        keys = &m_sections[section];
    }
    // A repeated key in a section overwrites the earlier value and comment.
    IniLine& entry = (*keys)[key];
    entry.value.assign(value);
    entry.comment.assign(comment);
    if (!pending.empty()) {
        m_descriptions[section][key] = pending;
        pending.clear();
    }
}

// ---- Look-ups and changes ----

std::string SimpleIni::GetValue(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
    // find, not operator[], so a look-up never adds a section or key and works on a const store.
    const auto sec = m_sections.find(section);
    if (sec == m_sections.end()) {
        return defaultValue;
    }
    const auto k = sec->second.find(key);
    return k == sec->second.end() ? defaultValue : k->second.value;
}

void SimpleIni::SetValue(const std::string& section, const std::string& key, const std::string& value) {
    // Creates the section and key when missing and leaves an existing comment untouched;
    // SetComment likewise keeps the value.
    m_sections[section][key].value = value;
}

std::string SimpleIni::GetComment(const std::string& section, const std::string& key) const {
    const auto sec = m_sections.find(section);
    if (sec == m_sections.end()) {
        return std::string();
    }
    const auto k = sec->second.find(key);
    return k == sec->second.end() ? std::string() : k->second.comment;
}

void SimpleIni::SetComment(const std::string& section, const std::string& key, const std::string& comment) {
    m_sections[section][key].comment = comment;
}

int SimpleIni::DeleteKey(const std::string& section, const std::string& key) {
    // Returns 1 when the key was there, else 0. operator[] adds the section when it is missing, so
    // it then shows in the section iteration.
    return static_cast<int>(m_sections[section].erase(key));
}

SimpleIni::SectionIterator SimpleIni::beginSection() const {
    return SectionIterator(m_sections.begin());
}

SimpleIni::SectionIterator SimpleIni::endSection() const {
    return SectionIterator(m_sections.end());
}

namespace {
// One shared empty map, so beginKey and endKey of an unknown section return equal iterators of the
// same container, giving an empty walk without adding the section.
const SimpleIni::KeyMap& no_keys() {
    static const SimpleIni::KeyMap empty;
    return empty;
}
}  // namespace

SimpleIni::KeyIterator SimpleIni::beginKey(const std::string& section) const {
    const auto sec = m_sections.find(section);
    return KeyIterator(sec == m_sections.end() ? no_keys().begin() : sec->second.begin());
}

SimpleIni::KeyIterator SimpleIni::endKey(const std::string& section) const {
    const auto sec = m_sections.find(section);
    return KeyIterator(sec == m_sections.end() ? no_keys().end() : sec->second.end());
}

// ---- Saving ----

bool SimpleIni::Save() {
    // Writes to the name last given to Load(const std::string&), directly or through the
    // constructor; Load(FILE*) leaves it unchanged.
    return SaveAs(m_fileName);
}

// Writes the store into a temporary file beside `fileName` and renames it over the old
// file, so that a failure part-way leaves the old file as it was.
bool SimpleIni::SaveAs(const std::string& fileName) {
    // The temporary sits beside the target, so rename stays within one directory.
    const std::string tmpName = fileName + ".tmp";
    std::ofstream out(tmpName, std::ios::out | std::ios::trunc);
    if (!out.is_open()) {
        return false;
    }
    bool ok = WriteAll(out);
    out.close();
    // close flushes the stream, so write errors that appear only then are caught here.
    ok = ok && !out.fail();
    struct stat old;
    // Only the permission bits are copied; without an old file the temporary keeps the mode it was
    // created with.
    if (ok && stat(fileName.c_str(), &old) == 0) {
        (void)chmod(tmpName.c_str(), old.st_mode & 07777);  // the new file keeps the old one's mode
    }
    if (ok) {
        // The ofstream exposes no descriptor, so the file is reopened to fsync it, putting the
        // data on disk before the rename makes it the file.
        const int fd = open(tmpName.c_str(), O_RDONLY);
        ok = fd >= 0 && fsync(fd) == 0;
        if (fd >= 0) {
            close(fd);
        }
    }
    if (ok && rename(tmpName.c_str(), fileName.c_str()) == 0) {
        return true;
    }
    (void)remove(tmpName.c_str());
    return false;
}

bool SimpleIni::WriteAll(std::ostream& out) {
    bool first = true;
    for (auto sec = m_sections.cbegin(); sec != m_sections.cend(); ++sec) {
        // One empty line between sections, none before the first or after the last.
        if (!first) {
            out << '\n';
        }
        first = false;
        SaveSection(sec, out);
    }
    return out.good();
}

void SimpleIni::SaveSection(SectionMap::const_iterator sec, std::ostream& out) const {
    // ByteLess puts the empty section name first, so keys read before any header are written
    // before any header and reload into the same section.
    SaveDescription(sec->first, "", out);
    if (!sec->first.empty()) {
        out << '[' << sec->first << "]\n";
    }
    for (const auto& k : sec->second) {
        SaveDescription(sec->first, k.first, out);
        // An entry with the empty key writes no "key=" part: with a comment it becomes a "#" line,
        // which reloads as description text; without one it becomes an empty line.
        if (!k.first.empty()) {
            out << k.first << '=' << k.second.value;
        }
        if (!k.second.comment.empty()) {
            // The tab before ';' is trimmed from the value on reload, so "a=1\t;c" reads back as
            // value "1" and comment "c".
            out << (k.first.empty() ? "#" : "\t;") << k.second.comment;
        }
        out << '\n';
    }
}

void SimpleIni::SaveDescription(const std::string& section, const std::string& key, std::ostream& out) const {
    const auto sec = m_descriptions.find(section);
    if (sec == m_descriptions.end()) {
        return;
    }
    const auto k = sec->second.find(key);
    if (k == sec->second.end() || k->second.empty()) {
        return;
    }
    const std::string& text = k->second;
    // Each '\n'-separated part becomes its own '#' line, so "a\nb" gives "#a" and "#b", which
    // ParseLine joins back into "a\nb".
    size_t start = 0;
    for (;;) {
        const size_t nl = text.find('\n', start);
        const size_t end = nl == std::string::npos ? text.size() : nl;
        out << '#';
        out.write(text.data() + start, static_cast<std::streamsize>(end - start));
        out << '\n';
        if (nl == std::string::npos) {
            break;
        }
        start = nl + 1;
    }
}
