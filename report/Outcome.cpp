// Outcomes of finished transfers.
#include "Outcome.h"

namespace vzreport {

namespace {

enum class Told { Success, Failure, Nothing };

// What the change of the counters says. A line ends exactly one transfer, so Succ(n) up by
// one alone is a success and Fail(n) up by one or two alone a failure, also when lines were
// lost in between (a lost line moved the counters too, and only a failure moves Fail(n) by
// two). Anything else (counters going back, both moving, a jump) says nothing.
Told ChangeTells(const Counters& after, const Counters& before) {
    if (after.nIndex <= before.nIndex) {
        return Told::Nothing;
    }
    const long long dSucc = after.nSucc - before.nSucc;
    const long long dFail = after.nFail - before.nFail;
    if (dSucc == 1 && dFail == 0) {
        return Told::Success;
    }
    if (dSucc == 0 && (dFail == 1 || dFail == 2)) {
        return Told::Failure;
    }
    return Told::Nothing;
}

}  // namespace

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Succeeded: return "succeeded";
        case Outcome::Retried: return "retried";
        case Outcome::Failed: return "failed";
    }
    return "failed";
}

Judgement JudgeTransfer(bool bStateSucc, const Counters& after, const Counters* before, bool adjacent) {
    Judgement j;
    j.outcome = bStateSucc ? Outcome::Succeeded : Outcome::Failed;
    if (bStateSucc) {
        j.llErrors = 0;
    }
    if (before == nullptr) {
        return j;
    }
    const Told told = ChangeTells(after, *before);
    if (told == Told::Nothing || (bStateSucc && told == Told::Failure)) {
        return j;  // a failure always counts an error, so "Succ" with it is no transfer of one run
    }
    j.bByState = false;
    if (!bStateSucc) {
        j.outcome = told == Told::Success ? Outcome::Retried : Outcome::Failed;
        const long long rise = after.llFrameErr - before->llFrameErr;
        j.llErrors = adjacent && rise > 0 ? rise : -1;
    }
    return j;
}

}  // namespace vzreport
