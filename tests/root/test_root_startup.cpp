// Start-up and radio bring-up of the real vedazazur_r in a temporary VORODOZOR_HOME.
// The port is one that cannot be opened, or a pseudo-terminal with no module behind it, so
// every run ends at the bring-up and the trace log shows what start-up did.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <cstring>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"
#include "process.h"
#include "pty.h"
#include "trace.h"

namespace {

// The program under test, taken from the build's binary directory.
const std::string kRoot = vzt::kBinDir + "/vedazazur_r";
const std::string kStars = "******************************************\n";

// Each test runs the program in home/work with VORODOZOR_HOME set to a fresh home. Settings go to
// home/vedazazur_r.ini under [APP], and trace messages are read back from
// home/tmp/vedaZazur_r.log.ini.
class RootStartup : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(mkdir((home / "work").c_str(), 0755), 0); }

    void settings(const std::string& app) { vzt::write_file(home / "vedazazur_r.ini", "[APP]\n" + app); }

    // Runs the root to its end; its exit status.
    int run(const std::vector<std::string>& args) {
        vzt::ChildSpec spec;
        spec.argv.push_back(kRoot);
        spec.argv.insert(spec.argv.end(), args.begin(), args.end());
        spec.cwd = home / "work";
        spec.env.push_back("VORODOZOR_HOME=" + home.path());
        spec.stdoutPath = home / "stdout.txt";
        return vzt::wait_exit(vzt::spawn(spec), 60000);
    }

    std::vector<std::string> messages() const { return vzt::trace_messages(home / "tmp/vedaZazur_r.log.ini"); }
    bool result_log_written() const { return vzt::exists(home / "logVedaZazur.txt"); }

    vzt::TempDir home{"vz_root_home"};
};

// The trace holds, in order, the command line, the banner between two lines of stars, and the four
// settings. The last message names the port that Init could not open. The exit status is 255 and
// nothing reaches stdout.
TEST_F(RootStartup, BannerSettingsAndPortFailure) {
    settings("port=none\naddr=300\ndelay=1000\npacket=512\n");
    EXPECT_EQ(run({}), 255);
    const auto m = messages();
    ASSERT_GE(m.size(), 11u);
    // With no arguments, the echoed command line is the program path followed by one space.
    EXPECT_EQ(m[0], kRoot + " \n");
    EXPECT_EQ(m[1], kStars);
    EXPECT_EQ(m[2].substr(0, 9), "DateTime:");
    EXPECT_EQ(m[3].substr(0, 6), "Build:");
    EXPECT_EQ(m[4], "Version:1.0.1\n");
    EXPECT_EQ(m[5], kStars);
    EXPECT_EQ(std::vector<std::string>(m.begin() + 6, m.begin() + 10),
              (std::vector<std::string>{"strPort: none\n", "Addr: 300\n", "delay: 1000\n", "packetSize: 512\n"}));
    EXPECT_EQ(m.back(), "Err Init: none\n");
    EXPECT_FALSE(result_log_written());
    EXPECT_EQ(vzt::read_file(home / "stdout.txt"), "");
}

TEST_F(RootStartup, CommandLineOverrides) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    // Numbers accept hex (0x10 gives 16) and octal (010 gives 8). Address and delay keep their low
    // eight bits: 300 gives 44 and 1000 gives 232, while packet sizes up to 65535 stay whole. A
    // later argument replaces an earlier one, and text that is not a number gives 0. Both '=' and
    // ':' separate key from value.
    const Case cases[] = {
        {{"addr=0x10"}, "Addr: 16\n"},
        {{"addr=300"}, "Addr: 44\n"},
        {{"addr:7"}, "Addr: 7\n"},
        {{"addr=5", "addr=7"}, "Addr: 7\n"},
        {{"addr=abc"}, "Addr: 0\n"},
        {{"delay=1000"}, "delay: 232\n"},
        {{"delay=010"}, "delay: 8\n"},
        {{"packet=512"}, "packetSize: 512\n"},
        {{"packet=65535"}, "packetSize: 65535\n"},
        {{"report=x"}, "strPort: x\n"},
        {{"port=RS485-7:115200,n,8,1"}, "strPort: 115200,n,8,1\n"},
        {{"port:RS485-9:9600,n,8,1"}, "strPort: RS485-9:9600,n,8,1\n"},
    };
    settings("port=none\n");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args[0]);
        EXPECT_EQ(run(k.args), 255);
        const auto m = messages();
        EXPECT_TRUE(vzt::has_message(m, k.expected));
        std::string echo;
        for (const std::string& a : k.args) {
            echo += " " + a;
        }
        ASSERT_FALSE(m.empty());
        // Each argument is echoed with a leading space after the path and its space, so two spaces
        // precede the first one.
        EXPECT_EQ(m[0], kRoot + " " + echo + "\n");
        EXPECT_TRUE(vzt::has_message_prefix(m, "Err Init: "));
    }
}

