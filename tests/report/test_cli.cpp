// vedazazur_report as a program: arguments, default log, exit status, files written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "JsonCheck.h"
#include "LogFixture.h"
#include "ReportCli.h"
#include "files.h"
#include "process.h"

using namespace vzreport;

namespace {

// What one run of the program left behind; status stays -1 unless Run fills it from the child's
// exit.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Each test gets a fresh temporary directory, m_dir, which holds the logs it writes, the child's
// captured output and any chart it draws.
class ReportCli : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return m_dir / name; }

    void Write(const std::string& name, const std::string& text) const { vzt::write_file(Path(name), text); }

    // Runs the program in the test directory, which is also its VORODOZOR_HOME; `args` are
    // separated by blanks.
    Result Run(const std::string& args, const std::string& stdinFile = "/dev/null") const {
        // The first word is the program itself; the words of `args` follow, so an empty `args`
        // starts it with no arguments and no single argument can hold a blank.
        vzt::ChildSpec spec;
        spec.argv = {vzt::kBinDir + "/vedazazur_report"};
        std::istringstream words(args);
        for (std::string word; words >> word;) {
            spec.argv.push_back(word);
        }
        spec.cwd = m_dir.path();
        // Pointing the home at the test directory makes the default log Path("logVedaZazur.txt"),
        // which the default-log test writes before it runs the program with no arguments.
        spec.env = {"VORODOZOR_HOME=" + m_dir.path()};
        spec.stdinPath = stdinFile;
        spec.stdoutPath = Path("out.txt");
        spec.stderrPath = Path("err.txt");
        Result r;
        // The output files are read only after wait_exit returns, so they hold everything the
        // child wrote.
        r.status = vzt::wait_exit(vzt::spawn(spec), 60000);
        r.out = vzt::read_file(Path("out.txt"));
        r.err = vzt::read_file(Path("err.txt"));
        return r;
    }

    vzt::TempDir m_dir{"vzreport"};
};

