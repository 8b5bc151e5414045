// The metrics text and the file that holds it: the format, and a file replaced in one step
// whose failures are traced once per kind and tried again.
#include "tqMetrics.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "trace.h"

namespace {

using Lines = std::vector<std::string>;

// In HELP text, backslash and newline are escaped but double quotes stay. In label values,
// backslash, double quote and newline are all escaped. A sample with no labels has no braces, an
// empty label value stays as "", and lines follow the call order.
TEST(MetricsText, FamiliesLabelsAndEscapes) {
    CMetricsText t;
    t.Family("vz_demo_total", "counter", "Line one\nback\\slash \"quoted\".");
    t.Sample("vz_demo_total", {{"port", "pts/3:9600,n,8,1"}, {"note", "a \"b\" c\\d\ne"}}, 3);
    t.Sample("vz_demo_total", {}, 0.25);
    t.Family("vz_other", "gauge", "Second.");
    t.Sample("vz_other", {{"empty", ""}}, -1);
    EXPECT_EQ(t.Text(),
              "# HELP vz_demo_total Line one\\nback\\\\slash \"quoted\".\n"
              "# TYPE vz_demo_total counter\n"
              "vz_demo_total{port=\"pts/3:9600,n,8,1\",note=\"a \\\"b\\\" c\\\\d\\ne\"} 3\n"
              "vz_demo_total 0.25\n"
              "# HELP vz_other Second.\n"
              "# TYPE vz_other gauge\n"
              "vz_other{empty=\"\"} -1\n");
}

// Both zeros print as "0". Whole numbers up to 2^53 print without an exponent, while 1e300 takes
// one. Fractions use the shortest digits that read back to the same double, which is what the
// strtod comparison checks. Non-finite values print as NaN, +Inf and -Inf.
TEST(MetricsText, Numbers) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {-0.0, "0"},
        {1200, "1200"},
        {-7, "-7"},
        {9007199254740992.0, "9007199254740992"},  // 2^53, the last whole number written as one
        {0.1, "0.1"},
        {689.6551724137931, "689.6551724137931"},
        {1765612345.123456, "1765612345.123456"},
        {1e300, "1e+300"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "+Inf"},
        {-std::numeric_limits<double>::infinity(), "-Inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vz_metric_number(c.value), c.text) << c.text;
        if (std::isfinite(c.value)) {
            EXPECT_EQ(std::strtod(vz_metric_number(c.value).c_str(), nullptr), c.value) << c.text;
        }
    }
    const struct timeval tv = {1765612345, 120000};
    // 1765612345 s + 120000 µs become 1765612345.12, with the trailing zeros of .120000 dropped.
    EXPECT_EQ(vz_metric_number(vz_metric_seconds(tv)), "1765612345.12");
}

TEST(MetricsText, IdentityOfTheNodeHasNoPacketSize) {
    _tag_MetricsIdentity_ id;
    id.program = "vedazazur_n";
    id.port = "pts/4:115200,n,8,1";
    id.addr = 300;
    id.delayMs = 100;
    id.start = {1765612345, 500000};
    CMetricsText t;
    vz_metrics_identity(t, id);
    // Keeps only the sample lines, dropping the '#' HELP and TYPE lines, so the comparison covers
    // values and labels.
    const Lines samples = [&] {
        Lines out;
        for (const std::string& line : vzt::text_lines(t.Text())) {
            if (line[0] != '#') {
                out.push_back(line);
            }
        }
        return out;
    }();
    // The address 300 appears as 44, which is 300 mod 256. The start time {…, 500000} gives .5.
    EXPECT_EQ(samples, (Lines{"vedazazur_build_info{program=\"vedazazur_n\",version=\"1.0.1\"} 1",
                              "vedazazur_link_info{program=\"vedazazur_n\",port=\"pts/4:115200,n,8,1\",address=\"44\","
                              "delay_ms=\"100\"} 1",
                              "vedazazur_start_timestamp_seconds{program=\"vedazazur_n\"} 1765612345.5"}));
    // Once packetBytes is set, the link labels gain packet_bytes right after delay_ms.
    id.packetBytes = 512;
    CMetricsText r;
    vz_metrics_identity(r, id);
    EXPECT_NE(r.Text().find(",delay_ms=\"100\",packet_bytes=\"512\"} 1\n"), std::string::npos);
}

class MetricsFileTest : public vzt::TraceDirTest {
protected:
    // The fixture does not create the prom directory, so each test makes it itself, or leaves it
    // out to test failure.
    std::string path = dir / "prom/vedazazur_r.prom";
};

