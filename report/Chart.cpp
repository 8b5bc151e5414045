// SVG chart of the result log, written by hand.
//
// Layout: title and legend at the top; the plot with throughput (left axis, B/s) and the
// running success share (right axis, %); under it a strip with a mark per failed transfer;
// time ticks below. Each run gets its own stretch of the time axis, its width growing with
// the run's duration, and the time between runs is left out (grey gap).
#include "Chart.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Format.h"
#include "RunStats.h"
#include "Tally.h"

namespace vzreport {

namespace {

constexpr double kWidth = 1000;
constexpr double kHeight = 540;
constexpr double kLeft = 84;
constexpr double kRight = 912;
constexpr double kTop = 96;
constexpr double kBottom = 420;
constexpr double kStripTop = 428;
constexpr double kStripBottom = 450;
constexpr double kTickLabelY = 468;
constexpr double kDateLabelY = 483;
constexpr double kXTitleY = 512;
constexpr double kCharWidth = 6.4;
constexpr double kColumnWidth = 4;    // pixels per column when the transfers crowd
constexpr double kMaxMarksPerPixel = 0.4;  // average width of a character at font size 11
constexpr long long kSecond = 1000;
constexpr long long kMinute = 60 * kSecond;
constexpr long long kHour = 60 * kMinute;
constexpr long long kDay = 24 * kHour;

// A crowded chart keeps the speeds of its columns one by one for their exact medians, and a
// column's figures are taken as soon as a later column of the run gets a transfer, and all of
// a run's when the next run begins: on a log in time order, only one column holds its
// speeds at a time. A column that gets a transfer after that (the device's clock went back)
// is filled again by a third reading.
// Past kKeptSpeeds speeds held at once, the columns count them by value (SpeedCounts), all
// of them together up to kCountedSpeeds distinct values (at most kColumnSpeeds each) before
// they count them in wider bins: the memory stays bounded on any log.
constexpr std::size_t kKeptSpeeds = 1 << 18;
constexpr std::size_t kCountedSpeeds = 1 << 17;
constexpr std::size_t kColumnSpeeds = 1024;

// The distinct values each of `columns` columns may count: a power of two, at least 16.
std::size_t ColumnSpeedLimit(std::size_t columns) {
    std::size_t limit = kColumnSpeeds;
    while (limit > 16 && limit * columns > kCountedSpeeds) {
        limit /= 2;
    }
    return limit;
}

// The throughputs of one column: each value while it is open, its figures once closed, or
// counts by value.
class ColumnSpeeds {
public:
    explicit ColumnSpeeds(std::size_t limit) : m_counts(limit) {}

    bool IsOpen() const { return m_state == State::Open; }
    bool IsClosed() const { return m_state == State::Closed; }
    std::size_t Kept() const { return m_values.size(); }

    // Not on a closed column.
    void Add(double bps) {
        if (m_state == State::Counted) {
            m_counts.Add(bps);
        } else {
            m_values.push_back(bps);
        }
    }

    // An open column's exact figures; its values are freed.
    void Close() {
        if (m_state != State::Open) return;
        m_n = m_values.size();
        if (m_n > 0) {
            m_median = vzreport::Median(m_values);
            m_min = *std::min_element(m_values.begin(), m_values.end());
            m_max = *std::max_element(m_values.begin(), m_values.end());
        }
        std::vector<double>().swap(m_values);
        m_state = State::Closed;
    }

    // An open column from its values to counts by value.
    void ToCounts() {
        if (m_state != State::Open) return;
        for (double v : m_values) m_counts.Add(v);
        std::vector<double>().swap(m_values);
        m_state = State::Counted;
    }

    // A closed column emptied, to take all its values again.
    void Reopen() {
        m_state = State::Open;
        m_n = 0;
    }

    std::size_t Size() const { return Pick(m_n, m_counts.Count(), m_values.size()); }
    double Median() const { return IsOpen() ? vzreport::Median(m_values) : Pick(m_median, m_counts.Median(), 0.0); }
    double Min() const {
        return IsOpen() ? *std::min_element(m_values.begin(), m_values.end()) : Pick(m_min, m_counts.Min(), 0.0);
    }
    double Max() const {
        return IsOpen() ? *std::max_element(m_values.begin(), m_values.end()) : Pick(m_max, m_counts.Max(), 0.0);
    }

private:
    enum class State { Open, Closed, Counted };

    template <class T>
    T Pick(T closed, T counted, T open) const {
        return m_state == State::Closed ? closed : m_state == State::Counted ? counted : open;
    }

    std::vector<double> m_values;
    SpeedCounts m_counts;
    State m_state = State::Open;
    std::size_t m_n = 0;
    double m_median = 0, m_min = 0, m_max = 0;
};

// Transfers of one column of a crowded chart.
struct Column {
    explicit Column(std::size_t limit) : speeds(limit) {}

