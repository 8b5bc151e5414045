// Scratch directories and whole files for the tests.
#ifndef TESTS_SUPPORT_FILES_H
#define TESTS_SUPPORT_FILES_H

#include <string>
#include <vector>

namespace vzt {

// A fresh directory under $TMPDIR (or /tmp), named after `tag`, removed with everything in it
// (read-only directories included) by the destructor.
class TempDir {
public:
    explicit TempDir(const char* tag = "vz_test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    // Removes the directory now; whether it is gone.
    bool remove();

private:
    std::string m_path;
};

// The whole content of a file; "" when it cannot be read.
std::string read_file(const std::string& path);
// Writes (or replaces) a file; false when not all of it could be written.
bool write_file(const std::string& path, const std::string& text);
bool write_file(const std::string& path, const std::vector<unsigned char>& bytes);
// Appends to a file, creating it when it is not there (as the shell's ">>" does).
bool append_file(const std::string& path, const std::string& text);
bool exists(const std::string& path);

// The lines of a text, each without its "\n" (an unended last line counts as a line).
std::vector<std::string> text_lines(const std::string& text);
// Lines of a result log, each without its CR LF; `whole` reports whether every line ended so
// (an unended last line is then among the lines).
std::vector<std::string> crlf_lines(const std::string& text, bool* whole = nullptr);

}  // namespace vzt

#endif
