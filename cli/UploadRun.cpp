/*
 * Runs one upload over a list of targets, holding at most `parallel` uploads at a time. `exec`
 * creates an `Uploader`, starts the first targets and spins a local event loop until no target is
 * running. The uploader's reports arrive on the slots keyed by context, which is the target's
 * index in `m_targets`. `finish` ends a target and starts the next one, keeping the slots full.
 * The display mode picks which output appears: a live table redrawn every 100 ms, a line per step,
 * JSON events, or nothing. `cancel` marks waiting targets canceled and re-emits `uploadCanceled`
 * every 100 ms until `exec` stops that timer.
 */
#include "UploadRun.h"

#include "CliCommon.h"
#include "HexManager.h"
#include "UploadTask.h"
#include "Uploader.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>

namespace {
// The steps as machine-readable output names them.
QString stepKey(const QString& status)
{
    using Step = UploadTask::Step;
    // Status text is matched against each step's `statusText`. Any other text, for example a cause
    // of failure, is returned unchanged.
    const struct
    {
        Step step;
        const char* key;
    } steps[] = {{Step::Connecting, "connecting"},
                 {Step::Erasing, "erasing"},
                 {Step::Programming, "programming"},
                 {Step::Verifying, "verifying"}};
    for (const auto& s : steps) {
        if (status == UploadTask::statusText(s.step))
            return QLatin1String(s.key);
    }
    return status;
}

QString address(const FixtureInfo& f)
{
    return QHostAddress(f.ipAddress).toString();
}
} // namespace

// Adds up the bytes of every record into `m_imageBytes`, which `line` uses for rate and ETA.
// Output goes to `out()` unless `setOutput` replaces it.
UploadRun::UploadRun(HexManager* firmware, const Transports& transports, int parallel,
                     Display display, QObject* parent)
    : QObject(parent), m_firmware(firmware), m_transports(transports), m_parallel(parallel),
      m_display(display), m_out(&out())
{
    // A scratch buffer the size of the largest record, so `getRecord` can write any record into
    // it.
    QByteArray record(HexManager::kMaxRecordBytes, '\0');
    for (int i = 0; i < firmware->recordCount(); ++i)
        m_imageBytes += firmware->getRecord(i, reinterpret_cast<quint8*>(record.data()));
    connect(&m_redraw, &QTimer::timeout, this, &UploadRun::draw);
    // A cancel reaches only a task that is connecting; one that was still pausing after its
    // ENTER_PROGRAM request is told again until it has begun erasing or ended.
    connect(&m_recancel, &QTimer::timeout, this, [this] { emit uploadCanceled(); });
}

UploadRun::~UploadRun()
{
    // After `exec` this pointer is null, and deleting null does nothing.
    delete m_uploader;
}

void UploadRun::addTarget(const FixtureInfo& fixture)
{
    Target t;
    t.fixture = fixture;
    m_targets.append(t);
}

void UploadRun::exec()
{
    // A fresh uploader for each `exec`, deleted before it returns.
    m_uploader = new Uploader(this, 0, m_transports);
    m_uploader->setCareful(m_careful);
    if (m_display == Display::Live)
        m_redraw.start(100);
    QEventLoop loop;
    // Kept so `finish` can quit the loop. It is reset afterwards so a late `finish` cannot touch a
    // loop that is gone.
    m_loop = &loop;
    // Fewer targets than `m_parallel` simply start fewer uploads. When none started, the loop is
    // never entered.
    for (int i = 0; i < m_parallel; ++i)
        startNext();
    if (m_running > 0)
        loop.exec();
    m_loop = nullptr;
    m_uploader->waitForDone();
    m_uploader->quit();
    delete m_uploader;
    m_uploader = nullptr;
    m_redraw.stop();
    m_recancel.stop();
    // One last drawing so the table ends with every final state.
    if (m_display == Display::Live)
        draw();
}

void UploadRun::startNext()
{
    // Stops once every target has started or the run was canceled.
    if (m_next >= m_targets.size() || m_canceled)
        return;
    Target& t = m_targets[m_next];
    // The context is the target's index, taken before `m_next` moves on.
    const int context = m_next++;
    t.result = Result::Running;
    t.step = QStringLiteral("Starting...");
    t.started.start();
    ++m_running;
    show(t, QStringLiteral("starting"));
    jsonEvent(t, QStringLiteral("started"));
    // `&t.fixture` points into `m_targets`, so no target may be added while the run is going,
    // since appending can move the elements.
    m_uploader->upload(context, m_firmware, &t.fixture);
}