TEST_F(ReportCli, ReadsTheResultLogInTheHomeDirectoryByDefault) {
    // NormalRun has 3 successes out of 4 transfers, which gives the 75.00 % checked below.
    Write("logVedaZazur.txt", vzfix::Join(vzfix::NormalRun()));
    const Result r = Run("");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Result log: " + Path("logVedaZazur.txt")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Succeeded             3  (75.00 %)"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(ReportCli, MissingLogIsAClearErrorWithStatus1) {
    // Three ways to miss the log: none given while the fresh home has no default log, a name that
    // does not exist, and a directory.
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
    // Lines end in a bare LF here, where the other tests use CR LF.
    Write("log.txt", vzfix::Join(vzfix::NormalRun(), "\n"));
    // "-" names standard input, which Run connects to log.txt.
    const Result r = Run("--csv --svg chart.svg -", Path("log.txt"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.compare(0, 4, "run,"), 0);
    // Run 1, first row, with the start line's "2022-12-09,10:15:02" shown with a blank in place of
    // its comma.
    EXPECT_NE(r.out.find("\n1,1,2022-12-09 10:15:02,"), std::string::npos) << r.out;
    const std::string svg = vzt::read_file(Path("chart.svg"));
    EXPECT_EQ(svg.compare(0, 5, "<?xml"), 0);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

// The chart reads its log more than once: from standard input (kept in a temporary file) it
// is the chart of the same file.
TEST_F(ReportCli, ChartFromStandardInputIsTheChartOfTheFile) {
    std::string log = vzfix::Join({vzfix::StartLine("2023-03-01,00:00:00")});
    // Index i starts at i/60 hours and i%60 minutes, so i=400 gives 06:40:00 to 06:40:20; the
    // unsigned loop stops because --i from 1 gives 0.
    for (unsigned i = 400; i >= 1; --i) {  // the clock running back: columns are read again
        char start[32], end[32];
        std::snprintf(start, sizeof start, "2023-03-01 %02u:%02u:00.000", i / 60, i % 60);
        std::snprintf(end, sizeof end, "2023-03-01 %02u:%02u:20.000", i / 60, i % 60);
        log += vzfix::TransferLine({i, true, 1000, static_cast<int>(i), 0, start, end, 30.0 + i % 9, 5LL * i, 0}) + "\r\n";
    }
    Write("log.txt", log);
    const Result fromFile = Run("--svg file.svg log.txt");
    const Result fromStdin = Run("--svg stdin.svg -", Path("log.txt"));
    ASSERT_EQ(fromFile.status, 0) << fromFile.err;
    ASSERT_EQ(fromStdin.status, 0) << fromStdin.err;
    // The chart names its source, so only that name may differ; swapping it back must leave the
    // two files byte for byte equal.
    std::string svg = vzt::read_file(Path("stdin.svg"));
    const std::size_t name = svg.find("standard input");
    ASSERT_NE(name, std::string::npos);
    svg.replace(name, std::strlen("standard input"), "log.txt");
    EXPECT_EQ(svg, vzt::read_file(Path("file.svg")));
    EXPECT_NE(svg.find("col-median"), std::string::npos);
}

// The whole log as JSON lines: one parsed object per line, the summary last, the chart too.
TEST_F(ReportCli, JsonStreamOfAWholeLog) {
    Write("log.txt", vzfix::Join(vzfix::NormalRun()));
    const Result r = Run("--json-stream --svg chart.svg log.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> events;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        // Each output line is parsed on its own; NormalRun gives one start event, four transfers
        // and then the summary.
        events.push_back(vzfix::ParseJson(line)["event"].str);
    }
    const std::vector<std::string> expected = {"start", "transfer", "transfer", "transfer", "transfer", "summary"};
    EXPECT_EQ(events, expected) << r.out;
    EXPECT_NE(vzt::read_file(Path("chart.svg")).find("</svg>"), std::string::npos);
}

TEST_F(ReportCli, UnwritableChartFailsWithStatus1) {
    Write("log.txt", vzfix::Join(vzfix::NormalRun()));
    // No such subdirectory exists in the fresh test directory, so the chart file cannot be
    // created.
    const Result r = Run("--svg no/such/dir/chart.svg log.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write no/such/dir/chart.svg"), std::string::npos) << r.err;
    // The text report is printed to standard output even though writing the chart fails.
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

// The arguments are passed without a program name in front; format, input and chart name are
// compared only for cases that parse without an error.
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
        {{"--csv", "--json"}, "--csv, --json and --json-stream exclude each other", ReportFormat::Csv, "", ""},
        {{"--json-stream", "--svg", "c.svg"}, "", ReportFormat::JsonStream, "", "c.svg"},
        {{"--follow", "--json-stream", "a.txt"}, "", ReportFormat::JsonStream, "a.txt", ""},
        {{"--follow", "--csv"}, "--follow prints text or, with --json-stream, JSON lines", ReportFormat::Csv, "", ""},
        {{"--svg", "c.svg", "--follow"}, "--follow draws no chart", ReportFormat::Text, "", ""},
        {{"--follow", "-"}, "--follow follows a file by its name, not standard input", ReportFormat::Text, "", ""},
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

// The variable is changed for the whole test process, so its earlier value is kept and put back at
// the end.
TEST(ReportArgs, DefaultLogFollowsVorodozorHome) {
    const char* saved = std::getenv("VORODOZOR_HOME");
    const std::string keep = saved != nullptr ? saved : "";
    setenv("VORODOZOR_HOME", "/tmp/somewhere", 1);
    EXPECT_EQ(DefaultLogPath(), "/tmp/somewhere/logVedaZazur.txt");
    // An empty home is treated like an unset one: both give /opt/VoroDozor.
    setenv("VORODOZOR_HOME", "", 1);
    EXPECT_EQ(DefaultLogPath(), "/opt/VoroDozor/logVedaZazur.txt");
    unsetenv("VORODOZOR_HOME");
    EXPECT_EQ(DefaultLogPath(), "/opt/VoroDozor/logVedaZazur.txt");
    // If the variable was unset before the test, the unsetenv above already leaves it that way.
    if (saved != nullptr) setenv("VORODOZOR_HOME", keep.c_str(), 1);
}

}  // namespace