    ColumnSpeeds speeds;         // of the successful transfers, retried ones included
    long nRetried = 0;
    long nFail = 0;
    double fShareAtEnd = -1;     // running success share after the column's last transfer
    bool bReopen = false;        // got a transfer after it was closed
};

// One run's stretch of the time axis, and the marks of its transfers.
struct Segment {
    const RunSpan* run = nullptr;
    RunStats st;                 // its span
    bool bHasTime = false;
    long long t0 = 0;
    long long t1 = 1;
    double x0 = 0;
    double x1 = 0;

    double X(long long t) const {
        const long long c = std::min(std::max(t, t0), t1);
        return x0 + (x1 - x0) * static_cast<double>(c - t0) / static_cast<double>(t1 - t0);
    }

    // Taken in by the second reading of the log.
    std::vector<TransferRec> transfers;  // each one, when the chart is not crowded
    std::vector<Column> cols;            // when it is
    long done = 0;                       // transfers so far, and successful ones
    long succ = 0;
    std::size_t firstOpen = 0;           // the columns before it are closed
};

struct Scale {
    double max = 1;
    double step = 1;
    int decimals = 0;
};

// 0 .. a round value above maxValue in about five round steps.
Scale NiceScale(double maxValue) {
    Scale s;
    if (!(maxValue > 0)) {
        s.max = 100;
        s.step = 20;
        return s;
    }
    const double rough = maxValue * 1.06 / 5;
    const double mag = std::pow(10.0, std::floor(std::log10(rough)));
    const double fracs[] = {1, 2, 2.5, 5, 10};
    s.step = 10 * mag;
    for (double f : fracs) {
        if (f * mag >= rough) {
            s.step = f * mag;
            break;
        }
    }
    s.max = std::ceil(maxValue * 1.06 / s.step) * s.step;
    s.decimals = s.step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(s.step) - 1e-9));
    if (std::fmod(s.step * std::pow(10.0, s.decimals), 1.0) > 1e-6) {
        ++s.decimals;  // 2.5 × 10^-n
    }
    return s;
}

std::vector<Segment> LayoutSegments(const std::vector<RunSpan>& runs) {
    std::vector<Segment> segs(runs.size());
    double total = 0;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        Segment& s = segs[i];
        s.run = &runs[i];
        runs[i].TakeSpan(s.st);
        s.bHasTime = s.st.bHaveSpan;
        if (s.bHasTime) {
            const long long span = std::max(s.st.llEnd - s.st.llBegin, 60 * kSecond);
            s.t0 = s.st.llBegin;
            s.t1 = s.st.llBegin + span + span / 25;  // room after the last point
            total += static_cast<double>(s.st.llEnd - s.st.llBegin);
        }
    }
    const double n = static_cast<double>(segs.size());
    const double gap = segs.size() > 1 ? std::min(14.0, 0.2 * (kRight - kLeft) / (n - 1)) : 0.0;
    const double avail = (kRight - kLeft) - gap * (n - 1);
    const double minWidth = avail / n * 0.25;
    double x = kLeft;
    for (Segment& s : segs) {
        const double d = s.bHasTime ? static_cast<double>(s.st.llEnd - s.st.llBegin) : 0.0;
        const double share = total > 0 ? d / total : 1.0 / n;
        s.x0 = x;
        s.x1 = x + minWidth + (avail - n * minWidth) * share;
        x = s.x1 + gap;
    }
    return segs;
}

class Svg {
public:
    explicit Svg(std::ostream& out) : m_out(out) {}

    void Raw(const std::string& text) { m_out << text << "\n"; }

    void Line(double x1, double y1, double x2, double y2, const char* cls) {
        m_out << Printf("<line class=\"%s\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", cls, x1, y1, x2, y2);
    }

    void Rect(double x, double y, double w, double h, const char* cls) {
        m_out << Printf("<rect class=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>\n", cls, x, y, w, h);
    }

    void Text(double x, double y, const char* anchor, const char* cls, const std::string& text) {
        m_out << Printf("<text class=\"%s\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"%s\">", cls, x, y, anchor)
              << XmlEscape(text) << "</text>\n";
    }

    void VerticalText(double x, double y, const char* cls, const std::string& text) {
        m_out << Printf("<text class=\"%s\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" "
                     "transform=\"rotate(-90 %.1f %.1f)\">",
                     cls, x, y, x, y)
              << XmlEscape(text) << "</text>\n";
    }

    void Polyline(const std::vector<std::pair<double, double>>& pts, const char* cls) {
        if (pts.size() < 2) {
            return;
        }
        m_out << "<polyline class=\"" << cls << "\" points=\"";
        for (std::size_t i = 0; i < pts.size(); ++i) {
            m_out << (i > 0 ? " " : "") << Printf("%.1f,%.1f", pts[i].first, pts[i].second);
        }
        m_out << "\"/>\n";
    }

