/*
 * Turns an upload session's signals into one of four outputs: live lines per target redrawn on a
 * 100 ms timer, a plain line per event, a compact JSON object per event, or nothing. The
 * constructor connects every session signal to a handler. Each handler updates the target's Shown
 * record, then writes at once through show() or jsonEvent(), which each act only in their own
 * mode; live mode only redraws. Shown records grow with the session's target count, so targets
 * added later are drawn too. Image sizes are cached per firmware file for the rate and ETA shown
 * while programming.
 */
#include "cli/UploadView.h"

#include "cli/CliCommon.h"
#include "firmware/HexManager.h"

#include <QHostAddress>
#include <QJsonDocument>

namespace {
// The steps as machine-readable output names them.
QString stepKey(UploadTask::Step step)
{
    switch (step) {
    case UploadTask::Step::Connecting:
        return QStringLiteral("connecting");
    case UploadTask::Step::Erasing:
        return QStringLiteral("erasing");
    case UploadTask::Step::Programming:
        return QStringLiteral("programming");
    case UploadTask::Step::Verifying:
        return QStringLiteral("verifying");
    }
    return QString();
}

QString address(const FixtureInfo& f)
{
    return QHostAddress(f.ipAddress).toString();
}
} // namespace

UploadView::UploadView(const UploadSession& session, Display display, QObject* parent)
    : QObject(parent), m_session(session), m_display(display), m_out(&out())
{
    connect(&session, &UploadSession::started, this, &UploadView::onStarted);
    connect(&session, &UploadSession::stepChanged, this, &UploadView::onStep);
    connect(&session, &UploadSession::progressChanged, this, &UploadView::onProgress);
    connect(&session, &UploadSession::secondAttempt, this, &UploadView::onSecondAttempt);
    connect(&session, &UploadSession::finished, this, &UploadView::onFinished);
    connect(&session, &UploadSession::runFinished, this, &UploadView::onRunFinished);
    // In live mode this timer calls draw(); the first target to start sets it going.
    connect(&m_redraw, &QTimer::timeout, this, &UploadView::draw);
}

UploadView::Shown& UploadView::shown(int target)
{
    // Grows the records to the session's current count on first use, since targets can be added
    // while the run goes on; the index must be below that count.
    if (m_shown.size() < m_session.targetCount())
        m_shown.resize(m_session.targetCount());
    return m_shown[target];
}

qint64 UploadView::imageBytes(const HexManager* firmware)
{
    // Summed once per firmware file and cached by its pointer, since every target with the same
    // file needs the same size.
    auto known = m_imageBytes.constFind(firmware);
    if (known != m_imageBytes.constEnd())
        return known.value();
    qint64 bytes = 0;
    QByteArray record(HexManager::kMaxRecordBytes, '\0');
    // Adds up what getRecord returns for each record, read into a buffer of the largest record
    // size.
    for (int i = 0; i < firmware->recordCount(); ++i)
        bytes += firmware->getRecord(i, reinterpret_cast<quint8*>(record.data()));
    m_imageBytes.insert(firmware, bytes);
    return bytes;
}

void UploadView::onStarted(int target)
{
    // The first target to start in live mode starts the 100 ms redraw; later ones find it already
    // running.
    if (m_display == Display::Live && !m_redraw.isActive())
        m_redraw.start(100);
    Shown& s = shown(target);
    s.step = QStringLiteral("Starting...");
    s.imageBytes = imageBytes(m_session.firmware(target));
    s.started.start();
    show(target, QStringLiteral("starting"));
    jsonEvent(target, QStringLiteral("started"));
}

void UploadView::onStep(int target, UploadTask::Step step)
{
    Shown& s = shown(target);
    s.step = UploadTask::statusText(step);
    s.programming = step == UploadTask::Step::Programming;
    // Marks when programming began, so line() measures the rate from that point and not from the
    // target's start.
    if (step == UploadTask::Step::Programming)
        s.programmingStartMs = s.started.elapsed();
    show(target, s.step);
    jsonEvent(target, QStringLiteral("step"), {{QStringLiteral("step"), stepKey(step)}});
    // Shows progress that arrived before this step was reported.
    showProgress(target);
}

