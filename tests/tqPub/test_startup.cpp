// Shared start-up steps: home directory, shell quoting, fresh trace log, banner, overrides.
#include "tqLog.h"
#include "tqStartup.h"

#include "files.h"
#include "process.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using vzt::exists;
using vzt::read_file;

// True only if stat succeeds and the path, after following links, is a directory.
bool is_dir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The messages of the trace log; every line of it must be a whole trace line.
std::vector<std::string> messages(const std::string& path) {
    for (const std::string& line : vzt::text_lines(read_file(path))) {
        EXPECT_TRUE(vzt::is_trace_line(line)) << line;
    }
    return vzt::trace_messages(path);
}

// A temporary directory that is also the working directory while the test runs, so that a
// command smuggled into a shell line ("touch x") would leave its file here.
class Startup : public ::testing::Test {
protected:
    // The working directory and VORODOZOR_HOME are saved here because the tests change both;
    // TearDown puts them back.
    void SetUp() override {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldCwd = cwd;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        const char* home = getenv("VORODOZOR_HOME");
        hadHome = home != nullptr;
        oldHome = hadHome ? home : "";
    }
    void TearDown() override {
        if (hadHome) {
            setenv("VORODOZOR_HOME", oldHome.c_str(), 1);
        } else {
            unsetenv("VORODOZOR_HOME");
        }
        // Leaving the temporary directory before removing it keeps the process out of a deleted
        // directory for later tests.
        ASSERT_EQ(chdir(oldCwd.c_str()), 0);
        ASSERT_TRUE(tmp.remove());
    }
    void expect_no_injection() {
        EXPECT_FALSE(exists(dir + "/x")) << "a command in a path was run by the shell";
    }
    // Declared before dir, since members are initialized in declaration order.
    vzt::TempDir tmp{"vz_startup"};
    std::string dir = tmp.path();
    std::string oldCwd;
    std::string oldHome;
    bool hadHome = false;
    // The tests move the trace log; it is put back afterwards.
    vzt::ScopedTracePath keepTrace{filename};
};

// An unset or empty variable gives the default home; any other value is taken as is, spaces
// included.
TEST_F(Startup, HomeFromEnvironment) {
    unsetenv("VORODOZOR_HOME");
    EXPECT_EQ(vz_home(), "/opt/VoroDozor");
    setenv("VORODOZOR_HOME", "", 1);
    EXPECT_EQ(vz_home(), "/opt/VoroDozor");
    setenv("VORODOZOR_HOME", "/srv/vz test", 1);
    EXPECT_EQ(vz_home(), "/srv/vz test");
}

TEST_F(Startup, ShellQuotingPassesEveryCharacterThrough) {
    const std::vector<std::string> texts = {
        "plain", "", "a b", "'; touch x;'", "$(touch x)", "`touch x`", "a'b''c'", "\"$HOME\" \\n *",
        "-n", "new\nline; touch x", "'", "\\'", "&& touch x ||", "$((1+1))${PATH}",
    };
    for (const std::string& text : texts) {
        // printf '%s' writes its argument unchanged, so the output equals the text only if the
        // quoted word reached the shell as exactly one argument, even for the empty text, "-n" or
        // a newline.
        const std::string cmd = "printf '%s' " + vz_shell_quote(text);
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
            out.append(buf, n);
        }
        EXPECT_EQ(pclose(p), 0) << text;
        EXPECT_EQ(out, text);
    }
    expect_no_injection();
}

TEST_F(Startup, StartTraceLogRemovesTheOldLogUnderAHostileHome) {
    const std::string home = dir + "/home '; touch x;' $(touch x) `touch x`";
    // This local tmp hides the fixture's TempDir member within the test body; TearDown still
    // removes the member.
    const std::string tmp = home + "/tmp";
    ASSERT_EQ(vz_make_dirs(tmp), 0);
    const std::string log = tmp + "/vedaZazur_r.log.ini";
    std::ofstream(log) << "old run\n";
    std::ofstream(log + ".bak") << "older run\n";
    setenv("VORODOZOR_HOME", home.c_str(), 1);

    // The call sets the global filename to HOME/tmp/name and removes the old log, but not its .bak
    // copy.
    vz_start_trace_log("vedaZazur_r.log.ini");
    EXPECT_STREQ(filename, log.c_str());
    EXPECT_FALSE(exists(log));
    EXPECT_EQ(read_file(log + ".bak"), "older run\n");
    expect_no_injection();
}