TEST_F(RootStartup, DefaultsWhenKeysAreMissing) {
    // With an empty [APP] section, the defaults are an empty port, address 1, delay 100 and packet
    // size 256, and Init fails on the empty port.
    settings("");
    EXPECT_EQ(run({}), 255);
    const auto m = messages();
    ASSERT_GE(m.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(m.begin() + 6, m.begin() + 10),
              (std::vector<std::string>{"strPort: \n", "Addr: 1\n", "delay: 100\n", "packetSize: 256\n"}));
    EXPECT_EQ(m.back(), "Err Init: \n");
}

// The metrics file is logged after the other settings only when set; the command line wins.
// A start that fails writes no metrics file.
TEST_F(RootStartup, MetricsFileFromSettingsOrCommandLine) {
    const std::string fromFile = home / "a.prom";
    const std::string fromArgs = home / "b.prom";
    settings("port=none\nmetricsFile=" + fromFile + "\n");
    EXPECT_EQ(run({}), 255);
    auto m = messages();
    ASSERT_GE(m.size(), 11u);
    // The metrics file is logged as the eleventh message, right after packetSize.
    EXPECT_EQ(std::vector<std::string>(m.begin() + 9, m.begin() + 11),
              (std::vector<std::string>{"packetSize: 256\n", "metricsFile: " + fromFile + "\n"}));
    EXPECT_EQ(run({"metricsFile:" + fromArgs}), 255);
    m = messages();
    ASSERT_GE(m.size(), 11u);
    EXPECT_EQ(m[10], "metricsFile: " + fromArgs + "\n");
    EXPECT_FALSE(vzt::exists(fromFile));
    EXPECT_FALSE(vzt::exists(fromArgs));
}

TEST_F(RootStartup, MissingSettingsFileEndsTheStart) {
    // Without a settings file, the trace stops after the banner with the load error: seven
    // messages and no settings lines.
    EXPECT_EQ(run({"port=none"}), 255);
    const auto m = messages();
    ASSERT_EQ(m.size(), 7u);
    EXPECT_EQ(m[5], kStars);
    EXPECT_EQ(m[6], "##Load\"vedazazur_r.ini\"--err!!! ##\n");
    EXPECT_FALSE(result_log_written());
}