void UploadRun::cancel()
{
    if (m_canceled)
        return;
    m_canceled = true;
    // Only targets that have not started become Canceled. Running ones keep going until the
    // uploader reports their end.
    for (Target& t : m_targets) {
        if (t.result == Result::Waiting) {
            t.result = Result::Canceled;
            t.reason = QStringLiteral("canceled before it started");
        }
    }
    emit uploadCanceled();
    m_recancel.start(100);
}

void UploadRun::onUploadStatusChanged(int context, QString text)
{
    Target& t = m_targets[context];
    t.step = text;
    // The programming start time is the base from which `line` measures the transfer rate.
    if (text == UploadTask::statusText(UploadTask::Step::Erasing))
        t.erasing = true;
    if (text == UploadTask::statusText(UploadTask::Step::Programming))
        t.programmingStartMs = t.started.elapsed();
    show(t, text);
    jsonEvent(t, QStringLiteral("step"), {{QStringLiteral("step"), stepKey(text)}});
    showProgress(t);
}

void UploadRun::onUploadProgressChanged(int context, float progress)
{
    Target& t = m_targets[context];
    t.progress = progress;
    showProgress(t);
}

void UploadRun::showProgress(Target& t)
{
    // Progress is shown only during programming and below 100%, since the final result reports
    // completion.
    if (t.step != UploadTask::statusText(UploadTask::Step::Programming) || t.progress >= 1.0f)
        return;
    // Plain output shows every quarter passed, JSON every tenth.
    const int interval = m_display == Display::JsonLines ? 10 : 25;
    const int percent = int(t.progress * 100);
    // For example, with `Lines` the interval is 25, so progress 0.6 gives 60 and 60 / 25 = 2.
    // After 1 was shown, "60%" is printed and 2 stored, while a later 0.7 (70 / 25 = 2) prints
    // nothing.
    if (percent / interval <= t.progressShown)
        return;
    t.progressShown = percent / interval;
    show(t, QStringLiteral("%1%").arg(percent));
    jsonEvent(t, QStringLiteral("progress"), {{QStringLiteral("percent"), percent}});
}

void UploadRun::show(const Target& t, const QString& text)
{
    // Only the line-per-step display writes here, flushing each line.
    if (m_display == Display::Lines)
        *m_out << address(t.fixture) << ": " << text << "\n" << Qt::flush;
}

void UploadRun::jsonEvent(const Target& t, const QString& event, QJsonObject fields)
{
    if (m_display != Display::JsonLines)
        return;
    // Added after the caller's fields, so these keys override any of the same name.
    fields.insert(QStringLiteral("address"), address(t.fixture));
    fields.insert(QStringLiteral("deviceId"), double(t.fixture.deviceId));
    printEvent(*m_out, event, fields);
}

void UploadRun::printEvent(QTextStream& stream, const QString& event, QJsonObject fields)
{
    // Overrides any "event" key that `fields` already holds.
    fields.insert(QStringLiteral("event"), event);
    stream << QJsonDocument(fields).toJson(QJsonDocument::Compact) << "\n" << Qt::flush;
}

QJsonObject UploadRun::resultJson(const Target& t)
{
    // Any other state, including Waiting and Running, reads "failed".
    const QString result = t.result == Result::Passed     ? QStringLiteral("passed")
                           : t.result == Result::Canceled ? QStringLiteral("canceled")
                                                          : QStringLiteral("failed");
    QJsonObject o{
        {QStringLiteral("address"), address(t.fixture)},
        {QStringLiteral("deviceId"), double(t.fixture.deviceId)},
        {QStringLiteral("name"), t.fixture.name()},
        {QStringLiteral("result"), result},
        {QStringLiteral("reason"), t.reason},
        {QStringLiteral("seconds"), double(t.elapsedMs) / 1000.0},
        {QStringLiteral("attempts"), t.attempts},
    };
    if (t.attempts > 1)
        o.insert(QStringLiteral("firstAttemptReason"), t.firstAttemptReason);
    return o;
}

void UploadRun::onUploadDone(int context)
{
    finish(context, Result::Passed);
}

