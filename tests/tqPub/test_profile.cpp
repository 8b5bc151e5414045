// Profile file access: reading and writing single values of "[section]" / "key=value" files.
#include "tqProfile.h"

#include "files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class Profile : public ::testing::Test {
protected:
    // Points VORODOZOR_HOME at this test's temporary directory before each test.
    void SetUp() override { setenv("VORODOZOR_HOME", dir_.c_str(), 1); }

    void put(const std::string& text, const std::string& path = "") const {
        ASSERT_TRUE(vzt::write_file(path.empty() ? path_ : path, text));
    }
    std::string get(const std::string& path = "") const { return vzt::read_file(path.empty() ? path_ : path); }
    // Names in the directory: a write must leave no temporary file behind.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // The value buffer is filled with 0x7F and must hold a NUL somewhere within size after the
    // call. The returned string ends at that NUL, and "<default>" is the default passed in.
    std::string read(const char* section, const char* key, int* result = nullptr, int size = 64) const {
        std::vector<char> value(static_cast<size_t>(size), '\x7F');
        const int r = read_profile_string(section, key, value.data(), size, "<default>", path_.c_str());
        if (result != nullptr) *result = r;
        EXPECT_NE(nullptr, std::memchr(value.data(), '\0', value.size()));
        return std::string(value.data());
    }

    vzt::TempDir tmp_{"vz_profile"};
    std::string dir_ = tmp_.path();
    std::string path_ = tmp_ / "test.ini";
};

// --- character classes ----------------------------------------------------------------------

TEST(ProfileChars, OnlyTheirOwnCharacters) {
    // Checks all 256 byte values, so each class is 1 only for its own characters: CR or LF, NUL,
    // '[' and ']'.
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        EXPECT_EQ(c == '\n' || c == '\r' ? 1 : 0, newline(ch)) << c;
        EXPECT_EQ(c == 0 ? 1 : 0, end_of_string(ch)) << c;
        EXPECT_EQ(c == '[' ? 1 : 0, left_barce(ch)) << c;
        EXPECT_EQ(c == ']' ? 1 : 0, isright_brace(ch)) << c;
    }
}

// --- parse_file -----------------------------------------------------------------------------

struct Positions {
    // result is 1 when the key is found, else 0. Each offset is -1 when that part is not found.
    int result, sec_s, sec_e, key_s, key_e, value_s, value_e;
    bool operator==(const Positions& o) const {
        return result == o.result && sec_s == o.sec_s && sec_e == o.sec_e && key_s == o.key_s && key_e == o.key_e &&
               value_s == o.value_s && value_e == o.value_e;
    }
};

std::ostream& operator<<(std::ostream& os, const Positions& p) {
    return os << p.result << " [" << p.sec_s << "," << p.sec_e << "] [" << p.key_s << "," << p.key_e << "] ["
              << p.value_s << "," << p.value_e << "]";
}

// Parses `text` held in a heap block of exactly its length plus the NUL, so that a read past
// the end of the text is caught by the address sanitizer.
Positions parse(const std::string& text, const char* section, const char* key) {
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    Positions p{};
    // parse_file receives a NUL-terminated buffer and fills the six offsets.
    p.result = parse_file(section, key, buf.data(), &p.sec_s, &p.sec_e, &p.key_s, &p.key_e, &p.value_s, &p.value_e);
    return p;
}