TEST_F(MetricsFileTest, ReplacesTheFileThroughAHiddenTemporaryBesideIt) {
    ASSERT_EQ(mkdir((dir / "prom").c_str(), 0755), 0);
    CMetricsFile file(path);
    EXPECT_EQ(file.TempPath(), dir / "prom/.vedazazur_r.prom.tmp");
    // Two writes in a row show that an existing file is replaced whole rather than appended to.
    ASSERT_TRUE(file.Write("a 1\n"));
    ASSERT_TRUE(file.Write("b 2\n"));
    EXPECT_EQ(vzt::read_file(path), "b 2\n");
    // After a successful Write the hidden temporary must be gone and nothing may be traced.
    EXPECT_FALSE(vzt::exists(file.TempPath()));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IROTH, 0u) << "the exporter, another user, must read it";
    EXPECT_TRUE(messages().empty());
}

// A link left under the temporary name is replaced, not written through.
TEST_F(MetricsFileTest, LinkAtTheTemporaryNameIsNotFollowed) {
    ASSERT_EQ(mkdir((dir / "prom").c_str(), 0755), 0);
    const std::string victim = dir / "victim";
    ASSERT_TRUE(vzt::write_file(victim, "keep me\n"));
    CMetricsFile file(path);
    // The link points at a file outside prom. Write must replace the link itself, so the victim
    // keeps its text.
    ASSERT_EQ(symlink(victim.c_str(), file.TempPath().c_str()), 0);
    EXPECT_TRUE(file.Write("a 1\n"));
    EXPECT_EQ(vzt::read_file(victim), "keep me\n");
    EXPECT_EQ(vzt::read_file(path), "a 1\n");
}

// A reader that keeps opening the file while it is rewritten with texts of different sizes
// sees one of them whole every time, never a part or a mix.
TEST_F(MetricsFileTest, ReaderNeverSeesAPartialFile) {
    ASSERT_EQ(mkdir((dir / "prom").c_str(), 0755), 0);
    std::vector<std::string> versions;
    for (int v = 0; v < 8; ++v) {
        std::string text;
        // Version v has 200·(v+1) lines, so every version has a different size and any mix or
        // cut-off is detectable.
        for (int line = 0; line < 200 * (v + 1); ++line) {
            text += "vz_sample{version=\"" + std::to_string(v) + "\"} " + std::to_string(line) + "\n";
        }
        versions.push_back(text);
    }
    CMetricsFile file(path);
    ASSERT_TRUE(file.Write(versions[0]));

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!done) {
            const std::string seen = vzt::read_file(path);
            bool whole = false;
            // A read counts as whole only if it equals one of the versions exactly. An empty read
            // of a missing file would count as bad.
            for (const std::string& v : versions) {
                whole = whole || seen == v;
            }
            bad += whole ? 0 : 1;
            ++reads;
        }
    });
    // Runs at least 3000 writes, and goes on until the reader has made 200 reads, so the
    // comparison never rests on a handful of reads. Versions cycle by i mod 8.
    for (int i = 1; i < 3000 || reads < 200; ++i) {
        ASSERT_TRUE(file.Write(versions[static_cast<size_t>(i) % versions.size()]));
    }
    done = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0) << "of " << reads.load() << " reads";
}

TEST_F(MetricsFileTest, EachKindOfFailureIsTracedOnceAndTriedAgain) {
    CMetricsFile file(path);
    // With no prom directory, opening the temporary fails. Three calls must yield one trace line.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(file.Write("x 1\n"));
    }
    // The directory is there but a directory stands where the file should go.
    ASSERT_EQ(mkdir((dir / "prom").c_str(), 0755), 0);
    // A non-empty directory at the target name makes the rename fail with EISDIR, a different kind
    // of failure, which is traced once more.
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    ASSERT_TRUE(vzt::write_file(path + "/keep", "x"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(file.Write("x 2\n"));
    }
    EXPECT_FALSE(vzt::exists(file.TempPath())) << "a failed rename leaves no temporary behind";
    EXPECT_EQ(messages(), (Lines{"Err metricsFile open " + path + ": No such file or directory !!!\n",
                                 "Err metricsFile rename " + path + ": Is a directory !!!\n"}));

    // Mended: the next call writes; a failure after a success is traced again.
    ASSERT_EQ(unlink((path + "/keep").c_str()), 0);
    ASSERT_EQ(rmdir(path.c_str()), 0);
    // Once the path is cleared, Write succeeds again. The success resets the record of traced
    // failures, so the later open failure is traced a second time: two open lines plus one rename
    // line, three in all.
    EXPECT_TRUE(file.Write("x 3\n"));
    EXPECT_EQ(vzt::read_file(path), "x 3\n");
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(rmdir((dir / "prom").c_str()), 0);
    EXPECT_FALSE(file.Write("x 4\n"));
    EXPECT_FALSE(file.Write("x 4\n"));
    EXPECT_EQ(count("Err metricsFile open " + path + ": No such file or directory !!!\n"), 2);
    EXPECT_EQ(messages().size(), 3u);
}

}  // namespace
