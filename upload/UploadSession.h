#pragma once

#include "net/FixtureInfo.h"
#include "net/Transports.h"
#include "upload/UploadOutcome.h"
#include "upload/UploadTask.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVector>

#include <deque>

class HexManager;
class QEventLoop;
class UploadHistory;
class Uploader;

// One upload run, whoever shows it: the firmware, the targets in the order given, how many
// run at once, and one result per target. It starts the targets through an Uploader, starts
// the next as one ends, cancels those that have not begun erasing, and reports through its
// signals, on the thread it belongs to. A target is its index in the order added.
class UploadSession : public QObject
{
    Q_OBJECT
public:
    using Outcome = UploadOutcome;

    struct Result
    {
        Outcome outcome = Outcome::Waiting;
        QString error;  // what a failed upload reports as its status ("Failed")
        QString reason; // why, in words for a person
        qint64 elapsedMs = 0;
        int attempts = 1; // 2: the device failed the check and was tried once more
        QString firstAttemptReason;
        // Canceled before erasing, it may still wait in its bootloader (it did not answer
        // there, so it could not be sent back to its application; or it was forced).
        bool inBootloader = false;
    };
    struct Summary
    {
        int passed = 0;
        int failed = 0;
        int canceled = 0;
    };

    UploadSession(HexManager* firmware, TransportMode mode, const Transports& transports,
                  QObject* parent = nullptr);
    ~UploadSession() override;

    // A target for `firmware` (null: the session's own). Added while the run goes on, it
    // starts as soon as fewer than the parallel count run.
    int addTarget(const FixtureInfo& fixture, HexManager* firmware = nullptr);
    // How many targets run at once (1 unless set).
    void setParallel(int parallel) { m_parallel = qMax(1, parallel); }
    // Every firmware frame on a quiet line from the first attempt on.
    void setCareful(bool careful) { m_careful = careful; }
    // Each target's start of erasing and its result are appended to `history` (which must
    // outlive the run), the result before it is reported and, for one that passed, before the
    // device is told to start its application; as written by `program` of `version`.
    void setHistory(const UploadHistory* history, const QString& program, const QString& version);

    // Runs every target and returns when all have ended, handling events meanwhile.
    void exec();
    // Keeps exec() going when every target has ended, for targets still to come, until
    // release() (a run that watches for devices as they appear).
    void holdOpen() { m_open = true; }
    void release();
    int runningCount() const { return m_running; }
    // Starts no further target and cancels those that have not begun erasing; those that
    // never started end as canceled.
    void cancel();
    bool isCanceled() const { return m_canceled; }

    int targetCount() const { return int(m_targets.size()); }
    const FixtureInfo& fixture(int target) const { return m_targets[target].fixture; }
    const HexManager* firmware(int target) const { return m_targets[target].firmware; }
    const Result& result(int target) const { return m_targets[target].result; }
    // The target's progress from 0 to 1 (1 once it has ended).
    double progress(int target) const { return m_targets[target].progress; }
    Summary summary() const;

signals:
    void started(int target);
    void stepChanged(int target, UploadTask::Step step);
    void progressChanged(int target, double progress);
    // The device failed the check and is erased and programmed once more.
    void secondAttempt(int target, const QString& cause);
    void finished(int target, const UploadSession::Result& result);
    void runFinished(const UploadSession::Summary& summary);
    // A result could not be added to the history (said once a run); the uploads go on.
    void historyProblem(const QString& problem);

private:
    struct Target
    {
        FixtureInfo fixture; // held here for the task, which keeps a pointer to it
        HexManager* firmware = nullptr;
        Result result;
        double progress = 0.0;
        QElapsedTimer started;
        bool recorded = false; // its result is in the history
    };

    void startNext();
    void onProgress(int target, float progress);
    void onSecondAttempt(int target, const QString& cause);
    void onFailureReason(int target, const QString& reason);
    void end(int target, Outcome outcome, const QString& error = QString());
    // Appends the target's record: its result, or Begun as it begins erasing.
    void record(int target, Outcome result);
    // Taken when the file's first target starts, so that a file changed later does not count.
    QString fileSha256(const HexManager* firmware);

    HexManager* m_firmware;
    TransportMode m_mode;
    Transports m_transports;
    int m_parallel = 1;
    bool m_careful = false;
    // A deque: targets are added while the tasks of earlier ones hold pointers into it.
    std::deque<Target> m_targets;
    Uploader* m_uploader = nullptr;
    QEventLoop* m_loop = nullptr;
    int m_next = 0;
    int m_running = 0;
    bool m_canceled = false;
    bool m_open = false;
    const UploadHistory* m_history = nullptr;
    QString m_program;
    QString m_version;
    QString m_runId; // with the target's index, the key of its begun and result records
    QHash<const HexManager*, QString>
        m_fileSha256; // of each firmware file as its first target began
    bool m_historyProblemSaid = false;
};

Q_DECLARE_METATYPE(UploadSession::Result)
Q_DECLARE_METATYPE(UploadSession::Summary)