TEST_F(Startup, StartTraceLogCreatesAMissingDirectory) {
    // A deep home makes the command far longer than a small fixed buffer would hold.
    std::string home = dir;
    for (int i = 0; i < 6; ++i) {
        // Each part is a slash and 60 letters, so the home grows by 6 × 61 = 366 characters.
        home += "/" + std::string(60, static_cast<char>('a' + i));
    }
    setenv("VORODOZOR_HOME", home.c_str(), 1);
    vz_start_trace_log("vedaZazur_n.log.ini");
    EXPECT_STREQ(filename, (home + "/tmp/vedaZazur_n.log.ini").c_str());
    EXPECT_TRUE(is_dir(home + "/tmp"));
    trace_log("RtLog", "start%s", "\n");
    EXPECT_EQ(messages(filename), std::vector<std::string>{"start\n"});

    // Run again: the log just written is removed.
    vz_start_trace_log("vedaZazur_n.log.ini");
    EXPECT_FALSE(exists(filename));
}

TEST_F(Startup, StartTraceLogWithAHomeThatLooksLikeAnOption) {
    // The home starts with '-', yet it must be handled as a path: the old log goes and the
    // directory stays.
    setenv("VORODOZOR_HOME", "-rf x", 1);  // relative to the working directory
    ASSERT_EQ(vz_make_dirs("-rf x/tmp"), 0);
    std::ofstream("-rf x/tmp/vedaZazur_r.log.ini") << "old run\n";
    vz_start_trace_log("vedaZazur_r.log.ini");
    EXPECT_STREQ(filename, "-rf x/tmp/vedaZazur_r.log.ini");
    EXPECT_FALSE(exists(filename));
    EXPECT_TRUE(is_dir(dir + "/-rf x/tmp"));
    expect_no_injection();
}

TEST_F(Startup, StartTraceLogWithAPathTooLongForTheLogDropsLines) {
    // A part of TRACE_PATH_MAX letters makes the full log path longer than TRACE_PATH_MAX, so
    // filename is left empty and trace_log returns 1.
    setenv("VORODOZOR_HOME", (dir + "/" + std::string(TRACE_PATH_MAX, 'h')).c_str(), 1);
    vz_start_trace_log("vedaZazur_r.log.ini");
    EXPECT_STREQ(filename, "");
    EXPECT_EQ(trace_log("RtLog", "nowhere%s", "\n"), 1);
}

TEST_F(Startup, MakeDirs) {
    // vz_make_dirs returns 0 when the directories exist afterwards, even if they already did, and
    // -1 for an empty path or when the path or a parent is a file.
    EXPECT_EQ(vz_make_dirs(dir + "/a/b/c"), 0);
    EXPECT_TRUE(is_dir(dir + "/a/b/c"));
    EXPECT_EQ(vz_make_dirs(dir + "/a/b/c"), 0);
    EXPECT_EQ(vz_make_dirs("rel/sub"), 0);  // relative to the working directory
    EXPECT_TRUE(is_dir(dir + "/rel/sub"));
    std::ofstream(dir + "/file") << "x";
    EXPECT_EQ(vz_make_dirs(dir + "/file"), -1);
    EXPECT_EQ(vz_make_dirs(dir + "/file/sub"), -1);
    EXPECT_EQ(vz_make_dirs(""), -1);
}

class Banner : public Startup {
protected:
    // The global filename is pointed at a fresh log in dir, and a null-ended argv is built from
    // pointers into args, which is taken by value so the pointers stay valid for the call.
    std::vector<std::string> banner(std::vector<std::string> args) {
        strcpy(filename, (dir + "/banner.log").c_str());
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(&a[0]);
        }
        argv.push_back(nullptr);
        // Build date and time are passed in, so the Build line is fixed; only the DateTime line
        // depends on the clock.
        vz_write_banner(static_cast<int>(args.size()), argv.data(), "Dec  9 2022", "10:15:02");
        return messages(filename);
    }
};

TEST_F(Banner, SixLinesInOrder) {
    const std::vector<std::string> lines = banner({"./vedazazur_r", "addr=5", "port:pts/3:115200,n,8,1"});
    ASSERT_EQ(lines.size(), 6u);
    const std::string stars = std::string(42, '*') + "\n";
    // The echo is the program, a blank, then each argument with a blank before it, hence the two
    // blanks after the program.
    EXPECT_EQ(lines[0], "./vedazazur_r  addr=5 port:pts/3:115200,n,8,1\n");
    EXPECT_EQ(lines[1], stars);
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("DateTime:\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\n")))
        << lines[2];
    EXPECT_EQ(lines[3], "Build:Dec  9 2022 10:15:02\n");
    EXPECT_EQ(lines[4], "Version:1.0.1\n");
    EXPECT_EQ(lines[5], stars);
    EXPECT_EQ(read_file(filename).substr(0, 2), "0=");
}

