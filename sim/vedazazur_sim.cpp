// vedazazur_sim: transparent LoRa UART radio modules simulated behind
// pseudo-terminals, for running the root tester and the node responder
// without the hardware.
#include <iostream>
#include <string>

#include "SimOptions.h"
#include "SimRunner.h"
#include "SimTiming.h"

int main(int argc, char** argv) {
    SimOptions opt;
    std::string err;
    const int parsed = parseSimOptions(argc, argv, opt, err);
    if (parsed == OPT_HELP) {
        std::cout << simUsage();
        return 0;
    }
    if (parsed != OPT_RUN) {
        std::cerr << "vedazazur_sim: " << err << " (try --help)\n";
        return 2;
    }
    if (opt.timing) {
        std::cout << formatTiming(opt, computeTiming(opt));
        return 0;
    }
    return runSimulator(opt, std::cout, std::cerr);
}