// For "[APP]\naddr=12": sec_s = 1, just past '['. sec_e = 6, the first character after the header
// that is not blank or a line end, or else the text length. key_s = 6 and key_e = 9, the last key
// character. value_s = 11, past '='. value_e = 13, the line end or text end, exclusive. When an
// earlier section lacks the key, a later section of the same name is searched and reported.
TEST(ProfileParse, Positions) {
    struct Case {
        const char* legend;
        std::string text;
        Positions want;
    } cases[] = {
        {"key after a blank line", "[APP]\n\naddr=12\n", {1, 1, 7, 7, 10, 12, 14}},
        {"value up to the text end", "[APP]\naddr=12", {1, 1, 6, 6, 9, 11, 13}},
        {"empty value", "[APP]\naddr=\n", {1, 1, 6, 6, 9, 11, 11}},
        {"section without the key", "[APP]\nx=1\n", {0, 1, 6, -1, -1, -1, -1}},
        {"no section", "[X]\naddr=1\n", {0, -1, -1, -1, -1, -1, -1}},
        {"empty text", "", {0, -1, -1, -1, -1, -1, -1}},
        {"header is the last text", "[APP]", {0, 1, 5, -1, -1, -1, -1}},
        {"header cut off by the text end", "[APP", {0, 1, 4, -1, -1, -1, -1}},
        {"header followed by blanks only", "[APP] \r\n\t", {0, 1, 9, -1, -1, -1, -1}},
        {"later section of the same name", "[APP]\nx=1\n[B]\n[APP]\naddr=2\n", {1, 15, 20, 20, 23, 25, 26}},
        {"later section without the key", "[APP]\nx=1\n[APP]\ny=2", {0, 11, 16, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.want, parse(c.text, "APP", "addr")) << c.legend;
}

TEST(ProfileParse, BrokenCallsFindNothing) {
    int a, b, c, d, e, f;
#ifdef NDEBUG
    // In NDEBUG builds an empty section, a null key or a null text yields 0 and sets the offsets
    // to -1. With assertions on, the same calls abort, which EXPECT_DEATH checks in a child
    // process.
    EXPECT_EQ(0, parse_file("", "addr", "[]\naddr=1\n", &a, &b, &c, &d, &e, &f));
    EXPECT_EQ(0, parse_file("APP", nullptr, "[APP]\naddr=1\n", &a, &b, &c, &d, &e, &f));
    EXPECT_EQ(0, parse_file("APP", "addr", nullptr, &a, &b, &c, &d, &e, &f));
    EXPECT_EQ(-1, a);
#else
    EXPECT_DEATH(parse_file("", "addr", "[]\naddr=1\n", &a, &b, &c, &d, &e, &f), "");
    EXPECT_DEATH(parse_file("APP", nullptr, "[APP]\naddr=1\n", &a, &b, &c, &d, &e, &f), "");
    EXPECT_DEATH(parse_file("APP", "addr", nullptr, &a, &b, &c, &d, &e, &f), "");
#endif
}

// --- reading --------------------------------------------------------------------------------

TEST_F(Profile, ReadFindsValues) {
    // A section or key name in the file that is a prefix of the one asked for matches ("[AP]" and
    // "ad" for APP and addr), but a longer one does not. Spaces around '=' stay part of the key or
    // value. Lines starting with ';' or '=' hold no key. 0xFF or a zero byte ends the text.
    struct Case {
        const char* legend;
        std::string text;
        int result;
        std::string value;
    } cases[] = {
        {"plain", "[APP]\naddr=5\n", 1, "5"},
        {"names in the file are prefixes", "[AP]\nad=1\n", 1, "1"},
        {"space before '=' belongs to the key", "[APP]\naddr =1\n", 0, "<default>"},
        {"space after '=' belongs to the value", "[APP]\naddr= 7 \n", 1, " 7 "},
        {"longer section name", "[APPLE]\naddr=1\n", 0, "<default>"},
        {"longer key", "[APP]\naddress=1\n", 0, "<default>"},
        {"comment skipped", "[APP]\n;addr=3\naddr=4\n", 1, "4"},
        {"only a comment", "[APP]\n;addr=3\n", 0, "<default>"},
        {"line beginning with '='", "[APP]\n=addr=1\naddr=2", 1, "2"},
        {"first '=' splits", "[APP]\naddr=a=b\n", 1, "a=b"},
        {"CR LF line ends", "[APP]\r\naddr=9\r\nx=1\r\n", 1, "9"},
        {"blank lines and tabs after header", "[APP]  \n\n\t addr=1", 1, "1"},
        {"key of another section", "[X]\naddr=1\n[APP]\n", 0, "<default>"},
        {"second section of that name", "[APP]\nx=1\n[B]\nb=0\n[APP]\naddr=3\n", 1, "3"},
        {"'[' inside a line is no header", "x [APP]\naddr=1\n", 0, "<default>"},
        {"header on the line after a body", "[X]\nx=1\n[APP]\naddr=6\n", 1, "6"},
        {"empty value", "[APP]\naddr=\n", 1, ""},
        {"0xFF ends the text", "[APP]\nb=1\n\xFF\naddr=2\n", 0, "<default>"},
        {"text before 0xFF is read", "[APP]\naddr=2\n\xFF\n", 1, "2"},
        {"zero byte ends the text", std::string("[APP]\nb=1\n\0addr=2\n", 18), 0, "<default>"},
    };
    for (const Case& c : cases) {
        put(c.text);
        int result = -1;
        EXPECT_EQ(c.value, read("APP", "addr", &result)) << c.legend;
        EXPECT_EQ(c.result, result) << c.legend;
    }
    // A line that begins with '=' has no key, even for a key asked for that begins with '='.
    put("[APP]\n=k=1\n");
    // A key that itself begins with '=' still cannot match a line that begins with '='.
    EXPECT_EQ("<default>", read("APP", "=k"));
}

TEST_F(Profile, ReadCutsValueToBuffer) {
    put("[APP]\naddr=12345\n");
    int result = 0;
    // The value is cut to size − 1 characters and NUL-terminated, yet the result stays 1 because
    // the key was found. Size 1 leaves only the NUL.
    EXPECT_EQ("123", read("APP", "addr", &result, 4));
    EXPECT_EQ(1, result);
    EXPECT_EQ("", read("APP", "addr", &result, 1));
    EXPECT_EQ(1, result);
}

TEST_F(Profile, ReadDefaultIsTerminatedAndPadded) {
    // File missing: the default comes back, cut to size - 1 and always terminated.
    struct Case {
        const char* dflt;
        int size;
        std::string want;  // all `size` bytes
    } cases[] = {
        {"ab", 5, std::string("ab\0\0\0", 5)},
        {"abcd", 5, std::string("abcd\0", 5)},
        {"abcde", 5, std::string("abcd\0", 5)},
        {"abcdefgh", 5, std::string("abcd\0", 5)},
        {"x", 1, std::string("\0", 1)},
    };
    // Shorter defaults are padded with NULs up to size. The byte at index size lies outside the
    // buffer given and must keep its 0x7F.
    for (const Case& c : cases) {
        std::vector<char> value(static_cast<size_t>(c.size) + 1, '\x7F');
        EXPECT_EQ(0, read_profile_string("APP", "addr", value.data(), c.size, c.dflt, path_.c_str())) << c.dflt;
        EXPECT_EQ(c.want, std::string(value.data(), static_cast<size_t>(c.size))) << c.dflt;
        EXPECT_EQ('\x7F', value[static_cast<size_t>(c.size)]) << c.dflt;
    }
    // Without a default the buffer is left alone.
    char value[4] = {'q', 'q', 'q', '\0'};
    EXPECT_EQ(0, read_profile_string("APP", "addr", value, 4, nullptr, path_.c_str()));
    EXPECT_STREQ("qqq", value);
}

TEST_F(Profile, ReadInt) {
    struct Case {
        const char* legend;
        std::string text;
        int want;
    } cases[] = {
        {"plain", "[APP]\naddr=42\n", 42},
        {"leading space", "[APP]\naddr= 7\n", 7},
        {"sign and trailing text", "[APP]\naddr=-12abc\n", -12},
        {"hex is not read", "[APP]\naddr=0x10\n", 0},
        {"no digits", "[APP]\naddr=abc\n", 0},
        {"cut to 31 characters", "[APP]\naddr=" + std::string(30, '0') + "12345\n", 1},
        {"too large: held at the limit", "[APP]\naddr=99999999999\n", INT_MAX},
        {"too small: held at the limit", "[APP]\naddr=-99999999999\n", INT_MIN},
        {"not found: default", "[APP]\nother=1\n", -5},
    };
    for (const Case& c : cases) {
        put(c.text);
        EXPECT_EQ(c.want, read_profile_int("APP", "addr", -5, path_.c_str())) << c.legend;
    }
    fs::remove(path_);
    EXPECT_EQ(-5, read_profile_int("APP", "addr", -5, path_.c_str()));
}

TEST_F(Profile, LoadIniFile) {
    std::vector<char> buf(PROFILE_BUF_SIZE, '\x7F');
    int len = -1;
    // A missing file yields 0 with len 0.
    EXPECT_EQ(0, load_ini_file(path_.c_str(), buf.data(), &len));
    EXPECT_EQ(0, len);

    put("[A]\nb=1\n\xFFtail");
    // Loading stops at 0xFF: "[A]\nb=1\n" gives 8 bytes, NUL-terminated, and the tail is dropped.
    EXPECT_EQ(1, load_ini_file(path_.c_str(), buf.data(), &len));
    EXPECT_EQ(8, len);
    EXPECT_STREQ("[A]\nb=1\n", buf.data());

    put(std::string("a\0b", 3));
    // A zero byte does not stop loading: all 3 bytes are counted.
    EXPECT_EQ(1, load_ini_file(path_.c_str(), buf.data(), &len));
    EXPECT_EQ(3, len);
}

// --- size limit -----------------------------------------------------------------------------

// A profile text of exactly `size` bytes with addr=1 in section APP.
std::string text_of_size(size_t size) {
    // 14 fixed characters, then size − 15 'x' characters and a final '\n', for exactly size bytes.
    // size must be at least 15.
    std::string text = "[APP]\naddr=1\n;";
    text.append(size - text.size() - 1, 'x');
    text += '\n';
    return text;
}

TEST_F(Profile, LargestFileIsRead) {
    // PROFILE_BUF_SIZE − 1 bytes is the largest text that is read, since the buffer also needs
    // room for the NUL.
    put(text_of_size(PROFILE_BUF_SIZE - 1));
    int result = 0;
    EXPECT_EQ("1", read("APP", "addr", &result));
    EXPECT_EQ(1, result);
    EXPECT_EQ(1, read_profile_int("APP", "addr", 0, path_.c_str()));
    // 0xFF right after the largest text still ends it there.
    put(text_of_size(PROFILE_BUF_SIZE - 1) + "\xFF" + "more");
    EXPECT_EQ("1", read("APP", "addr", &result));
}

TEST_F(Profile, TooLargeFileIsRefused) {
    // One byte more than the largest text: loading reports 0 with an empty buffer, reads fall back
    // to defaults, and the write leaves the file byte for byte.
    const std::string text = text_of_size(PROFILE_BUF_SIZE);
    put(text);
    std::vector<char> buf(PROFILE_BUF_SIZE, '\x7F');
    int len = -1;
    EXPECT_EQ(0, load_ini_file(path_.c_str(), buf.data(), &len));
    EXPECT_EQ(0, len);
    EXPECT_EQ('\0', buf[0]);

    int result = -1;
    EXPECT_EQ("<default>", read("APP", "addr", &result));
    EXPECT_EQ(0, result);
    EXPECT_EQ(-3, read_profile_int("APP", "addr", -3, path_.c_str()));

    EXPECT_EQ(0, write_profile_string("APP", "addr", "2", path_.c_str()));
    EXPECT_EQ(text, get());
}

TEST_F(Profile, WriteThatWouldOutgrowTheLimitIsRefused) {
    const std::string text = text_of_size(PROFILE_BUF_SIZE - 3);
    put(text);
    // Replacing "1" with "123" adds 2 bytes to PROFILE_BUF_SIZE − 3, which reaches exactly
    // PROFILE_BUF_SIZE − 1 and is accepted. "1234" would make PROFILE_BUF_SIZE and is refused, as
    // is appending "new=1\n".
    EXPECT_EQ(1, write_profile_string("APP", "addr", "123", path_.c_str()));  // exactly the limit
    EXPECT_EQ(static_cast<uintmax_t>(PROFILE_BUF_SIZE - 1), fs::file_size(path_));
    const std::string full = get();
    EXPECT_EQ(0, write_profile_string("APP", "addr", "1234", path_.c_str()));
    EXPECT_EQ(0, write_profile_string("APP", "new", "1", path_.c_str()));
    EXPECT_EQ(full, get());
    EXPECT_EQ(std::vector<std::string>{"test.ini"}, names());
}

// --- writing --------------------------------------------------------------------------------

TEST_F(Profile, WriteBuildsText) {
    // A new section is appended after a blank line when the text ends in '\n', and after a single
    // '\n' otherwise. A new key goes at sec_e, ahead of existing keys. A replaced value runs to
    // the line end, trailing ";c" included, while the CR LF is kept. Each case starts from a
    // removed file and must leave only test.ini behind.
    struct Case {
        const char* legend;
        bool exists;
        std::string before;
        std::string after;
    } cases[] = {
        {"new file", false, "", "[APP]\naddr=5\n"},
        {"empty file", true, "", "[APP]\naddr=5\n"},
        {"new section after a line end", true, "[X]\na=1\n", "[X]\na=1\n\n[APP]\naddr=5\n"},
        {"new section after text without line end", true, "[X]\na=1", "[X]\na=1\n[APP]\naddr=5\n"},
        {"new key first in its section", true, "[APP]\n\nb=2\n", "[APP]\n\naddr=5\nb=2\n"},
        {"new key behind a header at the text end", true, "[X]\n[APP]", "[X]\n[APP]addr=5\n"},
        {"value replaced, rest kept", true, "[APP]\naddr=123 ;c\r\nb=2\n", "[APP]\naddr=5\r\nb=2\n"},
        {"value at the text end", true, "[APP]\naddr=1", "[APP]\naddr=5"},
        {"empty value filled", true, "[APP]\naddr=\n", "[APP]\naddr=5\n"},
        {"prefix names in the file", true, "[AP]\nad=1\n", "[AP]\nad=5\n"},
        {"later section of the same name", true, "[APP]\nx=1\n[APP]\ny=2\n", "[APP]\nx=1\n[APP]\naddr=5\ny=2\n"},
        {"key of another section untouched", true, "[X]\naddr=1\n", "[X]\naddr=1\n\n[APP]\naddr=5\n"},
    };
    for (const Case& c : cases) {
        fs::remove(path_);
        if (c.exists) put(c.before);
        EXPECT_EQ(1, write_profile_string("APP", "addr", "5", path_.c_str())) << c.legend;
        EXPECT_EQ(c.after, get()) << c.legend;
        EXPECT_EQ("5", read("APP", "addr")) << c.legend;
        // A directory listing of only test.ini shows that no temporary file was left beside the
        // target.
        EXPECT_EQ(std::vector<std::string>{"test.ini"}, names()) << c.legend;
    }
}

TEST_F(Profile, WritesAccumulate) {
    ASSERT_EQ(1, write_profile_string("APP", "port", "RS485-7:115200,n,8,1", path_.c_str()));
    ASSERT_EQ(1, write_profile_string("APP", "addr", "7", path_.c_str()));
    ASSERT_EQ(1, write_profile_string("NET", "delay", "120", path_.c_str()));
    ASSERT_EQ(1, write_profile_string("APP", "addr", "8", path_.c_str()));
    // The new key addr went in front of the port key already in [APP], and the new [NET] section
    // follows a blank line.
    EXPECT_EQ("[APP]\naddr=8\nport=RS485-7:115200,n,8,1\n\n[NET]\ndelay=120\n", get());
    EXPECT_EQ(8, read_profile_int("APP", "addr", 0, path_.c_str()));
    EXPECT_EQ(120, read_profile_int("NET", "delay", 0, path_.c_str()));
    EXPECT_EQ("RS485-7:115200,n,8,1", read("APP", "port"));
}

TEST_F(Profile, WriteRefusesTextItCannotKeepWhole) {
    struct Case {
        const char* legend;
        std::string text;
    } cases[] = {
        {"0xFF before the end", "[APP]\naddr=1\n\xFF[B]\nb=2\n"},
        {"0xFF as last byte", "[APP]\naddr=1\n\xFF"},
        {"zero byte before the end", std::string("[APP]\naddr=1\n\0[B]\nb=2\n", 22)},
        {"header cut off by the text end", "[X]\nx=1\n[APP"},
    };
    for (const Case& c : cases) {
        put(c.text);
        EXPECT_EQ(0, write_profile_string("APP", "addr", "5", path_.c_str())) << c.legend;
        EXPECT_EQ(c.text, get()) << c.legend;
        EXPECT_EQ(std::vector<std::string>{"test.ini"}, names()) << c.legend;
    }
}

int write_with_size_limit(rlim_t limit, const char* section, const char* key, const char* value, const char* file) {
    // SIGXFSZ is ignored so exceeding the limit makes the write call fail instead of killing the
    // process. The hard limit is lowered as well, which an unprivileged process cannot raise
    // again, so this runs only inside the EXPECT_EXIT child. A result of 99 marks a failed
    // setrlimit, apart from the write's 0 or 1.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim;
    lim.rlim_cur = lim.rlim_max = limit;
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 99;
    return write_profile_string(section, key, value, file);
}

TEST_F(Profile, FailedWriteLeavesOldFile) {
    // The text is over 4000 bytes, well past the 1024-byte limit, so the new text cannot be
    // written in full.
    const std::string text = "[APP]\naddr=1\n" + std::string(4000, ';') + "\n";
    put(text);
    // In a child process whose file size limit makes the write of the new text fail part-way;
    // it exits with the result of the write.
    EXPECT_EXIT(std::_Exit(write_with_size_limit(1024, "APP", "addr", "2", path_.c_str())),
                ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(text, get());
    EXPECT_EQ(std::vector<std::string>{"test.ini"}, names());

    const std::string missing_dir = (fs::path(dir_) / "no" / "such.ini").string();
    // A file in a directory that does not exist cannot be written, and the result is 0.
    EXPECT_EQ(0, write_profile_string("APP", "addr", "2", missing_dir.c_str()));
}

TEST_F(Profile, WriteRefusesUnreadableFile) {
    if (geteuid() == 0) GTEST_SKIP() << "file permissions do not bind root";
    put("[APP]\naddr=1\n[B]\nb=2\n");
    // Mode 0200 lets the file be written but not read, and the write must be refused rather than
    // rebuild the text from nothing. The mode is restored afterwards so get() and the
    // temporary-directory cleanup can read the file.
    ASSERT_EQ(0, chmod(path_.c_str(), 0200));
    EXPECT_EQ(0, write_profile_string("APP", "addr", "5", path_.c_str()));
    chmod(path_.c_str(), 0600);
    EXPECT_EQ("[APP]\naddr=1\n[B]\nb=2\n", get());
}

TEST_F(Profile, WriteKeepsModeAndLinks) {
    put("[APP]\naddr=1\n");
    ASSERT_EQ(0, chmod(path_.c_str(), 0640));
    const std::string link = (fs::path(dir_) / "link.ini").string();
    fs::create_symlink("test.ini", link);

    // Writing through the link updates its target, test.ini. The link stays a link and the target
    // keeps mode 0640.
    ASSERT_EQ(1, write_profile_string("APP", "addr", "2", link.c_str()));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ("[APP]\naddr=2\n", get());
    struct stat st;
    ASSERT_EQ(0, stat(path_.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
}

TEST_F(Profile, BrokenCallsAreRefused) {
    put("[APP]\naddr=1\n");
    char value[8] = "keep";
#ifdef NDEBUG
    // In NDEBUG builds bad arguments are refused: an empty section or key, size 0, a null buffer,
    // a null value or a null section. The buffer keeps "keep" and read_profile_int returns its
    // default. With assertions on, each call aborts in a child process instead.
    EXPECT_EQ(0, read_profile_string("", "addr", value, 8, "d", path_.c_str()));
    EXPECT_EQ(0, read_profile_string("APP", "addr", value, 0, "d", path_.c_str()));
    EXPECT_EQ(0, read_profile_string("APP", "addr", nullptr, 8, "d", path_.c_str()));
    EXPECT_STREQ("keep", value);
    EXPECT_EQ(9, read_profile_int("APP", "", 9, path_.c_str()));
    EXPECT_EQ(0, write_profile_string("APP", "addr", nullptr, path_.c_str()));
    EXPECT_EQ(0, write_profile_string(nullptr, "addr", "2", path_.c_str()));
#else
    EXPECT_DEATH(read_profile_string("", "addr", value, 8, "d", path_.c_str()), "");
    EXPECT_DEATH(read_profile_string("APP", "addr", value, 0, "d", path_.c_str()), "");
    EXPECT_DEATH(read_profile_string("APP", "addr", nullptr, 8, "d", path_.c_str()), "");
    EXPECT_DEATH(read_profile_int("APP", "", 9, path_.c_str()), "");
    EXPECT_DEATH(write_profile_string("APP", "addr", nullptr, path_.c_str()), "");
    EXPECT_DEATH(write_profile_string(nullptr, "addr", "2", path_.c_str()), "");
#endif
    // None of the refused calls may have changed the file.
    EXPECT_EQ("[APP]\naddr=1\n", get());
}

}  // namespace
