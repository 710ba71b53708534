#pragma once

#include <QString>

// What became of one target of an upload: one vocabulary for the session that runs it, the
// faces that show it and the history that keeps it. A target that begins erasing is recorded
// as begun; a begun record that no result follows is read back as interrupted.
enum class UploadOutcome
{
    Waiting,
    Running,
    Begun,
    Passed,
    Failed,
    Canceled, // never started: the run was canceled first
    Interrupted
};

namespace Outcomes {

// The word the history and the JSON outputs use: "passed", "failed", ...
QString name(UploadOutcome outcome);
// The outcome a word names; false for a word that names none.
bool fromName(const QString& name, UploadOutcome* outcome);
// The one rule of every face's count: a target failed when it was started and did not pass,
// or its upload was interrupted. One canceled before it started is counted apart: it was not
// touched. (Either way it did not get the firmware, and an exit status says so.)
bool isFailure(UploadOutcome outcome);

} // namespace Outcomes
