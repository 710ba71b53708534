/*
 * Turns a finished `UploadSession` and the `Chosen` selection into the user's report and picks the
 * exit status. Output comes as text lines, one JSON object, or JSON lines. For JSON lines,
 * `reportChoice` prints warnings and skipped targets once the choice is made, the run prints each
 * target's own events, and `report` adds only the canceled targets and a summary. For text and a
 * single JSON object, `report` writes everything at the end. Hints come from `UploadNotes` through
 * `hintFor`, and `filesNotTaken` finds the files of a multi-file call that no target used.
 */
#include "cli/UploadReport.h"

#include "cli/Command.h"
#include "cli/UploadNotes.h"
#include "cli/UploadView.h"
#include "firmware/HexManager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace UploadCli {

namespace {
// Shared by the JSON-lines and the single-object output, so a skipped target reads the same in
// both.
QJsonObject skippedJson(const Skipped& s)
{
    return {{QStringLiteral("target"), s.who},
            {QStringLiteral("result"), QStringLiteral("skipped")},
            {QStringLiteral("reason"), s.reason}};
}

// Session targets come first in index order, then skipped targets, then up-to-date ones marked
// "uptodate".
QJsonArray resultsAsJson(const UploadSession& session, const Chosen& chosen)
{
    QJsonArray results;
    for (int i = 0; i < session.targetCount(); ++i)
        results.append(UploadView::resultJson(session.fixture(i), session.result(i)));
    for (const Skipped& s : std::as_const(chosen.skipped))
        results.append(skippedJson(s));
    for (const Skipped& s : std::as_const(chosen.upToDate))
        results.append(QJsonObject{{QStringLiteral("target"), s.who},
                                   {QStringLiteral("result"), QStringLiteral("uptodate")},
                                   {QStringLiteral("reason"), s.reason}});
    return results;
}

// The counts of the end, as JSON.
QJsonObject countsJson(const Chosen& chosen, const UploadSession::Summary& counts)
{
    QJsonObject json{{QStringLiteral("passed"), counts.passed},
                     {QStringLiteral("failed"), counts.failed},
                     {QStringLiteral("canceled"), counts.canceled},
                     {QStringLiteral("skipped"), chosen.skipped.size()}};
    // Present only in a watch, so a search's summary lacks the key instead of showing 0.
    if (chosen.watch)
        json.insert(QStringLiteral("uptodate"), chosen.upToDate.size());
    // An `expected` of 0 leaves out both keys.
    if (chosen.expected > 0) {
        // Stored as a double, which holds any quint32 value exactly.
        json.insert(QStringLiteral("expected"), double(chosen.expected));
        json.insert(QStringLiteral("answered"), chosen.answered);
    }
    if (!chosen.filesNotTaken.isEmpty())
        json.insert(QStringLiteral("filesNotTaken"),
                    QJsonArray::fromStringList(chosen.filesNotTaken));
    return json;
}
} // namespace

// As JSON lines, what is known once the targets are chosen: warnings and the targets left out.
void reportChoice(const Chosen& chosen)
{
    // Each warning becomes a "warning" event with a "text" field, and each skipped target a
    // "result" event.
    for (const QString& w : std::as_const(chosen.warnings))
        UploadView::printEvent(out(), QStringLiteral("warning"), {{QStringLiteral("text"), w}});
    for (const Skipped& s : std::as_const(chosen.skipped))
        UploadView::printEvent(out(), QStringLiteral("result"), skippedJson(s));
}

namespace {
// As JSON lines, the end: the targets that never started, and the counts.
void reportEnd(const UploadSession& session, const Chosen& chosen,
               const UploadSession::Summary& counts)
{
    for (int i = 0; i < session.targetCount(); ++i) {
        // The others' results were events of the run.
        if (session.result(i).outcome == UploadSession::Outcome::Canceled)
            UploadView::printEvent(out(), QStringLiteral("result"),
                                   UploadView::resultJson(session.fixture(i), session.result(i)));
    }
    UploadView::printEvent(out(), QStringLiteral("summary"), countsJson(chosen, counts));
}
} // namespace

// How the user may go on with target `i`, or empty.
QString hintFor(const UploadSession& session, int i, bool watch)
{
    // The path is that target's own firmware, so with several files each hint names the file the
    // target was given.
    return UploadNotes::hint(session.fixture(i), session.result(i), session.firmware(i)->filePath(),
                             watch);
}

