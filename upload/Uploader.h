#pragma once

#include "Transports.h"

#include <QObject>
#include <QSet>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class EthernetReader;
struct FixtureInfo;
class HexManager;
class QThreadPool;
class UploadTask;

// One upload run: a pool in which the upload tasks run (at most ten at once), and a thread
// that reads the replies of their devices from the transport and hands each to the tasks,
// which keep what comes from their own device.
//
// The window it reports to is any object with these slots (those it lacks are left
// unconnected): onUploadStatusChanged(int,QString), onUploadProgressChanged(int,float),
// onUploadDone(int) and onUploadFailed(int,QString), which a task calls and waits for, and
// onUploadFailureReason(int,QString) and onUploadSecondAttempt(int,QString). Its signal
// uploadCanceled(), if it has one, cancels the tasks that have not started erasing.
class Uploader : public QThread
{
    Q_OBJECT
public:
    static constexpr int kMaxThreads = 10;
    static constexpr int kReceiveBufferBytes = 2048;

    // What a window offers the uploader, found by name at run time (kept by name on purpose:
    // the window is any QObject, the window of either edition or firmware-cli's run): the
    // slots the tasks report to, the last one optional, and the signal that cancels a run.
    static constexpr const char* kProgressSlot = "onUploadProgressChanged(int,float)";
    static constexpr const char* kStatusSlot = "onUploadStatusChanged(int,QString)";
    static constexpr const char* kDoneSlot = "onUploadDone(int)";
    static constexpr const char* kFailedSlot = "onUploadFailed(int,QString)";
    static constexpr const char* kFailureReasonSlot = "onUploadFailureReason(int,QString)";
    static constexpr const char* kSecondAttemptSlot = "onUploadSecondAttempt(int,QString)";
    static constexpr const char* kCancelSignal = "uploadCanceled()";

    Uploader(QObject* window, int mode, const Transports& transports);
    // Waits for tasks that still run (a window waits for them before it lets go).
    ~Uploader() override;

    // Starts one upload task for the device of `fixture`, which must outlive the task.
    void upload(int context, HexManager* firmware, FixtureInfo* fixture);
    // Returns when no task runs any more, handling the calling thread's events meanwhile.
    void waitForDone();
    int activeTasks() const;
    // Uploads started from now on send every PROGRAM_FLASH frame on a quiet line.
    void setCareful(bool careful) { m_careful = careful; }

signals:
    // arrivalNs: when the transport read the datagram (Ethernet::monotonicNs), 0 unknown.
    void dataReceived(quint32 taskId, quint8* data, int len, qint64 arrivalNs = 0);
    void taskCanceled();

public slots:
    void run() override;
    void quit();

private slots:
    void canceled();

private:
    void connectToWindow(UploadTask* task);
    void deliver(quint32 taskId, const quint8* data, int len, qint64 arrivalNs);
    void idle(int ms);
    void wakeUp();

    QObject* window;
    int mode;
    QThreadPool* pool;
    std::atomic<bool> stop{false};

    Transports m_transports;
    std::unique_ptr<EthernetReader> m_reader; // the replies of the targets' addresses
    QSet<quint32> m_targets;
    bool m_careful = false;
    QSet<UploadTask*> m_tasks; // started and not yet disposed of
    quint8 m_buffer[kReceiveBufferBytes] = {};
    std::mutex m_idleLock;
    std::condition_variable m_idleWake;
    bool m_wakeUp = false;
};
