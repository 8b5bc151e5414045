// The SVG chart: a well-formed document with one mark per transfer in the right place.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>

#include "Chart.h"
#include "LogFixture.h"

using namespace vzreport;
using vzfix::Join;
using vzfix::Read;
using vzfix::StartLine;
using vzfix::TransferLine;

namespace {

struct Element {
    std::string name;
    std::map<std::string, std::string> attrs;
};

// Checks the document the way an XML parser would (tags balanced and nested, attributes
// quoted and unique, entities known, no stray '<' or '&') and collects its elements.
class XmlCheck {
public:
    explicit XmlCheck(const std::string& text) : m_text(text) {}

    std::string Run(std::vector<Element>& elements) {
        std::vector<std::string> open;
        bool rootSeen = false;
        while (m_pos < m_text.size()) {
            if (m_text[m_pos] != '<') {
                if (!CharData()) return "bad text at " + std::to_string(m_pos);
                continue;
            }
            if (m_text.compare(m_pos, 5, "<?xml") == 0) {
                if (m_pos != 0) return "declaration not first";
                m_pos = m_text.find("?>", m_pos);
                if (m_pos == std::string::npos) return "declaration not closed";
                m_pos += 2;
                continue;
            }
            if (m_text.compare(m_pos, 2, "</") == 0) {
                const std::size_t end = m_text.find('>', m_pos);
                if (end == std::string::npos) return "end tag not closed";
                const std::string name = m_text.substr(m_pos + 2, end - m_pos - 2);
                if (open.empty() || open.back() != name) return "unbalanced </" + name + ">";
                open.pop_back();
                m_pos = end + 1;
                continue;
            }
            if (rootSeen && open.empty()) return "second root element";
            Element el;
            bool selfClosing = false;
            const std::string err = Tag(el, selfClosing);
            if (!err.empty()) return err;
            rootSeen = true;
            elements.push_back(el);
            if (!selfClosing) open.push_back(el.name);
        }
        if (!open.empty()) return "unclosed <" + open.back() + ">";
        return rootSeen ? "" : "no root element";
    }

private:
    bool Entity() {
        for (const char* e : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"}) {
            if (m_text.compare(m_pos, std::strlen(e), e) == 0) {
                m_pos += std::strlen(e);
                return true;
            }
        }
        return false;
    }

    bool CharData() {
        if (m_text[m_pos] == '&') return Entity();
        if (m_text[m_pos] == '>') return false;
        ++m_pos;
        return true;
    }

    static bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == ':' || c == '_'; }

    std::string Tag(Element& el, bool& selfClosing) {
        ++m_pos;
        while (m_pos < m_text.size() && NameChar(m_text[m_pos])) el.name += m_text[m_pos++];
        if (el.name.empty()) return "tag without a name at " + std::to_string(m_pos);
        for (;;) {
            while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos]))) ++m_pos;
            if (m_pos >= m_text.size()) return "tag not closed";
            if (m_text.compare(m_pos, 2, "/>") == 0) {
                selfClosing = true;
                m_pos += 2;
                return "";
            }
            if (m_text[m_pos] == '>') {
                ++m_pos;
                return "";
            }
            std::string name;
            while (m_pos < m_text.size() && NameChar(m_text[m_pos])) name += m_text[m_pos++];
            if (name.empty() || m_text.compare(m_pos, 2, "=\"") != 0) return "bad attribute in <" + el.name + ">";
            m_pos += 2;
            std::string value;
            while (m_pos < m_text.size() && m_text[m_pos] != '"') {
                if (m_text[m_pos] == '<') return "'<' in an attribute";
                if (m_text[m_pos] == '&') {
                    const std::size_t at = m_pos;
                    if (!Entity()) return "bad entity in an attribute";
                    value += m_text.substr(at, m_pos - at);
                    continue;
                }
                value += m_text[m_pos++];
            }
            if (m_pos >= m_text.size()) return "attribute not closed";
            ++m_pos;
            if (el.attrs.count(name) != 0) return "attribute " + name + " twice";
            el.attrs[name] = value;
        }
    }

    const std::string& m_text;
    std::size_t m_pos = 0;
};

std::vector<Element> CheckedElements(const std::string& svg) {
    std::vector<Element> elements;
    XmlCheck check(svg);
    const std::string err = check.Run(elements);
    EXPECT_EQ(err, "") << svg.substr(0, 400);
    return elements;
}

std::vector<Element> OfClass(const std::vector<Element>& all, const std::string& name, const std::string& cls) {
    std::vector<Element> found;
    for (const Element& e : all) {
        auto it = e.attrs.find("class");
        if (e.name == name && it != e.attrs.end() && it->second == cls) found.push_back(e);
    }
    return found;
}

