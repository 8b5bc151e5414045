// Reading a metrics file in the Prometheus text format, for the tests.
#ifndef TESTS_SUPPORT_METRICS_TEXT_H
#define TESTS_SUPPORT_METRICS_TEXT_H

#include <cmath>
#include <cstdlib>
#include <string>

#include "files.h"

namespace vzt {

// The value of the one sample written as `series` (the name and its labels as in the text,
// e.g. vedazazur_transfers_total{outcome="failed"}); NaN when there is none, or more than one.
inline double metric_value(const std::string& text, const std::string& series) {
    double value = std::nan("");
    int found = 0;
    for (const std::string& line : text_lines(text)) {
        if (line.size() > series.size() && line.compare(0, series.size(), series) == 0 && line[series.size()] == ' ') {
            value = std::strtod(line.c_str() + series.size() + 1, nullptr);
            ++found;
        }
    }
    return found == 1 ? value : std::nan("");
}

}  // namespace vzt

#endif