    void Point(double x, double y, const char* cls, const std::string& tip) {
        m_out << Printf("<circle class=\"%s\" cx=\"%.1f\" cy=\"%.1f\" r=\"3\"><title>", cls, x, y) << XmlEscape(tip)
              << "</title></circle>\n";
    }

    void Cross(double x, double y, const std::string& tip) {
        m_out << Printf("<path class=\"fail\" d=\"M%.1f %.1fL%.1f %.1fM%.1f %.1fL%.1f %.1f\"><title>", x - 4, y - 4,
                     x + 4, y + 4, x - 4, y + 4, x + 4, y - 4)
              << XmlEscape(tip) << "</title></path>\n";
    }

private:
    std::ostream& m_out;
};

const char kStyle[] =
    "<style>\n"
    ".background { fill: #fafafa; }\n"
    "text { font-family: 'DejaVu Sans', Verdana, Arial, sans-serif; font-size: 11px; fill: #333; }\n"
    ".title { font-size: 17px; font-weight: bold; fill: #222; }\n"
    ".subtitle { font-size: 12px; fill: #555; }\n"
    ".axis-title { font-size: 12px; font-weight: bold; }\n"
    ".speed-title { fill: #1f5fa8; } .share-title { fill: #23883a; }\n"
    ".share-label { fill: #23883a; } .fail-label { fill: #c62828; font-weight: bold; }\n"
    ".run-label { font-size: 10px; fill: #666; } .date-label { font-size: 10px; fill: #666; }\n"
    ".note { font-size: 13px; fill: #888; font-style: italic; }\n"
    ".plot { fill: #ffffff; stroke: #9a9a9a; } .strip { fill: #fdf0ef; stroke: #e2b4b0; }\n"
    ".gap { fill: #ececec; } .grid { stroke: #e4e4e4; } .vgrid { stroke: #f0f0f0; }\n"
    ".tick { stroke: #777; } .axis { stroke: #777; }\n"
    ".boundary { stroke: #888; stroke-dasharray: 5 4; stroke-width: 1.2; }\n"
    ".speed { fill: none; stroke: #1f77b4; stroke-opacity: 0.45; stroke-width: 1.2; }\n"
    ".ok { fill: #1f77b4; stroke: #ffffff; stroke-width: 0.6; }\n"
    ".retried { fill: #f08c00; stroke: #ffffff; stroke-width: 0.6; }\n"
    ".fail { fill: none; stroke: #d62728; stroke-width: 1.8; }\n"
    ".share { fill: none; stroke: #2ca02c; stroke-width: 2; stroke-linejoin: round; }\n"
    ".share-dot { fill: #2ca02c; }\n"
    ".col-range { stroke: #1f77b4; stroke-opacity: 0.35; stroke-width: 2.4; }\n"
    ".col-median { fill: #1f77b4; } .col-fail { fill: #d62728; } .col-retried { fill: #f08c00; }\n"
    ".legend-ok { fill: #1f77b4; } .legend-retried { fill: #f08c00; }\n"
    "path.legend-fail { fill: none; stroke: #d62728; stroke-width: 1.8; } rect.legend-fail { fill: #d62728; }\n"
    "</style>";

double SpeedY(const Scale& s, double v) { return kBottom - (kBottom - kTop) * std::min(v, s.max) / s.max; }
double ShareY(double pct) { return kBottom - (kBottom - kTop) * pct / 100.0; }

void DrawYAxes(Svg& svg, const Scale& speed) {
    for (double v = 0; v <= speed.max + speed.step / 2; v += speed.step) {
        const double y = SpeedY(speed, v);
        svg.Line(kLeft, y, kRight, y, "grid");
        svg.Line(kLeft - 5, y, kLeft, y, "tick");
        svg.Text(kLeft - 8, y + 4, "end", "speed-label", FormatNumber(v, speed.decimals));
    }
    for (int pct = 0; pct <= 100; pct += 20) {
        const double y = ShareY(pct);
        svg.Line(kRight, y, kRight + 5, y, "tick");
        svg.Text(kRight + 8, y + 4, "start", "share-label", std::to_string(pct) + " %");
    }
    svg.VerticalText(22, (kTop + kBottom) / 2, "axis-title speed-title", "Throughput (B/s)");
    svg.VerticalText(kWidth - 16, (kTop + kBottom) / 2, "axis-title share-title", "Success share so far (%)");
    svg.Text(kLeft - 8, (kStripTop + kStripBottom) / 2 + 4, "end", "fail-label", "failed");
}

