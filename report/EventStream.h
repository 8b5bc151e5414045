// The result log as a stream of JSON objects, one per line: "start" (a run begins),
// "transfer", "malformed" and "summary". Each carries "time", the device's time it stands
// for (null where there is none), and "host_time", the reporting host's clock when it was
// written, in seconds since the epoch.
#ifndef REPORT_EVENTSTREAM_H
#define REPORT_EVENTSTREAM_H

#include <functional>
#include <ostream>
#include <string>

#include "LiveView.h"

namespace vzreport {

class JsonEventStream : public LiveSink {
public:
    // `hostClock` gives seconds since the epoch; the system clock when empty.
    JsonEventStream(std::ostream& out, std::string source, std::function<double()> hostClock = {});
    void Summary(bool final) override;

protected:
    void ShowRunStart(long lineNo, bool hasTime, long long ms) override;
    void ShowTransfer(const TransferRec& rec, long long sinceSuccessMs) override;
    void ShowMalformed(long lineNo, const std::string& why) override;

private:
    void Event(const char* name, const std::string& time, const std::string& data);

    std::ostream& m_out;
    std::string m_source;
    std::function<double()> m_hostClock;
};

}  // namespace vzreport

#endif
