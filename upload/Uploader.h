#pragma once

#include "net/Transports.h"
#include "upload/UploadTask.h"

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

// The engine of an upload run: a pool in which the upload tasks run (at most ten at once),
// and a thread that reads the replies of their devices from the transport and hands each to
// the tasks, which keep what comes from their own device. What the tasks report comes out of
// its signals, on the thread it belongs to; done(), failureReason() and failed() are
// delivered while the task waits, so that a receiver sees them in order and at once.
class Uploader : public QThread
{
    Q_OBJECT
public:
    static constexpr int kMaxThreads = 10;
    static constexpr int kReceiveBufferBytes = 2048;

    Uploader(QObject* parent, TransportMode mode, const Transports& transports);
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
    void stepChanged(int context, UploadTask::Step step);
    void progressChanged(int context, float progress);
    // Delivered while the task waits: what the receiver writes is written before the task
    // erases, or before it starts the device's application.
    void erasing(int context);
    void verified(int context);
    void done(int context);
    // Why it failed, in words for a person; emitted just before failed().
    void failureReason(int context, QString reason);
    void failed(int context, QString error);
    void secondAttempt(int context, QString cause);
    // Canceled before erasing, the device may still wait in its bootloader; emitted before
    // failureReason().
    void leftInBootloader(int context);
    // arrivalNs: when the transport read the datagram (Ethernet::monotonicNs), 0 unknown.
    void dataReceived(quint32 taskId, quint8* data, int len, qint64 arrivalNs = 0);
    void taskCanceled();

public slots:
    void run() override;
    void quit();
    // Cancels the tasks that have not started erasing.
    void cancel();

private:
    void forward(UploadTask* task);
    void deliver(quint32 taskId, const quint8* data, int len, qint64 arrivalNs);
    void idle(int ms);
    void wakeUp();

    TransportMode mode;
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