long long TickStep(long long duration, double width) {
    static const long long kSteps[] = {kSecond,      2 * kSecond,  5 * kSecond,  10 * kSecond, 15 * kSecond,
                                       30 * kSecond, kMinute,      2 * kMinute,  5 * kMinute,  10 * kMinute,
                                       15 * kMinute, 30 * kMinute, kHour,        2 * kHour,    3 * kHour,
                                       6 * kHour,    12 * kHour,   kDay,         2 * kDay,     7 * kDay,
                                       14 * kDay,    28 * kDay,    91 * kDay,    364 * kDay};
    for (long long step : kSteps) {
        const double labelWidth = (step < kMinute ? 8 : 5) * kCharWidth;
        if (static_cast<double>(step) / static_cast<double>(duration) * width >= labelWidth + 24) {
            return step;
        }
    }
    // Too long for yearly ticks with labels: yearly ones still, or every so many years so that
    // they stay kColumnWidth pixels apart (a clock gone wrong can span millennia).
    const double yearWidth = static_cast<double>(364 * kDay) / static_cast<double>(duration) * width;
    const double years = yearWidth >= kColumnWidth ? 1.0 : std::ceil(kColumnWidth / yearWidth);
    return static_cast<long long>(years) * 364 * kDay;
}

long long CeilTo(long long t, long long step) {
    const long long q = t / step + ((t % step != 0 && t > 0) ? 1 : 0);
    return q * step;
}

std::string TickLabel(long long t, long long step) {
    const std::string full = FormatDateTime(t, false);  // "YYYY-MM-DD HH:MM:SS"
    if (step < kMinute) return full.substr(11, 8);
    if (step < kDay) return full.substr(11, 5);
    return full.substr(5, 5);
}

// Time ticks of one run's stretch; `labelRight` keeps labels of neighbouring stretches apart.
void DrawTimeTicks(Svg& svg, const Segment& s, double& labelRight) {
    const long long step = TickStep(s.t1 - s.t0, s.x1 - s.x0);
    std::vector<long long> ticks;
    for (long long t = CeilTo(s.t0, step); t <= s.t1; t += step) {
        ticks.push_back(t);
    }
    if (ticks.empty()) {
        ticks.push_back(s.t0);
    }
    std::string lastDay;
    for (long long t : ticks) {
        const double x = s.X(t);
        svg.Line(x, kTop, x, kStripBottom, "vgrid");
        svg.Line(x, kStripBottom, x, kStripBottom + 5, "tick");
        const std::string label = TickLabel(t, step);
        const double half = static_cast<double>(label.size()) * kCharWidth / 2;
        if (x - half < labelRight + 6) {
            continue;
        }
        svg.Text(x, kTickLabelY, "middle", "tick-label", label);
        const std::string full = FormatDateTime(t, false);
        const std::string day = step < kDay ? full.substr(0, 10) : full.substr(0, 4);
        if (day != lastDay) {
            svg.Text(x, kDateLabelY, "middle", "date-label", day);
            lastDay = day;
        }
        labelRight = x + std::max(half, step < kDay ? 5 * kCharWidth * 0.9 : half);
    }
}

std::string RunLabel(std::size_t number, const Segment& s, double width) {
    const std::string shortLabel = "Run " + std::to_string(number);
    std::string label = shortLabel;
    if (s.run->bHasStartTime) {
        label += " · " + FormatDateTime(s.run->llStartTime, false).substr(0, 16);
    }
    if (static_cast<double>(label.size()) * 5.8 < width - 8) return label;
    if (static_cast<double>(shortLabel.size()) * 5.8 < width - 8) return shortLabel;
    return width > 16 ? std::to_string(number) : std::string();
}

std::string TransferTip(const TransferRec& t) {
    return Printf("#%lu  %s  %s  ", t.nIndex, FormatDateTime(t.llEnd, true).c_str(), OutcomeName(t.outcome)) +
           FormatSpeed(t.fSpeed) + Printf(" B/s  %lld B  (line %ld)", t.nDataSize, t.lineNo);
}

void DrawRunData(Svg& svg, const Segment& s, const Scale& speed) {
    std::vector<std::pair<double, double>> speedLine;
    std::vector<std::pair<double, double>> shareLine;
    long done = 0, succ = 0;
    for (const TransferRec& t : s.transfers) {
        ++done;
        succ += IsSuccess(t.outcome) ? 1 : 0;
        const double x = s.X(t.llEnd);
        shareLine.emplace_back(x, ShareY(100.0 * static_cast<double>(succ) / static_cast<double>(done)));
        if (IsSuccess(t.outcome)) {
            speedLine.emplace_back(x, SpeedY(speed, t.fSpeed));
        }
    }
    svg.Polyline(speedLine, "speed");
    svg.Polyline(shareLine, "share");
    if (shareLine.size() == 1) {
        svg.Raw(Printf("<circle class=\"share-dot\" cx=\"%.1f\" cy=\"%.1f\" r=\"2.5\"/>", shareLine[0].first,
                    shareLine[0].second));
    }
    for (const TransferRec& t : s.transfers) {
        if (IsSuccess(t.outcome)) {
            const char* cls = t.outcome == Outcome::Retried ? "retried" : "ok";
            svg.Point(s.X(t.llEnd), SpeedY(speed, t.fSpeed), cls, TransferTip(t));
        } else {
            svg.Cross(s.X(t.llEnd), (kStripTop + kStripBottom) / 2, TransferTip(t));
        }
    }
}