double Num(const Element& e, const char* attr) { return std::atof(e.attrs.at(attr).c_str()); }

std::string Svg(const std::string& log, const std::string& source = "logVedaZazur.txt") {
    std::ostringstream out;
    RenderSvg(out, Read(log), source);
    return out.str();
}

// NormalRun (3 successes, 1 failure), then a run of one success and two failures.
std::string TwoRuns() {
    std::vector<std::string> lines = vzfix::NormalRun();
    lines.push_back(StartLine("2022-12-10,08:00:00"));
    lines.push_back(TransferLine({1, false, 0, 0, 1, "2022-12-10 08:00:03.000", "2022-12-10 08:00:04.000", 0.0, 0, 1}));
    lines.push_back(TransferLine({2, true, 1000, 1, 1, "2022-12-10 08:00:34.000", "2022-12-10 08:01:04.000", 80.0, 5, 1}));
    lines.push_back(TransferLine({3, false, 0, 1, 2, "2022-12-10 08:01:34.000", "2022-12-10 08:01:35.000", 0.0, 5, 2}));
    return Join(lines);
}

TEST(ReportChart, OneMarkPerTransferInAWellFormedDocument) {
    const std::string svg = Svg(TwoRuns());
    const std::vector<Element> all = CheckedElements(svg);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].name, "svg");
    EXPECT_EQ(all[0].attrs.at("xmlns"), "http://www.w3.org/2000/svg");
    EXPECT_EQ(OfClass(all, "circle", "ok").size(), 4u);
    EXPECT_EQ(OfClass(all, "path", "fail").size(), 3u);
    EXPECT_EQ(OfClass(all, "polyline", "share").size(), 2u);
    EXPECT_EQ(OfClass(all, "line", "boundary").size(), 2u + 1u);  // one per run, one in the legend
    for (const char* text : {"Throughput (B/s)", "Success share so far (%)", "Failed transfer",
                             "Throughput of a successful transfer", "Run 2", "2022-12-10", "%"}) {
        EXPECT_NE(svg.find(text), std::string::npos) << text;
    }
}

TEST(ReportChart, PointsSitInThePlotByTimeAndThroughput) {
    const std::vector<Element> all = CheckedElements(Svg(TwoRuns()));
    const std::vector<Element> ok = OfClass(all, "circle", "ok");
    const std::vector<Element> fail = OfClass(all, "path", "fail");
    const Element plot = OfClass(all, "rect", "plot").at(0);
    const double left = Num(plot, "x"), top = Num(plot, "y");
    const double right = left + Num(plot, "width"), bottom = top + Num(plot, "height");
    ASSERT_EQ(ok.size(), 4u);
    for (const Element& p : ok) {
        EXPECT_GT(Num(p, "cx"), left);
        EXPECT_LT(Num(p, "cx"), right);
        EXPECT_GE(Num(p, "cy"), top);
        EXPECT_LT(Num(p, "cy"), bottom);
    }
    // In time order along x; 80 B/s highest, 40 B/s above the 33.333 B/s ones.
    for (std::size_t i = 1; i < ok.size(); ++i) EXPECT_GT(Num(ok[i], "cx"), Num(ok[i - 1], "cx"));
    EXPECT_LT(Num(ok[3], "cy"), Num(ok[1], "cy"));
    EXPECT_LT(Num(ok[1], "cy"), Num(ok[0], "cy"));
    EXPECT_DOUBLE_EQ(Num(ok[0], "cy"), Num(ok[2], "cy"));
    // The top of the throughput scale is above the highest point but not far above it.
    EXPECT_GT(Num(ok[3], "cy") - top, 0.0);
    EXPECT_LT(Num(ok[3], "cy") - top, (bottom - top) * 0.3);
    // Failures are drawn under the plot, not on it.
    const Element strip = OfClass(all, "rect", "strip").at(0);
    std::regex firstMove("^M([0-9.]+) ([0-9.]+)");
    for (const Element& f : fail) {
        std::smatch m;
        const std::string d = f.attrs.at("d");
        ASSERT_TRUE(std::regex_search(d, m, firstMove)) << d;
        const double y = std::atof(m[2].str().c_str()) + 4;
        EXPECT_GT(y, Num(strip, "y"));
        EXPECT_LT(y, Num(strip, "y") + Num(strip, "height"));
    }
}

TEST(ReportChart, SecondRunLiesRightOfTheFirstWithAGap) {
    const std::vector<Element> all = CheckedElements(Svg(TwoRuns()));
    const std::vector<Element> gaps = OfClass(all, "rect", "gap");
    ASSERT_EQ(gaps.size(), 1u);
    const std::vector<Element> ok = OfClass(all, "circle", "ok");
    ASSERT_EQ(ok.size(), 4u);
    const double gapLeft = Num(gaps[0], "x");
    EXPECT_LT(Num(ok[2], "cx"), gapLeft);
    EXPECT_GT(Num(ok[3], "cx"), gapLeft + Num(gaps[0], "width"));
}

