#pragma once

#include "upload/UploadSession.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

class HexManager;
class QTextStream;

// What `firmware-cli upload` shows of an upload session while it runs: each device's step and
// progress as live lines, plain lines or JSON lines. The session owns the run; this only draws
// what it reports.
class UploadView : public QObject
{
    Q_OBJECT
public:
    // How progress is shown: live lines redrawn in place (a terminal), a line per step, a
    // JSON object per event (a line controller follows those), or not at all (the caller
    // prints the results).
    enum class Display
    {
        Live,
        Lines,
        JsonLines,
        Quiet
    };

    UploadView(const UploadSession& session, Display display, QObject* parent = nullptr);

    // Where the display writes (standard output unless a test says otherwise).
    void setOutput(QTextStream* stream) { m_out = stream; }

    // A target's result as --json and --json-lines give it.
    static QJsonObject resultJson(const FixtureInfo& fixture, const UploadSession::Result& result);
    // Prints an event of JSON-lines output: `fields` with "event" set, on a line of its own,
    // at once.
    static void printEvent(QTextStream& stream, const QString& event, QJsonObject fields = {});
    // How the user may go on with a device, as a line of its own or a warning event; nothing
    // when quiet.
    static void printHint(QTextStream& stream, Display display, const FixtureInfo& fixture,
                          const QString& hint);

    // What the session reports (connected to it by the constructor; tests call them too).
    void onStarted(int target);
    void onStep(int target, UploadTask::Step step);
    void onProgress(int target, double progress);
    void onSecondAttempt(int target, const QString& cause);
    void onFinished(int target, const UploadSession::Result& result);
    void onRunFinished();

private:
    // What is shown of a target beyond what the session keeps.
    struct Shown
    {
        QString step;             // as a person reads it
        bool programming = false; // the step is Programming
        double progress = 0.0;
        qint64 imageBytes = 0; // of the target's firmware
        int progressShown = 0; // in steps of the display's progress interval
        QElapsedTimer started;
        qint64 programmingStartMs = -1;
    };

    void draw();
    QString line(int target) const;
    // A line of plain output about a target, or an event of JSON output.
    void show(int target, const QString& text);
    void jsonEvent(int target, const QString& event, QJsonObject fields = {});
    // The progress passed since it was last shown, once the programming step has been shown
    // (progress may arrive before the step's own report does).
    void showProgress(int target);
    Shown& shown(int target);
    // The bytes of data a firmware's records hold.
    qint64 imageBytes(const HexManager* firmware);

    const UploadSession& m_session;
    Display m_display;
    QTextStream* m_out;
    QHash<const HexManager*, qint64> m_imageBytes;
    QVector<Shown> m_shown;
    int m_linesDrawn = 0;
    QTimer m_redraw;
};
