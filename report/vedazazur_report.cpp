// vedazazur_report: summary of the link test result log, per run.
#include <iostream>

#include "ReportCli.h"

// On a bad argument it prints the error and usage and exits 2; on help it prints usage; otherwise
// RunReport reads standard input and returns the exit status.
int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    vzreport::ReportOptions opt;
    const std::string error = vzreport::ParseReportArgs(argc - 1, argv + 1, opt);
    if (!error.empty()) {
        std::cerr << "vedazazur_report: " << error << "\n" << vzreport::kUsage;
        return 2;
    }
    if (opt.bHelp) {
        std::cout << vzreport::kUsage;
        return 0;
    }
    return vzreport::RunReport(opt, std::cin, std::cout, std::cerr);
}
