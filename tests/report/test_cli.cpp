// vedazazur_report as a program: arguments, default log, exit status, files written.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "LogFixture.h"
#include "ReportCli.h"

using namespace vzreport;

namespace {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

class ReportCli : public ::testing::Test {
protected:
    void SetUp() override {
        char dirTemplate[] = "/tmp/vzreport.XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        m_dir = dirTemplate;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
    }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Runs the program with VORODOZOR_HOME set to the test directory; `args` is shell text.
    Result Run(const std::string& args, const std::string& stdinFile = "/dev/null") const {
        const std::string cmd = "cd '" + m_dir + "' && VORODOZOR_HOME='" + m_dir + "' '" VZ_BIN_DIR
                                "/vedazazur_report' " + args + " <'" + stdinFile + "' >out.txt 2>err.txt";
        const int raw = std::system(cmd.c_str());
        Result r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = ReadFile(Path("out.txt"));
        r.err = ReadFile(Path("err.txt"));
        return r;
    }

    std::string m_dir;
};

TEST_F(ReportCli, ReadsTheResultLogInTheHomeDirectoryByDefault) {
    Write("logVedaZazur.txt", vzfix::Join(vzfix::NormalRun()));
    const Result r = Run("");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Result log: " + Path("logVedaZazur.txt")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Succeeded             3  (75.00 %)"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(ReportCli, MissingLogIsAClearErrorWithStatus1) {
    for (const char* args : {"", "nothere.txt", "."}) {
        const Result r = Run(args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_NE(r.err.find("cannot read the result log"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(ReportCli, EmptyLogGivesAnEmptyReport) {
    Write("empty.txt", "");
    const Result text = Run("empty.txt");
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("No runs"), std::string::npos);
    const Result json = Run("--json empty.txt");
    EXPECT_EQ(json.status, 0);
    EXPECT_NE(json.out.find("\"runs\": []"), std::string::npos) << json.out;
}

TEST_F(ReportCli, ReadsStandardInputAndWritesTheChart) {
    Write("log.txt", vzfix::Join(vzfix::NormalRun(), "\n"));
    const Result r = Run("--csv --svg chart.svg -", Path("log.txt"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.compare(0, 4, "run,"), 0);
    EXPECT_NE(r.out.find("\n1,1,2022-12-09 10:15:02,"), std::string::npos) << r.out;
    const std::string svg = ReadFile(Path("chart.svg"));
    EXPECT_EQ(svg.compare(0, 5, "<?xml"), 0);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

TEST_F(ReportCli, UnwritableChartFailsWithStatus1) {
    Write("log.txt", vzfix::Join(vzfix::NormalRun()));
    const Result r = Run("--svg no/such/dir/chart.svg log.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write no/such/dir/chart.svg"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Run 1"), std::string::npos);  // the report itself still came out
}

TEST_F(ReportCli, WrongArgumentsGiveStatus2AndTheUsage) {
    const Result r = Run("--bogus");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("unknown option --bogus"), std::string::npos);
    EXPECT_NE(r.err.find("usage: vedazazur_report"), std::string::npos);
    const Result help = Run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: vedazazur_report"), std::string::npos);
}

TEST(ReportArgs, OptionsAndTheirFaults) {
    struct Case {
        std::vector<const char*> args;
        const char* error;
        ReportFormat format;
        const char* input;
        const char* svg;
    };
    const Case cases[] = {
        {{}, "", ReportFormat::Text, "", ""},
        {{"--csv", "a.txt"}, "", ReportFormat::Csv, "a.txt", ""},
        {{"--json", "--svg", "c.svg", "-"}, "", ReportFormat::Json, "-", "c.svg"},
        {{"--svg=c.svg", "--", "--odd-name"}, "", ReportFormat::Text, "--odd-name", "c.svg"},
        {{"--csv", "--json"}, "--csv and --json exclude each other", ReportFormat::Csv, "", ""},
        {{"a.txt", "b.txt"}, "more than one log named: b.txt", ReportFormat::Text, "a.txt", ""},
        {{"--svg"}, "--svg needs a file name", ReportFormat::Text, "", ""},
        {{"--svg="}, "--svg needs a file name", ReportFormat::Text, "", ""},
        {{"-x"}, "unknown option -x", ReportFormat::Text, "", ""},
    };
    for (const Case& c : cases) {
        ReportOptions opt;
        const std::string err = ParseReportArgs(static_cast<int>(c.args.size()), c.args.data(), opt);
        EXPECT_EQ(err, c.error);
        if (err.empty()) {
            EXPECT_EQ(opt.format, c.format);
            EXPECT_EQ(opt.strInput, c.input);
            EXPECT_EQ(opt.strSvg, c.svg);
        }
    }
}

TEST(ReportArgs, DefaultLogFollowsVorodozorHome) {
    const char* saved = std::getenv("VORODOZOR_HOME");
    const std::string keep = saved != nullptr ? saved : "";
    setenv("VORODOZOR_HOME", "/tmp/somewhere", 1);
    EXPECT_EQ(DefaultLogPath(), "/tmp/somewhere/logVedaZazur.txt");
    setenv("VORODOZOR_HOME", "", 1);
    EXPECT_EQ(DefaultLogPath(), "/opt/VoroDozor/logVedaZazur.txt");
    unsetenv("VORODOZOR_HOME");
    EXPECT_EQ(DefaultLogPath(), "/opt/VoroDozor/logVedaZazur.txt");
    if (saved != nullptr) setenv("VORODOZOR_HOME", keep.c_str(), 1);
}

}  // namespace
