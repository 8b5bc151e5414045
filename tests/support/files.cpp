/*
 * Scratch directories and whole-file helpers for tests. TempDir creates a unique directory with
 * mkdtemp and, on destruction, first restores owner rights through the whole tree with open_up, so
 * remove_all can delete read-only parts, unless a failed test asks to keep it. The file functions
 * read and write in binary mode, and the two line splitters cut text at "\n" or at CR LF.
 */
#include "files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vzt {

namespace {

// Gives the owner full rights on a directory tree again, so that all of it can be removed.
void open_up(const std::filesystem::path& dir) {
    // Errors are kept in ec rather than thrown, so a part that cannot be changed or listed is
    // skipped and removal goes on; symlinked directories are not followed.
    std::error_code ec;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            open_up(it->path());
        }
    }
}

}  // namespace

TempDir::TempDir(const char* tag) {
    const char* base = getenv("TMPDIR");
    // With TMPDIR unset or empty and tag "vz_e2e", the template is "/tmp/vz_e2e_XXXXXX"; mkdtemp
    // replaces the six X in place, which is why the string's own buffer is passed.
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + tag + "_XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + tmpl);
    }
    m_path = tmpl;
}

// With VZT_KEEP_FAILED set in the environment, the scratch directory of a test that failed is
// kept (and named on stderr) so that its logs can be read afterwards.
TempDir::~TempDir() {
    const char* keep = getenv("VZT_KEEP_FAILED");
    // HasFailure looks at the test that is running when the destructor runs.
    if (keep != nullptr && *keep != '\0' && ::testing::Test::HasFailure()) {
        fprintf(stderr, "kept the scratch directory of a failed test: %s\n", m_path.c_str());
        return;
    }
    remove();
}

bool TempDir::remove() {
    open_up(m_path);
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
    // Success needs both no error and the path being gone.
    return !ec && !exists(m_path);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that could not be opened gives an empty stream, so the result is "".
    s << in.rdbuf();
    return s.str();
}

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    return out.good();
}

bool write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
    return write_file(path, std::string(bytes.begin(), bytes.end()));
}

bool append_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
    out.flush();
    return out.good();
}

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    // Empty lines are kept: "a\n\nb" gives "a", "", "b", and "a\n" gives just "a".
    for (size_t end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1) {
        out.push_back(text.substr(pos, end - pos));
    }
    if (pos < text.size()) {
        out.push_back(text.substr(pos));
    }
    return out;
}

std::vector<std::string> crlf_lines(const std::string& text, bool* whole) {
    std::vector<std::string> lines;
    size_t pos = 0;
    bool ok = true;
    while (pos < text.size()) {
        const size_t end = text.find("\r\n", pos);
        // A rest with no CR LF becomes the last line and marks the text as not whole: "x\r\ny"
        // gives "x" and "y" with whole false. Empty text gives no lines and counts as whole.
        if (end == std::string::npos) {
            lines.push_back(text.substr(pos));
            ok = false;
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    if (whole != nullptr) {
        *whole = ok;
    }
    return lines;
}

}  // namespace vzt