std::size_t ColumnCount(const Segment& s) {
    return static_cast<std::size_t>(std::max(1.0, std::floor((s.x1 - s.x0) / kColumnWidth)));
}

std::size_t ColumnOf(const Segment& s, const TransferRec& t) {
    const std::size_t count = s.cols.size();
    const double at = (s.X(t.llEnd) - s.x0) / (s.x1 - s.x0) * static_cast<double>(count);
    return std::min(count - 1, static_cast<std::size_t>(std::max(0.0, at)));
}

void CountInColumn(Segment& s, Column& c, const TransferRec& t) {
    ++s.done;
    if (IsSuccess(t.outcome)) {
        ++s.succ;
        c.nRetried += t.outcome == Outcome::Retried ? 1 : 0;
    } else {
        ++c.nFail;
    }
    c.fShareAtEnd = 100.0 * static_cast<double>(s.succ) / static_cast<double>(s.done);
}

// The second reading of the log: each transfer to its run's stretch, into a column when the
// chart is crowded (the runs are counted as the layout counted them); then, when a closed
// column got a transfer, a third reading for the speeds of such columns alone.
class ChartMarks : public LogEvents {
public:
    ChartMarks(std::vector<Segment>& segs, bool dense) : m_segs(segs), m_dense(dense) {
        std::size_t columns = 0;
        for (const Segment& s : m_segs) {
            columns += dense ? ColumnCount(s) : 0;
        }
        const Column empty(ColumnSpeedLimit(columns));
        for (Segment& s : m_segs) {
            if (dense) s.cols.assign(ColumnCount(s), empty);
        }
    }

    // Prepares the third reading; false when none is needed.
    bool StartAgain() {
        m_bAgain = true;
        m_run = -1;
        bool any = false;
        for (Segment& s : m_segs) {
            for (Column& c : s.cols) {
                if (c.bReopen) c.speeds.Reopen();
                any = any || c.bReopen;
            }
        }
        return any;
    }

    void OnRunStart(long, bool, long long) override {
        if (m_run >= 0 && static_cast<std::size_t>(m_run) < m_segs.size() && !m_bAgain) {
            Segment& s = m_segs[static_cast<std::size_t>(m_run)];
            CloseBefore(s, s.cols.size());  // no later line lands in a run that has ended
        }
        ++m_run;
    }

    void OnTransfer(const TransferRec& rec) override {
        m_run = std::max(m_run, 0L);
        if (static_cast<std::size_t>(m_run) >= m_segs.size()) {
            return;  // not in the layout: the log grew between the readings
        }
        Segment& s = m_segs[static_cast<std::size_t>(m_run)];
        if (!m_dense) {
            s.transfers.push_back(rec);
            return;
        }
        const std::size_t i = ColumnOf(s, rec);
        if (!m_bAgain) {
            CountInColumn(s, s.cols[i], rec);
            CloseBefore(s, i);
        }
        if (IsSuccess(rec.outcome)) {
            AddSpeed(s.cols[i], rec.fSpeed);
        }
    }

    void OnMalformed(long, const std::string&) override { m_run = std::max(m_run, 0L); }

private:
    void AddSpeed(Column& c, double bps) {
        if (m_bAgain && !c.bReopen) {
            return;  // the third reading fills the reopened columns alone
        }
        if (c.speeds.IsClosed()) {
            c.bReopen = true;
            return;
        }
        m_nKept += c.speeds.IsOpen() ? 1 : 0;
        c.speeds.Add(bps);
        if (m_nKept > kKeptSpeeds) CountAll();
    }

    // The columns of the run before column i are complete while the log is in time order.
    void CloseBefore(Segment& s, std::size_t i) {
        for (; s.firstOpen < i; ++s.firstOpen) {
            m_nKept -= s.cols[s.firstOpen].speeds.Kept();
            s.cols[s.firstOpen].speeds.Close();
        }
    }

    void CountAll() {
        for (Segment& s : m_segs) {
            for (Column& c : s.cols) c.speeds.ToCounts();
        }
        m_nKept = 0;
    }

    std::vector<Segment>& m_segs;
    bool m_dense;
    bool m_bAgain = false;
    long m_run = -1;
    std::size_t m_nKept = 0;     // speeds held one by one
};

// Height of a bar in the strip for a share of a column's transfers; at least 2 pixels.
double StripBarHeight(double share) { return std::max(2.0, (kStripBottom - kStripTop - 2) * share); }