// The error text is unused. The FAILED line shows whatever `onUploadFailureReason` stored before
// this call.
void UploadRun::onUploadFailed(int context, QString)
{
    finish(context, Result::Failed);
}

void UploadRun::onUploadFailureReason(int context, QString reason)
{
    m_targets[context].reason = reason;
}

void UploadRun::onUploadSecondAttempt(int context, QString cause)
{
    // Progress and the programming start are reset, so percentages start again from 0 and the rate
    // measures only the new attempt.
    Target& t = m_targets[context];
    t.attempts = 2;
    t.firstAttemptReason = cause;
    t.progress = 0.0f;
    t.progressShown = 0;
    t.programmingStartMs = -1;
    show(t, QStringLiteral("second attempt, every frame on a quiet line: ") + cause);
    jsonEvent(t, QStringLiteral("attempt"),
              {{QStringLiteral("attempt"), 2}, {QStringLiteral("reason"), cause}});
}

// `m_running` is lowered before `startNext`, so the zero check below sees any target that was just
// started. The loop quits only when none is left running.
void UploadRun::finish(int context, Result result)
{
    Target& t = m_targets[context];
    t.result = result;
    t.elapsedMs = t.started.elapsed();
    if (result == Result::Passed)
        t.progress = 1.0f;
    show(t, result != Result::Passed ? QStringLiteral("FAILED: ") + t.reason
            : t.attempts > 1         ? QStringLiteral("passed on the second attempt")
                                     : QStringLiteral("passed"));
    if (m_display == Display::JsonLines)
        printEvent(*m_out, QStringLiteral("result"), resultJson(t));
    --m_running;
    startNext();
    if (m_running == 0 && m_loop)
        m_loop->quit();
}

QString UploadRun::line(const Target& t) const
{
    // Negative widths pad to the left, into 15- and 20-character columns, and the name is cut to
    // 20 characters.
    const QString who = QStringLiteral("%1 %2")
                            .arg(QHostAddress(t.fixture.ipAddress).toString(), -15)
                            .arg(printable(t.fixture.name()).left(20), -20);
    switch (t.result) {
    case Result::Waiting:
        return who + QStringLiteral(" waiting");
    case Result::Canceled:
        return who + QStringLiteral(" canceled");
    case Result::Passed:
        return who + QStringLiteral(" passed (%1 s%2)")
                         .arg(double(t.elapsedMs) / 1000.0, 0, 'f', 2)
                         .arg(t.attempts > 1 ? QStringLiteral(", second attempt") : QString());
    case Result::Failed:
        return who + QStringLiteral(" FAILED: ") + t.reason;
    case Result::Running:
        break;
    }
    QString text = who + QLatin1Char(' ') + QStringLiteral("%1").arg(t.step, -14);
    if (t.programmingStartMs >= 0 &&
        t.step == UploadTask::statusText(UploadTask::Step::Programming)) {
        const double seconds = double(t.started.elapsed() - t.programmingStartMs) / 1000.0;
        const double sent = double(t.progress) * double(m_imageBytes);
        text += QStringLiteral(" %1%").arg(int(t.progress * 100), 3);
        // Rate and ETA wait for 0.2 s and some bytes sent, which avoids dividing by zero. For
        // example, 102400 bytes at progress 0.5 after 10 s gives 51200 bytes sent, a rate of 5.0
        // KiB/s and an ETA of 0:10.
        if (seconds > 0.2 && sent > 0) {
            const double rate = sent / seconds;
            // Adding 0.5 before truncating rounds to the nearest second.
            const int eta = int((double(m_imageBytes) - sent) / rate + 0.5);
            text += QStringLiteral("  %1 KiB/s  ETA %2:%3")
                        .arg(rate / 1024.0, 0, 'f', 1)
                        .arg(eta / 60)
                        .arg(eta % 60, 2, 10, QLatin1Char('0'));
        }
    }
    return text;
}

void UploadRun::draw()
{
    // Back to the first line of the previous drawing, then every line anew.
    if (m_linesDrawn > 0)
        *m_out << "\x1b[" << m_linesDrawn << "F";
    // Each line is erased before it is written, so a shorter line leaves no tail of the older one.
    for (const Target& t : qAsConst(m_targets))
        *m_out << "\x1b[2K" << line(t) << "\n";
    *m_out << Qt::flush;
    // Remembered so the next drawing moves up by exactly this many lines.
    m_linesDrawn = m_targets.size();
}
