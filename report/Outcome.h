// The outcome of a finished transfer, told from the root's running counters.
//
// Every transfer line ends one transfer and moves the counters it carries: an end reply
// raises Succ(n) by one; a failure raises Fail(n) by one, or by two when a missing reply
// comes in the tick in which the transfer's errors reach the limit. The state says only
// whether the transfer met any error: "Succ" is a transfer without a single error (so it
// succeeded: every failure counts at least one error), "Error" one that failed or that
// succeeded after retries. Only the change of the counters against the line before, in the
// same run, tells those two apart.
#ifndef REPORT_OUTCOME_H
#define REPORT_OUTCOME_H

namespace vzreport {

enum class Outcome {
    Succeeded,  // ended by an end reply without any error
    Retried,    // ended by an end reply after errors
    Failed,     // no reply, or too many errors
};

// "succeeded", "retried", "failed".
const char* OutcomeName(Outcome outcome);

inline bool IsSuccess(Outcome outcome) { return outcome != Outcome::Failed; }

// The running counters of a transfer line, as they stand after its transfer. Those before
// the first transfer of a run are all zero (the root clears them at start-up).
struct Counters {
    unsigned long nIndex = 0;
    long long nSucc = 0;
    long long nFail = 0;
    long long llFrameErr = 0;
};

struct Judgement {
    Outcome outcome = Outcome::Failed;
    bool bByState = true;       // the counters did not tell: the outcome comes from the state
    long long llErrors = -1;    // errors within the transfer; -1 when not known
};

// Judges a transfer line from its state and counters. `before` holds the counters of the
// line before in the same run (zeros after a start line), or is null when they are not
// known (the first lines of a log whose beginning was cut off). `adjacent` says that no
// line stood between the two that could not be read: only then is the rise of the frame
// errors this transfer's own count.
Judgement JudgeTransfer(bool bStateSucc, const Counters& after, const Counters* before, bool adjacent);

}  // namespace vzreport

#endif
