#pragma once

#include "FixtureInfo.h"
#include "Transports.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

class HexManager;
class QEventLoop;
class QTextStream;
class Uploader;

// One `firmware-cli upload` run: it hands the targets to an uploader, at most `parallel` at
// a time, shows each device's step and progress, and keeps each result with its cause. It
// has the slots and the cancel signal that an uploader reports to.
class UploadRun : public QObject
{
    Q_OBJECT
public:
    enum class Result
    {
        Waiting,
        Running,
        Passed,
        Failed,
        Canceled // never started: the run was canceled first
    };
    struct Target
    {
        FixtureInfo fixture;
        Result result = Result::Waiting;
        QString step;
        QString reason;
        float progress = 0.0f;
        int progressShown = 0; // in steps of the display's progress interval
        bool erasing = false;  // has reached the erase step: a cancel no longer stops it
        QElapsedTimer started;
        qint64 programmingStartMs = -1;
        qint64 elapsedMs = 0;
        int attempts = 1;           // 2: the device failed the check and was tried once more
        QString firstAttemptReason; // why the first attempt failed
    };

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

    UploadRun(HexManager* firmware, const Transports& transports, int parallel, Display display,
              QObject* parent = nullptr);
    ~UploadRun() override;

    void addTarget(const FixtureInfo& fixture);
    // Uploads to every target and returns when all have ended.
    void exec();
    // Stops starting further targets and cancels those that have not begun erasing.
    void cancel();
    const QVector<Target>& targets() const { return m_targets; }

    // Where the display writes (standard output unless a test says otherwise).
    void setOutput(QTextStream* stream) { m_out = stream; }
    // Every firmware frame on a quiet line from the first attempt on.
    void setCareful(bool careful) { m_careful = careful; }

    // A target's result as --json and --json-lines give it.
    static QJsonObject resultJson(const Target& t);
    // Prints an event of JSON-lines output: `fields` with "event" set, on a line of its own,
    // at once.
    static void printEvent(QTextStream& stream, const QString& event, QJsonObject fields = {});

signals:
    void uploadCanceled();

public slots:
    void onUploadStatusChanged(int context, QString text);
    void onUploadProgressChanged(int context, float progress);
    void onUploadDone(int context);
    void onUploadFailed(int context, QString error);
    void onUploadFailureReason(int context, QString reason);
    void onUploadSecondAttempt(int context, QString cause);

private:
    void startNext();
    void finish(int context, Result result);
    void draw();
    QString line(const Target& t) const;
    // A line of plain output about `t`, or an event of JSON output.
    void show(const Target& t, const QString& text);
    void jsonEvent(const Target& t, const QString& event, QJsonObject fields = {});
    // The progress passed since it was last shown, once the programming step has been shown
    // (progress may arrive before the step's own report does).
    void showProgress(Target& t);

    HexManager* m_firmware;
    Transports m_transports;
    int m_parallel;
    Display m_display;
    QTextStream* m_out;
    qint64 m_imageBytes = 0;
    QVector<Target> m_targets;
    Uploader* m_uploader = nullptr;
    QEventLoop* m_loop = nullptr;
    int m_next = 0;
    int m_running = 0;
    bool m_canceled = false;
    bool m_careful = false;
    int m_linesDrawn = 0;
    QTimer m_redraw;
    QTimer m_recancel;
};