void UploadView::onProgress(int target, double progress)
{
    shown(target).progress = progress;
    showProgress(target);
}

void UploadView::showProgress(int target)
{
    Shown& s = shown(target);
    // Nothing is shown before the programming step or at 100%, where the result follows instead.
    if (!s.programming || s.progress >= 1.0)
        return;
    // Plain output shows every quarter passed, JSON every tenth.
    const int interval = m_display == Display::JsonLines ? 10 : 25;
    const int percent = int(float(s.progress) * 100);
    // Prints only when a new interval is crossed. In plain output, progress 0.57 gives 57%, and 57
    // / 25 = 2, so it prints once if 1 was shown before. The first interval, below 25%, is never
    // printed because progressShown starts at 0.
    if (percent / interval <= s.progressShown)
        return;
    s.progressShown = percent / interval;
    show(target, QStringLiteral("%1%").arg(percent));
    jsonEvent(target, QStringLiteral("progress"), {{QStringLiteral("percent"), percent}});
}

void UploadView::onSecondAttempt(int target, const QString& cause)
{
    Shown& s = shown(target);
    // Resetting the shown interval lets the second attempt print its intervals again. A
    // programmingStartMs of -1 hides the rate until the Programming step starts again.
    s.progress = 0.0;
    s.progressShown = 0;
    s.programmingStartMs = -1;
    show(target, QStringLiteral("second attempt, every frame on a quiet line: ") + cause);
    jsonEvent(target, QStringLiteral("attempt"),
              {{QStringLiteral("attempt"), 2}, {QStringLiteral("reason"), cause}});
}

void UploadView::onFinished(int target, const UploadSession::Result& result)
{
    if (result.outcome == UploadSession::Outcome::Canceled)
        return; // it never started: the report at the end names it
    const bool passed = result.outcome == UploadSession::Outcome::Passed;
    // A pass with more than one attempt says so; a failure carries the session's reason.
    show(target, !passed               ? QStringLiteral("FAILED: ") + result.reason
                 : result.attempts > 1 ? QStringLiteral("passed on the second attempt")
                                       : QStringLiteral("passed"));
    // The JSON result event carries the full result object and not the plain text above.
    if (m_display == Display::JsonLines)
        printEvent(*m_out, QStringLiteral("result"), resultJson(m_session.fixture(target), result));
}

void UploadView::onRunFinished()
{
    // Stops the periodic redraw, then draws once more in live mode so the final lines show every
    // target's outcome.
    m_redraw.stop();
    if (m_display == Display::Live)
        draw();
}

void UploadView::show(int target, const QString& text)
{
    if (m_display == Display::Lines)
        *m_out << address(m_session.fixture(target)) << ": " << text << "\n" << Qt::flush;
}

void UploadView::jsonEvent(int target, const QString& event, QJsonObject fields)
{
    if (m_display != Display::JsonLines)
        return;
    const FixtureInfo& f = m_session.fixture(target);
    // Every per-target event carries the address and device id. The id is stored as a double,
    // which holds any 32-bit value exactly.
    fields.insert(QStringLiteral("address"), address(f));
    fields.insert(QStringLiteral("deviceId"), double(f.deviceId));
    printEvent(*m_out, event, fields);
}

void UploadView::printEvent(QTextStream& stream, const QString& event, QJsonObject fields)
{
    fields.insert(QStringLiteral("event"), event);
    // Compact JSON has no line breaks, so each event is exactly one line, flushed so a reader sees
    // it at once.
    stream << QJsonDocument(fields).toJson(QJsonDocument::Compact) << "\n" << Qt::flush;
}

void UploadView::printHint(QTextStream& stream, Display display, const FixtureInfo& f,
                           const QString& hint)
{
    // Live and Lines both print the plain line; only Quiet prints nothing.
    if (display == Display::JsonLines)
        printEvent(stream, QStringLiteral("warning"),
                   {{QStringLiteral("text"), hint},
                    {QStringLiteral("address"), address(f)},
                    {QStringLiteral("deviceId"), double(f.deviceId)}});
    else if (display != Display::Quiet)
        stream << address(f) << ": " << hint << "\n" << Qt::flush;
}