long long TimeAt(const Segment& s, double x) {
    return s.t0 + static_cast<long long>((x - s.x0) / (s.x1 - s.x0) * static_cast<double>(s.t1 - s.t0));
}

std::string ColumnTip(const Segment& s, double left, double right, const Column& c) {
    const long total = static_cast<long>(c.speeds.Size()) + c.nFail;
    std::string tip = FormatDateTime(TimeAt(s, left), false).substr(0, 16) + " .. " +
                      FormatDateTime(TimeAt(s, right), false).substr(0, 16) +
                      Printf(": %ld transfers, %zu succeeded (%ld after errors), %ld failed", total, c.speeds.Size(),
                             c.nRetried, c.nFail);
    if (c.speeds.Size() > 0) {
        tip += ", median " + FormatSpeed(c.speeds.Median()) + " B/s (" + FormatSpeed(c.speeds.Min()) + " .. " +
               FormatSpeed(c.speeds.Max()) + ")";
    }
    return tip;
}

// A crowded run: one column every kColumnWidth pixels with the median and range of the
// throughput, a bar up from the strip's floor for the share of failed transfers and one
// down from its top for the share of transfers that succeeded after errors (the two
// shares add up to at most the whole, so the bars never meet).
void DrawRunColumns(Svg& svg, const Segment& s, const Scale& speed) {
    const std::vector<Column>& cols = s.cols;
    const std::size_t count = cols.size();
    const double width = (s.x1 - s.x0) / static_cast<double>(count);
    std::vector<std::pair<double, double>> medianLine, shareLine;
    for (std::size_t i = 0; i < count; ++i) {
        const double cx = s.x0 + width * (static_cast<double>(i) + 0.5);
        if (cols[i].fShareAtEnd >= 0) shareLine.emplace_back(cx, ShareY(cols[i].fShareAtEnd));
        if (cols[i].speeds.Size() > 0) medianLine.emplace_back(cx, SpeedY(speed, cols[i].speeds.Median()));
    }
    svg.Polyline(medianLine, "speed");
    svg.Polyline(shareLine, "share");
    for (std::size_t i = 0; i < count; ++i) {
        const Column& c = cols[i];
        const double left = s.x0 + width * static_cast<double>(i);
        const double cx = left + width / 2;
        const std::string tip = ColumnTip(s, left, left + width, c);
        if (c.speeds.Size() > 0) {
            svg.Line(cx, SpeedY(speed, c.speeds.Min()), cx, SpeedY(speed, c.speeds.Max()), "col-range");
            svg.Raw(Printf("<circle class=\"col-median\" cx=\"%.1f\" cy=\"%.1f\" r=\"1.8\" data-succ=\"%zu\"><title>",
                        cx, SpeedY(speed, c.speeds.Median()), c.speeds.Size()) +
                    XmlEscape(tip) + "</title></circle>");
        }
        const double total = static_cast<double>(c.nFail + static_cast<long>(c.speeds.Size()));
        if (c.nFail > 0) {
            const double h = StripBarHeight(static_cast<double>(c.nFail) / total);
            svg.Raw(Printf("<rect class=\"col-fail\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
                        "data-fail=\"%ld\"><title>",
                        left + 0.3, kStripBottom - 1 - h, std::max(0.6, width - 0.6), h, c.nFail) +
                    XmlEscape(tip) + "</title></rect>");
        }
        if (c.nRetried > 0) {
            const double h = StripBarHeight(static_cast<double>(c.nRetried) / total);
            svg.Raw(Printf("<rect class=\"col-retried\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
                        "data-retried=\"%ld\"><title>",
                        left + 0.3, kStripTop + 1, std::max(0.6, width - 0.6), h, c.nRetried) +
                    XmlEscape(tip) + "</title></rect>");
        }
    }
}

void DrawSegments(Svg& svg, const std::vector<Segment>& segs, const Scale& speed, bool dense) {
    svg.Rect(kLeft, kTop, kRight - kLeft, kBottom - kTop, "plot");
    svg.Rect(kLeft, kStripTop, kRight - kLeft, kStripBottom - kStripTop, "strip");
    for (std::size_t i = 1; i < segs.size(); ++i) {
        const double gx = segs[i - 1].x1;
        svg.Rect(gx, kTop + 0.5, segs[i].x0 - gx, kStripBottom - kTop - 1, "gap");
    }
    DrawYAxes(svg, speed);
    double labelRight = -1e9;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        const Segment& s = segs[i];
        if (s.bHasTime) {
            DrawTimeTicks(svg, s, labelRight);
        }
        if (segs.size() > 1) {
            svg.Line(s.x0, kTop, s.x0, kStripBottom, "boundary");
            svg.Text(s.x0 + 2, kTop - 5, "start", "run-label", RunLabel(i + 1, s, s.x1 - s.x0));
        }
        if (s.run->nTransfers == 0 && s.x1 - s.x0 > 12 * kCharWidth) {
            svg.Text((s.x0 + s.x1) / 2, (kTop + kBottom) / 2, "middle", "note", "no transfers");
        }
    }
    for (const Segment& s : segs) {
        if (dense) {
            DrawRunColumns(svg, s, speed);
        } else {
            DrawRunData(svg, s, speed);
        }
    }
}

