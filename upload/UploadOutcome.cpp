/*
 * Maps each outcome to its word by position in kNames, so the enum and the table must keep the
 * same order; the static_assert only checks that their counts agree.
 */
#include "upload/UploadOutcome.h"

namespace {
const char* const kNames[] = {"waiting", "running",  "begun",      "passed",
                              "failed",  "canceled", "interrupted"};
constexpr int kCount = int(sizeof kNames / sizeof kNames[0]);
static_assert(kCount == int(UploadOutcome::Interrupted) + 1, "a name for every outcome");
} // namespace

namespace Outcomes {

QString name(UploadOutcome outcome)
{
    return QLatin1String(kNames[int(outcome)]);
}

bool fromName(const QString& name, UploadOutcome* outcome)
{
    for (int i = 0; i < kCount; ++i) {
        if (name == QLatin1String(kNames[i])) {
            *outcome = UploadOutcome(i);
            return true;
        }
    }
    return false;
}

bool isFailure(UploadOutcome outcome)
{
    return outcome == UploadOutcome::Failed || outcome == UploadOutcome::Interrupted;
}

} // namespace Outcomes
