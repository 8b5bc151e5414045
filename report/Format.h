// Text of the report's figures: printf into a string, and the one formatter of numbers
// with decimals, with the decimals each quantity is shown with everywhere (table, CSV,
// JSON, chart).
#ifndef REPORT_FORMAT_H
#define REPORT_FORMAT_H

#include <string>

namespace vzreport {

// printf into a string as long as the text needs.
std::string Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// `value` with `decimals` digits after the point ("%.*f").
std::string FormatNumber(double value, int decimals);

// Throughput, B/s, with three decimals, as the root prints Speed: "37.975".
std::string FormatSpeed(double bps);

// A share in percent with two decimals, as the root prints the shares: "66.67".
std::string FormatShare(double pct);

// The same with its sign, as the table and the chart show it: "66.67 %".
std::string FormatPercent(double pct);

// A duration of milliseconds in seconds, to the millisecond: "179.600".
std::string FormatSeconds(long long ms);

}  // namespace vzreport

#endif