// The marks the legend explains: those of a chart that shows each transfer, those of a
// crowded chart that shows columns, and the lines both have.
enum class LegendMark {
    TransferSpeed,   // a successful transfer's point on the throughput line
    RetriedTransfer, // the point of one that succeeded after errors
    FailedTransfer,  // the cross in the strip
    ColumnSpeed,     // a column's throughput range with its median
    ColumnRetriedShare, // the bars of transfers that succeeded after errors, from the strip's top
    ColumnFailShare, // the bars of failed transfers in the strip
    SuccessShare,    // the running success share
    RunStart,        // the dashed line where a run begins
};

void DrawLegendMark(Svg& svg, LegendMark mark, double x, double y) {
    switch (mark) {
        case LegendMark::TransferSpeed:
            svg.Line(x, y, x + 20, y, "speed");
            svg.Raw(Printf("<circle class=\"legend-ok\" cx=\"%.1f\" cy=\"%.1f\" r=\"3\"/>", x + 10, y));
            break;
        case LegendMark::RetriedTransfer:
            svg.Raw(Printf("<circle class=\"legend-retried\" cx=\"%.1f\" cy=\"%.1f\" r=\"3\"/>", x + 10, y));
            break;
        case LegendMark::FailedTransfer:
            svg.Raw(Printf("<path class=\"legend-fail\" d=\"M%.1f %.1fL%.1f %.1fM%.1f %.1fL%.1f %.1f\"/>", x + 6, y - 4,
                           x + 14, y + 4, x + 6, y + 4, x + 14, y - 4));
            break;
        case LegendMark::ColumnSpeed:
            svg.Line(x, y, x + 20, y, "speed");
            svg.Line(x + 10, y - 6, x + 10, y + 6, "col-range");
            svg.Raw(Printf("<circle class=\"legend-ok\" cx=\"%.1f\" cy=\"%.1f\" r=\"2\"/>", x + 10, y));
            break;
        case LegendMark::ColumnFailShare:
            svg.Raw(Printf("<rect class=\"legend-fail\" x=\"%.1f\" y=\"%.1f\" width=\"4\" height=\"9\"/>"
                           "<rect class=\"legend-fail\" x=\"%.1f\" y=\"%.1f\" width=\"4\" height=\"4\"/>",
                           x + 5, y - 4.5, x + 11, y + 0.5));
            break;
        case LegendMark::ColumnRetriedShare:
            svg.Raw(Printf("<rect class=\"legend-retried\" x=\"%.1f\" y=\"%.1f\" width=\"4\" height=\"9\"/>"
                           "<rect class=\"legend-retried\" x=\"%.1f\" y=\"%.1f\" width=\"4\" height=\"4\"/>",
                           x + 5, y - 4.5, x + 11, y - 4.5));
            break;
        case LegendMark::SuccessShare:
            svg.Line(x, y, x + 20, y, "share");
            break;
        case LegendMark::RunStart:
            svg.Line(x, y, x + 20, y, "boundary");
            break;
    }
}

void DrawLegend(Svg& svg, bool dense, bool severalRuns) {
    struct Item {
        const char* text;
        LegendMark mark;
    };
    const Item sparse[] = {{"Throughput of a successful transfer", LegendMark::TransferSpeed},
                           {"Succeeded after errors", LegendMark::RetriedTransfer},
                           {"Failed transfer", LegendMark::FailedTransfer},
                           {"Success share so far", LegendMark::SuccessShare},
                           {"Start of a run", LegendMark::RunStart}};
    const Item crowded[] = {{"Throughput per column: median and range", LegendMark::ColumnSpeed},
                            {"Retried share per column", LegendMark::ColumnRetriedShare},
                            {"Failed share per column", LegendMark::ColumnFailShare},
                            {"Success share so far", LegendMark::SuccessShare},
                            {"Start of a run", LegendMark::RunStart}};
    const Item* items = dense ? crowded : sparse;
    const int count = severalRuns ? 5 : 4;
    double total = 0;
    for (int i = 0; i < count; ++i) {
        total += 26 + static_cast<double>(std::string(items[i].text).size()) * kCharWidth + 18;
    }
    double x = (kWidth - total) / 2;
    const double y = 68;
    for (int i = 0; i < count; ++i) {
        DrawLegendMark(svg, items[i].mark, x, y);
        svg.Text(x + 26, y + 4, "start", "legend", items[i].text);
        x += 26 + static_cast<double>(std::string(items[i].text).size()) * kCharWidth + 18;
    }
}