TEST(ReportChart, EmptyLogStillGivesAChart) {
    const std::string svg = Svg("");
    const std::vector<Element> all = CheckedElements(svg);
    EXPECT_TRUE(OfClass(all, "circle", "ok").empty());
    EXPECT_NE(svg.find("no transfers in the log"), std::string::npos);
}

TEST(ReportChart, RunWithoutTransfersAndOddFileNames) {
    const std::string svg = Svg(StartLine("2022-12-09,10:00:00") + "\n" + "3=[log]&<junk>\n", "a<b>&'c\".txt");
    CheckedElements(svg);
    EXPECT_NE(svg.find("a&lt;b&gt;&amp;&apos;c&quot;.txt"), std::string::npos);
}

}  // namespace

namespace {

// A long run: 1200 transfers half a minute apart, every fifth one failed; with
// `retriedEvery`, every so many transfers succeed after errors (state Error, Succ(n) up).
std::string LongRun(unsigned retriedEvery = 0) {
    std::vector<std::string> lines = {StartLine("2023-03-01,00:00:00")};
    int succ = 0, fail = 0;
    for (unsigned i = 1; i <= 1200; ++i) {
        const bool ok = i % 5 != 0;
        (ok ? succ : fail) += 1;
        const long long startSec = 60LL * i;
        char start[32], end[32];
        std::snprintf(start, sizeof start, "2023-03-01 %02lld:%02lld:%02lld.000", startSec / 3600 % 24,
                      startSec / 60 % 60, startSec % 60);
        std::snprintf(end, sizeof end, "2023-03-01 %02lld:%02lld:%02lld.500", startSec / 3600 % 24,
                      startSec / 60 % 60, (startSec + 20) % 60);
        const bool retried = ok && retriedEvery != 0 && i % retriedEvery == 0;
        lines.push_back(TransferLine({i, ok && !retried, ok ? 1000 : 0, succ, fail, start, end,
                                      ok ? 30.0 + i % 7 : 0.0, 5LL * i, fail}));
    }
    return Join(lines);
}

long SumOf(const std::vector<Element>& elements, const char* attr) {
    long sum = 0;
    for (const Element& e : elements) sum += std::atol(e.attrs.at(attr).c_str());
    return sum;
}

TEST(ReportChart, CrowdedRunIsDrawnInColumnsThatKeepEveryTransfer) {
    const std::string svg = Svg(LongRun());
    const std::vector<Element> all = CheckedElements(svg);
    EXPECT_TRUE(OfClass(all, "circle", "ok").empty());
    EXPECT_TRUE(OfClass(all, "path", "fail").empty());
    const std::vector<Element> medians = OfClass(all, "circle", "col-median");
    const std::vector<Element> fails = OfClass(all, "rect", "col-fail");
    EXPECT_GT(medians.size(), 100u);
    EXPECT_LE(medians.size(), 300u);
    EXPECT_EQ(SumOf(medians, "data-succ"), 960);
    EXPECT_EQ(SumOf(fails, "data-fail"), 240);
    EXPECT_NE(svg.find("Throughput per column: median and range"), std::string::npos);
    // Every column holds speeds of 30 to 36 B/s: the medians lie in the plot, in a narrow
    // band well above its floor.
    const Element plot = OfClass(all, "rect", "plot").at(0);
    const double floorY = Num(plot, "y") + Num(plot, "height");
    for (const Element& m : medians) {
        EXPECT_GT(Num(m, "cx"), Num(plot, "x"));
        EXPECT_LT(Num(m, "cx"), Num(plot, "x") + Num(plot, "width"));
        EXPECT_LT(Num(m, "cy"), floorY - Num(plot, "height") * 0.6);
        EXPECT_GT(Num(m, "cy"), Num(plot, "y"));
    }
    EXPECT_TRUE(svg.find("Start of a run") == std::string::npos);  // one run: no run marks
}

// The text of each column's tip, which holds its counts and throughput figures.
std::vector<std::string> ColumnTips(const std::string& svg) {
    static const std::regex kTip("class=\"col-median\"[^>]*><title>[^<]*: ([0-9]+ transfers[^<]*)</title>");
    std::vector<std::string> tips;
    for (std::sregex_iterator it(svg.begin(), svg.end(), kTip), end; it != end; ++it) {
        tips.push_back((*it)[1]);
    }
    return tips;
}

// A column's figures do not hang on the order of the lines: with the device's clock running
// back, every transfer lands in a column that the chart has already passed.
TEST(ReportChart, ColumnFiguresDoNotDependOnTheOrderOfTheLines) {
    std::vector<std::string> lines;
    std::istringstream in(LongRun());
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line.substr(0, line.size() - 1));  // without its CR
    }
    std::vector<std::string> reversed(lines.rbegin(), lines.rend() - 1);
    reversed.insert(reversed.begin(), lines.front());
    const std::vector<std::string> inOrder = ColumnTips(Svg(Join(lines)));
    EXPECT_GT(inOrder.size(), 100u);
    EXPECT_EQ(ColumnTips(Svg(Join(reversed))), inOrder);
}