QJsonObject UploadView::resultJson(const FixtureInfo& fixture, const UploadSession::Result& r)
{
    const QString result = Outcomes::name(r.outcome);
    QJsonObject o{
        {QStringLiteral("address"), address(fixture)},
        {QStringLiteral("deviceId"), double(fixture.deviceId)},
        {QStringLiteral("name"), fixture.name()},
        {QStringLiteral("result"), result},
        {QStringLiteral("reason"), r.reason},
        {QStringLiteral("seconds"), double(r.elapsedMs) / 1000.0},
        {QStringLiteral("attempts"), r.attempts},
    };
    // firstAttemptReason is added only when a second attempt ran.
    if (r.attempts > 1)
        o.insert(QStringLiteral("firstAttemptReason"), r.firstAttemptReason);
    return o;
}

QString UploadView::line(int target) const
{
    const FixtureInfo& f = m_session.fixture(target);
    const UploadSession::Result& r = m_session.result(target);
    const QString who =
        QStringLiteral("%1 %2").arg(address(f), -15).arg(printable(f.name()).left(20), -20);
    switch (r.outcome) {
    case UploadSession::Outcome::Waiting:
        return who + QStringLiteral(" waiting");
    case UploadSession::Outcome::Canceled:
        return who + QStringLiteral(" canceled");
    case UploadSession::Outcome::Passed:
        return who + QStringLiteral(" passed (%1 s%2)")
                         .arg(double(r.elapsedMs) / 1000.0, 0, 'f', 2)
                         .arg(r.attempts > 1 ? QStringLiteral(", second attempt") : QString());
    case UploadSession::Outcome::Failed:
    case UploadSession::Outcome::Interrupted:
        return who + QStringLiteral(" FAILED: ") + r.reason;
    case UploadSession::Outcome::Running:
    case UploadSession::Outcome::Begun:
        break;
    }
    // Only running targets get past the switch; their step text is padded to 14 characters.
    const Shown& s = m_shown[target];
    QString text = who + QLatin1Char(' ') + QStringLiteral("%1").arg(s.step, -14);
    if (s.programmingStartMs >= 0 && s.programming) {
        const double seconds = double(s.started.elapsed() - s.programmingStartMs) / 1000.0;
        const double sent = s.progress * double(s.imageBytes);
        text += QStringLiteral(" %1%").arg(int(float(s.progress) * 100), 3);
        // The rate is computed only after 0.2 s of programming with data sent. With a 204800-byte
        // image, progress 0.5 and 10 s elapsed, 102400 bytes are sent and the rate is 10240 B/s,
        // shown as 10.0 KiB/s. The ETA is (204800 - 102400) / 10240 + 0.5 = 10.5, truncated to 10
        // and shown as 0:10.
        if (seconds > 0.2 && sent > 0) {
            const double rate = sent / seconds;
            const int eta = int((double(s.imageBytes) - sent) / rate + 0.5);
            text += QStringLiteral("  %1 KiB/s  ETA %2:%3")
                        .arg(rate / 1024.0, 0, 'f', 1)
                        .arg(eta / 60)
                        .arg(eta % 60, 2, 10, QLatin1Char('0'));
        }
    }
    return text;
}

void UploadView::draw()
{
    // Back to the first line of the previous drawing, then every line anew.
    if (m_linesDrawn > 0)
        *m_out << "\x1b[" << m_linesDrawn << "F";
    // ESC[2K clears each line before it is written, so a shorter text leaves no remains of the
    // longer one.
    for (int target = 0; target < m_session.targetCount(); ++target)
        *m_out << "\x1b[2K" << line(target) << "\n";
    *m_out << Qt::flush;
    // Counting the lines just written lets the next draw climb back up; a target added since then
    // adds one line below.
    m_linesDrawn = m_session.targetCount();
}
