#pragma once

#include "net/BootLoader.h"
#include "net/FixtureInfo.h"
#include "net/Transports.h"
#include "upload/HexRecords.h"
#include "upload/HidFrameLink.h"

#include <QObject>
#include <QRunnable>
#include <QString>

#include <atomic>
#include <mutex>

class HexManager;

// One firmware upload to one device: connect, erase, program, verify, start the application.
// run() executes on a pool thread and ends with exactly one of done() or failed(); the slots
// run on the thread the task belongs to and feed the bootloader its replies.
class UploadTask : public QObject, public QRunnable
{
    Q_OBJECT
public:
    UploadTask(int context, HexManager* firmware, FixtureInfo* fixture, TransportMode mode,
               const Transports& transports);
    ~UploadTask() override;

    // The steps of an upload, and the status text by which a person sees each.
    enum class Step
    {
        Connecting,
        Erasing,
        Programming,
        Verifying
    };
    Q_ENUM(Step)
    static QString statusText(Step step);

    void run() override;
    quint32 id() const { return taskId; }
    // Every PROGRAM_FLASH frame on a quiet line from the start (a network known to be bad).
    void setCareful(bool careful) { m_careful = careful; }

signals:
    // The device is about to be erased (once a run, before its first ERASE_FLASH): from here
    // on it holds neither its old application nor the new one until the upload ends.
    void erasing(int context);
    // The device's CRC matched: emitted before it is told to start its application, so that
    // the result is kept even if the program ends while it says so.
    void verified(int context);
    void done(int context);
    void progress(int context, float progress);
    void stepChanged(int context, UploadTask::Step step);
    void failed(int context, QString error);
    // Why the upload failed, in words for a person; emitted just before failed().
    void failureReason(int context, QString reason);
    // The device's CRC did not match after the fast transfer: it is erased and programmed
    // once more, every frame on a quiet line. `cause` is why the first attempt failed.
    void secondAttempt(int context, QString cause);
    // Canceled before erasing, the device may still wait in its bootloader: it did not
    // answer there, or it waited there before the upload began (--force). Emitted before
    // failureReason().
    void leftInBootloader(int context);
    // run() has returned; the owner may now dispose of the task.
    void finished();

public slots:
    // Delivered on the thread the task belongs to (the GUI thread), where the reply is decoded:
    // kept so on purpose, the waiting pool thread only sees the outcome.
    void dataReceived(quint32 taskId, quint8* data, int len, qint64 arrivalNs = 0);
    void canceled();

private:
    bool runCommand(quint8 command, int timeoutMs, int intervalMs, Step step);
    // Erase, program and verify; `careful`: every frame on a quiet line.
    bool programAndVerify(bool careful);
    bool checkReply(quint8 command);
    // After a cancel before erasing: sends a device it asked into its bootloader back to its
    // application when the device shows it is there, or says that it may still wait there.
    void leaveBootloader();

    quint32 taskId = 0;
    int context;
    HexManager* firmware;
    BootLoader* bootLoader;
    FixtureInfo* fixture;
    bool skipEnterProgram = false;
    bool m_sentToBootloader = false; // ENTER_PROGRAM went out in this run
    bool m_bootInfoAnswered = false;
    std::atomic<bool> eraseStarted{false};
    QString errorText;
    // Makes "not erasing yet" and the cancellation of the connect step one step.
    std::mutex m_cancelLock;
    std::atomic<bool> m_canceled{false};
    QString m_reason;
    bool m_careful = false;
    bool m_verificationFailed = false; // the CRC was read and did not match
    HidFrameLink m_usbLink;            // the bootloader's frames in USB mode
    HexRecords m_records;              // the firmware as the bootloader reads it
};