// More transfers than the chart can show one by one in some run.
bool Crowded(const std::vector<Segment>& segs) {
    for (const Segment& s : segs) {
        if (static_cast<double>(s.run->nTransfers) > (s.x1 - s.x0) * kMaxMarksPerPixel) {
            return true;
        }
    }
    return false;
}

std::string Subtitle(const Tally& tally, std::size_t runs, const std::string& source) {
    const long transfers = tally.nTransfers;
    std::string name = source.size() > 48 ? "…" + source.substr(source.size() - 47) : source;
    std::string text = name + Printf("  ·  %zu run%s  ·  %ld transfer%s", runs, runs == 1 ? "" : "s", transfers,
                                  transfers == 1 ? "" : "s");
    if (transfers > 0) {
        text += Printf("  ·  %ld succeeded (", tally.Successes()) + FormatPercent(tally.SuccessPct()) + ")";
        if (tally.nRetried > 0) {
            text += Printf("  ·  %ld after errors", tally.nRetried);
        }
        text += Printf("  ·  %ld failed", tally.nFailed);
    }
    if (tally.speeds.Count() > 0) {
        text += "  ·  median " + FormatSpeed(tally.speeds.Median()) + " B/s";
    }
    return text;
}

}  // namespace

std::string XmlEscape(const std::string& text) {
    std::string out;
    for (char ch : text) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t') {
                    out += '?';  // not allowed in XML 1.0
                } else {
                    out += ch;
                }
        }
    }
    return out;
}

void ChartLayout::OnRunStart(long lineNo, bool hasTime, long long ms) {
    m_runs.emplace_back();
    m_runs.back().Start(lineNo, hasTime, ms);
}

void ChartLayout::OnTransfer(const TransferRec& rec) {
    Current().Add(rec);
    m_all.Add(rec);
    if (IsSuccess(rec.outcome)) {
        m_maxSpeed = std::max(m_maxSpeed, rec.fSpeed);
    }
}

void ChartLayout::OnMalformed(long, const std::string&) { Current(); }

RunSpan& ChartLayout::Current() {
    if (m_runs.empty()) {
        m_runs.emplace_back();  // the lines before the first start line
    }
    return m_runs.back();
}

void ReplayLog(const ResultLog& log, LogEvents& sink) {
    for (std::size_t i = 0; i < log.runs.size(); ++i) {
        const RunRec& run = log.runs[i];
        if (i > 0 || run.startLineNo != 0) {
            sink.OnRunStart(run.startLineNo, run.bHasStartTime, run.llStartTime);
        }
        for (const MalformedRec& m : run.malformed) {
            sink.OnMalformed(m.lineNo, m.why);
        }
        for (const TransferRec& t : run.transfers) {
            sink.OnTransfer(t);
        }
    }
}

void RenderSvg(std::ostream& out, const ResultLog& log, const std::string& source) {
    ChartLayout layout;
    ReplayLog(log, layout);
    RenderSvg(out, layout, [&log](LogEvents& sink) { ReplayLog(log, sink); }, source);
}

void RenderSvg(std::ostream& out, const ChartLayout& layout, const LogReplay& replay, const std::string& source) {
    std::vector<Segment> segs = LayoutSegments(layout.Runs());
    const bool dense = Crowded(segs);
    ChartMarks marks(segs, dense);
    replay(marks);
    if (marks.StartAgain()) {
        replay(marks);
    }
    Svg svg(out);
    svg.Raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    svg.Raw(Printf("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\">",
                kWidth, kHeight, kWidth, kHeight));
    svg.Raw(kStyle);
    svg.Rect(0, 0, kWidth, kHeight, "background");
    svg.Text(kWidth / 2, 28, "middle", "title", "VedaZazur link test: throughput and success over time");
    svg.Text(kWidth / 2, 48, "middle", "subtitle", Subtitle(layout.All(), layout.Runs().size(), source));
    const Scale speed = NiceScale(layout.MaxSpeed());
    DrawLegend(svg, dense, segs.size() > 1);
    if (segs.empty()) {
        svg.Rect(kLeft, kTop, kRight - kLeft, kBottom - kTop, "plot");
        svg.Rect(kLeft, kStripTop, kRight - kLeft, kStripBottom - kStripTop, "strip");
        DrawYAxes(svg, speed);
        svg.Text((kLeft + kRight) / 2, (kTop + kBottom) / 2, "middle", "note", "no transfers in the log");
    } else {
        DrawSegments(svg, segs, speed, dense);
    }
    svg.Text((kLeft + kRight) / 2, kXTitleY, "middle", "axis-title",
             segs.size() > 1 ? "Time of the transfer's end (device clock); the time between runs is left out"
                             : "Time of the transfer's end (device clock)");
    svg.Raw("</svg>");
}

}  // namespace vzreport