TEST_F(RootStartup, UnusableBlockSizeOrDelayIsRefused) {
    struct Case {
        std::string app;
        std::vector<std::string> args;
        std::string expected;
    };
    const Case cases[] = {
        {"", {"packet=0"}, "Err packetSize: 0, must be 1 to 65535 !!!\n"},
        {"", {"packet=-1"}, "Err packetSize: -1, must be 1 to 65535 !!!\n"},
        {"", {"packet=0x10000"}, "Err packetSize: 65536, must be 1 to 65535 !!!\n"},
        {"", {"packet=4294967552"}, "Err packetSize: 2147483647, must be 1 to 65535 !!!\n"},
        {"packet=70000\n", {}, "Err packetSize: 70000, must be 1 to 65535 !!!\n"},
        {"delay=-5\n", {}, "Err delay: -5, must not be negative !!!\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.expected);
        settings("port=none\n" + k.app);
        EXPECT_EQ(run(k.args), 255);
        const auto m = messages();
        ASSERT_FALSE(m.empty());
        EXPECT_EQ(m.back(), k.expected);
        EXPECT_FALSE(vzt::has_message_prefix(m, "Err Init"));
        EXPECT_FALSE(result_log_written());
    }
}

// "Build:Mmm dd yyyy hh:mm:ss" as local time; -1 when the line is not of that form.
time_t build_stamp(const std::string& line) {
    // A month's index is its offset in this string divided by 3: "Mar" sits at offset 6, so tm_mon
    // becomes 2.
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    char month[4] = "";
    struct tm t = {};
    if (sscanf(line.c_str(), "Build:%3s %d %d %d:%d:%d", month, &t.tm_mday, &t.tm_year, &t.tm_hour, &t.tm_min,
               &t.tm_sec) != 6) {
        return -1;
    }
    const char* m = strstr(kMonths, month);
    // This rejects names shorter than three letters and matches that straddle two names, such as
    // "anF" at offset 1.
    if (m == nullptr || strlen(month) != 3 || (m - kMonths) % 3 != 0) {
        return -1;
    }
    t.tm_mon = static_cast<int>((m - kMonths) / 3);
    t.tm_year -= 1900;
    // The value -1 lets mktime decide whether daylight saving time applies to the date.
    t.tm_isdst = -1;
    return mktime(&t);
}

// Each program's banner carries the time it was built: at most a few minutes before its
// executable was written (the main source is compiled again for every link), never after.
// A stamp taken from a library compiled long before the link would be older.
TEST_F(RootStartup, BuildStampIsThatOfEachProgramsOwnBuild) {
    struct Case {
        const char* program;
        const char* traceLog;
    };
    const Case cases[] = {{"vedazazur_r", "tmp/vedaZazur_r.log.ini"}, {"vedazazur_n", "tmp/vedaZazur_n.log.ini"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.program);
        const std::string path = vzt::kBinDir + "/" + k.program;
        vzt::ChildSpec spec;
        spec.argv.push_back(path);
        spec.cwd = home / "work";
        spec.env.push_back("VORODOZOR_HOME=" + home.path());
        // With no settings file, each program stops after its banner, so the fourth message is its
        // Build line.
        EXPECT_EQ(vzt::wait_exit(vzt::spawn(spec), 60000), 255);  // no settings file
        const auto m = vzt::trace_messages(home / k.traceLog);
        ASSERT_GE(m.size(), 4u);
        const time_t stamp = build_stamp(m[3]);
        ASSERT_NE(stamp, -1) << m[3];
        struct stat st;
        ASSERT_EQ(stat((vzt::kProgramDir + "/" + k.program).c_str(), &st), 0);
        EXPECT_LE(stamp, st.st_mtime) << m[3];
        // The stamp must be no later than the executable's modification time and at most 180
        // seconds before it.
        EXPECT_LE(st.st_mtime - stamp, 180) << m[3] << " is older than the program's link";
    }
}

// A pseudo-terminal with nothing behind it: the port opens, the module never answers.
TEST_F(RootStartup, ModuleConfigurationFailureEndsTheStart) {
    // The slave side is left with nothing behind it: the port opens but never answers.
    const vzt::PtyPair pty(vzt::PtySlave::Closed);
    const std::string device = pty.slaveName();
    settings("port=" + device + ":115200,n,8,1\n");

    EXPECT_EQ(run({}), 255);
    auto m = messages();
    EXPECT_TRUE(vzt::has_message(m, "fopen Cfg_lora_r.ini error!\n"));
    EXPECT_EQ(m.back(), "Err Init: Cfg_lora_r.ini\n");

    // With the example configuration copied into the working directory, the file is found, but the
    // module's read returns 0 bytes, and the start ends with the same Init message.
    vzt::write_file(home / "work/Cfg_lora_r.ini", vzt::read_file(vzt::kSourceDir + "/examples/Cfg_lora_r.ini"));
    EXPECT_EQ(run({}), 255);
    m = messages();
    EXPECT_TRUE(vzt::has_message(m, "iread:0 Err!!!\n"));
    EXPECT_EQ(m.back(), "Err Init: Cfg_lora_r.ini\n");
    EXPECT_FALSE(result_log_written());
}

}  // namespace