namespace {
// A target that passed on its first attempt gets no line of its own and shows up only in the
// counts. Canceled targets print their reason, failed ones "FAILED:" and their reason, and
// second-attempt passes the first attempt's cause.
void reportAsText(const UploadSession& session, const Chosen& chosen,
                  const UploadSession::Summary& counts)
{
    for (const QString& w : std::as_const(chosen.warnings))
        out() << "Warning: " << w << "\n";
    for (const Skipped& s : std::as_const(chosen.skipped))
        out() << s.who << ": skipped, " << s.reason << "\n";
    for (int i = 0; i < session.targetCount(); ++i) {
        const UploadSession::Result& r = session.result(i);
        const FixtureInfo& f = session.fixture(i);
        if (r.outcome == UploadSession::Outcome::Canceled)
            out() << who(f) << ": " << r.reason << "\n";
        else if (Outcomes::isFailure(r.outcome))
            out() << who(f) << ": FAILED: " << r.reason << "\n";
        else if (r.attempts > 1)
            out() << who(f) << ": passed on the second attempt (the first: " << r.firstAttemptReason
                  << ")\n";
        // A watch has shown its hints as its devices ended.
        const QString hint = chosen.watch ? QString() : hintFor(session, i, false);
        // Outside a watch, a target's hint follows right after its line.
        if (!hint.isEmpty())
            UploadView::printHint(out(), UploadView::Display::Lines, f, hint);
    }
    // Printed only when nothing was found at all: no targets, no skipped ones and none up to date.
    if (session.targetCount() == 0 && chosen.skipped.isEmpty() && chosen.upToDate.isEmpty())
        out() << "No compatible device found.\n";
    for (const QString& path : chosen.filesNotTaken)
        out() << UploadNotes::fileNotTaken(path) << "\n";
    // Canceled and skipped counts appear only when they are nonzero. The up-to-date count appears
    // in every watch, even at 0.
    out() << "Passed: " << counts.passed << ", Failed: " << counts.failed;
    if (counts.canceled > 0)
        out() << ", Canceled: " << counts.canceled;
    if (chosen.watch)
        out() << ", Up to date: " << chosen.upToDate.size();
    if (!chosen.skipped.isEmpty())
        out() << ", Skipped: " << chosen.skipped.size();
    out() << "\n";
}
} // namespace

// Of several files, those for which the session holds no target.
QStringList filesNotTaken(const UploadSession& session, const FirmwareSet& files)
{
    QStringList paths;
    // With a single file, every target uses it, so there is nothing to list.
    if (files.size() < 2)
        return paths;
    for (const std::unique_ptr<HexManager>& file : files.files()) {
        bool taken = false;
        // Files are matched to targets by pointer, so the session's firmware pointers must come
        // from this same `FirmwareSet`. The cost is files times targets.
        for (int i = 0; i < session.targetCount() && !taken; ++i)
            taken = session.firmware(i) == file.get();
        if (!taken)
            paths << file->filePath();
    }
    return paths;
}

// The report step; returns the exit status.
int report(const UploadSession& session, const Chosen& chosen, Output output)
{
    // Counted as the window counts them; a target canceled before it started is counted apart,
    // and like a failed one it did not get the firmware.
    const UploadSession::Summary counts = session.summary();
    // Canceled targets count against this like failed ones, per the note above.
    const bool allGotIt = counts.failed == 0 && counts.canceled == 0;
    if (output == Output::JsonLines) {
        reportEnd(session, chosen, counts);
    } else if (output == Output::Json) {
        QJsonObject all = countsJson(chosen, counts);
        all.insert(QStringLiteral("results"), resultsAsJson(session, chosen));
        // Passing `chosen.watch` lets a watch's failed targets get their retry hint in this output
        // too, each prefixed with the device address.
        QStringList warnings = chosen.warnings;
        for (int i = 0; i < session.targetCount(); ++i) {
            const QString hint = hintFor(session, i, chosen.watch);
            if (!hint.isEmpty())
                warnings << QHostAddress(session.fixture(i).ipAddress).toString() +
                                QStringLiteral(": ") + hint;
        }
        all.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(warnings));
        // Compact, so the whole report is one line.
        out() << QJsonDocument(all).toJson(QJsonDocument::Compact) << "\n";
    } else {
        reportAsText(session, chosen, counts);
    }
    out().flush();
    // A watch succeeds when nothing failed or was canceled, even if no device needed an upload.
    if (chosen.watch)
        return allGotIt ? ExitOk : ExitInvalid;
    // Fewer devices than expected: one is missing from the line, even when the others passed.
    const bool allExpected = quint32(chosen.answered) >= chosen.expected;
    // A search also needs at least one pass and no skipped target.
    return counts.passed > 0 && allGotIt && chosen.skipped.isEmpty() && allExpected ? ExitOk
                                                                                    : ExitInvalid;
}

} // namespace UploadCli