TEST_F(Banner, WithoutArgumentsTheProgramIsFollowedByOneBlank) {
    EXPECT_EQ(banner({"vedazazur_n"}).at(0), "vedazazur_n \n");
}

TEST_F(Banner, LongCommandLineGivesACutEcho) {
    std::vector<std::string> args = {"prog"};
    std::string echo;
    // Each argument is 9 characters plus a blank, so the echo is 600 characters; only the first
    // 255 are kept, and the 5000-character argument never shows.
    for (int i = 0; i < 60; ++i) {
        args.push_back("arg" + std::to_string(100000 + i));
        echo += " " + args.back();
    }
    args.push_back(std::string(5000, 'z'));
    ASSERT_GT(echo.size(), 255u);
    EXPECT_EQ(banner(args).at(0), "prog " + echo.substr(0, 255) + "\n");
}

TEST(StartupArgs, OverrideValues) {
    struct Case {
        const char* arg;
        const char* key;
        bool found;
        const char* value;
    };
    // The key is found anywhere in the argument and case-sensitively: "report" and "import" match
    // port, "Addr" does not. If a ':' follows, the value is what comes after the first ':', else
    // what comes after '='; without either, the value is left untouched.
    const Case cases[] = {
        {"addr=0x10", "addr", true, "0x10"},
        {"addr:7", "addr", true, "7"},
        {"addr=7", "addr", true, "7"},
        {"port=RS485-7:115200,n,8,1", "port", true, "115200,n,8,1"},  // the ':' wins
        {"port:RS485-7:115200,n,8,1", "port", true, "RS485-7:115200,n,8,1"},
        {"report=x", "port", true, "x"},
        {"import=x", "port", true, "x"},
        {"addr=", "addr", true, ""},
        {"packet=512", "packet", true, "512"},
        {"x=1,addr:9", "addr", true, "9"},
        {"addr", "addr", false, ""},
        {"Addr=5", "addr", false, ""},
        {"delay=5", "addr", false, ""},
        {"", "port", false, ""},
    };
    for (const Case& c : cases) {
        std::string value = "untouched";
        EXPECT_EQ(vz_arg_value(c.arg, c.key, value), c.found) << c.arg;
        EXPECT_EQ(value, c.found ? c.value : "untouched") << c.arg;
    }
    std::string value;
    EXPECT_FALSE(vz_arg_value(nullptr, "addr", value));
}

TEST(StartupArgs, NumbersInBaseZero) {
    struct Case {
        const char* text;
        long whole;
        int low8;
    };
    // Base 0 as in strtol: "0x" or "0X" is hex, a leading 0 is octal ("010" is 8), leading blanks
    // are skipped and reading stops at the first non-digit. low8 keeps the low byte: 300 - 256 =
    // 44, 512 gives 0, -1 gives 255.
    const Case cases[] = {
        {"0x10", 16, 16}, {"300", 300, 44},   {"1000", 1000, 232}, {"0x1FF", 511, 255}, {"010", 8, 8},
        {"abc", 0, 0},    {"", 0, 0},         {"12ab", 12, 12},    {"512", 512, 0},     {"-1", -1, 255},
        {"0X20", 32, 32}, {" 7", 7, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vz_strtol0(c.text), c.whole) << c.text;
        EXPECT_EQ(vz_strtol0(c.text) & 0xFF, c.low8) << c.text;
    }
}

TEST(StartupFds, ClosedStandardDescriptorsAreOpenedOnDevNull) {
    struct stat devNull;
    ASSERT_EQ(stat("/dev/null", &devNull), 0);
    // The child closes fds 0 and 2 and leaves 1 open; vz_ensure_std_fds must put /dev/null,
    // matched by device number, on the closed ones, and the next open must get a number above 2.
    const int status = vzt::run_in_child([&] {
        close(0);
        close(2);
        vz_ensure_std_fds();
        int bad = 0;
        for (int fd = 0; fd <= 2; ++fd) {
            struct stat st;
            if (fstat(fd, &st) != 0 || (fd != 1 && st.st_rdev != devNull.st_rdev)) {
                bad |= 1 << fd;
            }
        }
        const int next = open("/dev/null", O_RDONLY);
        // The result is 10 plus one bit per bad fd, 9 if a standard number was still free, and 0
        // when all three check out.
        return bad != 0 ? 10 + bad : next > 2 ? 0 : 9;
    });
    ASSERT_GE(status, 0) << "the child was not run";
    ASSERT_LT(status, 128) << "a signal ended the child";
    EXPECT_EQ(status, 0);
}

}  // namespace