// A run whose clock went wrong can span millennia: its time ticks stay a few pixels apart at
// least (one a year would be thousands of grid lines), and a run of some years keeps yearly ones.
TEST(ReportChart, TimeTicksOfARunOverMillenniaStayApart) {
    struct Case {
        const char* start;
        const char* end;
        std::size_t minTicks, maxTicks;
    };
    const Case cases[] = {{"0001-12-09 10:15:05.120", "9999-12-09 10:15:35.120", 100, 230},
                          {"2016-01-01 00:00:00.000", "2024-01-01 00:00:00.000", 8, 9}};
    for (const Case& c : cases) {
        const std::string svg = Svg(Join({TransferLine({1, true, 1000, 1, 0, c.start, c.end, 33.333, 5, 0})}));
        const std::size_t ticks = OfClass(CheckedElements(svg), "line", "vgrid").size();
        EXPECT_GE(ticks, c.minTicks) << c.start;
        EXPECT_LE(ticks, c.maxTicks) << c.start;
    }
}

// Transfers that succeeded after errors are successes drawn in a colour of their own, never
// among the failures: one by one as points, and crowded as bars from the strip's top.
TEST(ReportChart, RetriedSuccessesAreDrawnApartFromFailures) {
    std::vector<std::string> lines = vzfix::NormalRun();
    lines.push_back(TransferLine({5, false, 1000, 4, 1, "2022-12-09 10:18:31.000", "2022-12-09 10:19:01.000", 50.0,
                                  20, 3}));
    const std::vector<Element> sparse = CheckedElements(Svg(Join(lines)));
    EXPECT_EQ(OfClass(sparse, "circle", "ok").size(), 3u);
    EXPECT_EQ(OfClass(sparse, "circle", "retried").size(), 1u);
    EXPECT_EQ(OfClass(sparse, "path", "fail").size(), 1u);

    const std::string svg = Svg(LongRun(3));
    const std::vector<Element> crowded = CheckedElements(svg);
    EXPECT_EQ(SumOf(OfClass(crowded, "circle", "col-median"), "data-succ"), 960);
    EXPECT_EQ(SumOf(OfClass(crowded, "rect", "col-fail"), "data-fail"), 240);
    EXPECT_EQ(SumOf(OfClass(crowded, "rect", "col-retried"), "data-retried"), 320);  // multiples of 3, not of 5
    const Element strip = OfClass(crowded, "rect", "strip").at(0);
    for (const Element& bar : OfClass(crowded, "rect", "col-retried")) {
        EXPECT_DOUBLE_EQ(Num(bar, "y"), Num(strip, "y") + 1);
    }
    EXPECT_NE(svg.find("Retried share per column"), std::string::npos);
}

// Colours come from the stylesheet alone: no element carries a colour of its own, and every
// mark (anything but text) has a class with a rule, so none is drawn in the default black.
TEST(ReportChart, MarksTakeTheirColoursFromTheStylesheet) {
    for (const std::string& svg : {Svg(TwoRuns()), Svg(LongRun(3))}) {
        const std::string style = svg.substr(0, svg.find("</style>"));
        for (const Element& e : CheckedElements(svg)) {
            for (const char* attr : {"fill", "stroke", "color", "style"}) {
                EXPECT_EQ(e.attrs.count(attr), 0u) << "<" << e.name << "> has " << attr;
            }
            if (e.name == "svg" || e.name == "style" || e.name == "text" || e.name == "title") continue;
            ASSERT_EQ(e.attrs.count("class"), 1u) << "<" << e.name << "> without a class";
            const std::string rule = "." + e.attrs.at("class") + " {";
            EXPECT_NE(style.find(rule), std::string::npos) << rule;
        }
    }
}

// The summary line shows its figures as the report's table does.
TEST(ReportChart, SummaryLineFiguresAsInTheReport) {
    const std::string svg = Svg(Join(vzfix::NormalRun()));
    EXPECT_NE(svg.find("4 transfers  ·  3 succeeded (75.00 %)  ·  1 failed  ·  median 33.333 B/s"),
              std::string::npos);
}

}  // namespace
