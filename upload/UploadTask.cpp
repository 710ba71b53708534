#include "upload/UploadTask.h"

#include "clock/LogCategories.h"
#include "firmware/HexManager.h"

#include <QDebug>
#include <QThread>

using namespace BootFrame;

namespace {
// Reply lengths, code and CRC included.
constexpr int kBootInfoReplyLength = 1 + 12 + 2;
constexpr int kCrcReplyLength = 1 + 2 + 2;
// How long a canceled upload asks a device it sent to its bootloader whether it is there.
constexpr int kCanceledAskMs = 1500;
} // namespace

UploadTask::UploadTask(int context, HexManager* firmware, FixtureInfo* fixture, TransportMode mode,
                       const Transports& transports)
    : context(context), firmware(firmware), fixture(fixture), m_usbLink(transports.usb),
      m_records(firmware)
{
    bootLoader = new BootLoader(&m_records, transports);
    bootLoader->setUsbLink(&m_usbLink);
    bootLoader->setTransport(mode);
    bootLoader->setTarget(QHostAddress(fixture->ipAddress));
    taskId = mode != TransportMode::Ethernet ? 0 : fixture->ipAddress;
    skipEnterProgram = fixture->appPort == 0;
}

QString UploadTask::statusText(Step step)
{
    switch (step) {
    case Step::Connecting:
        return QStringLiteral("Connecting...");
    case Step::Erasing:
        return QStringLiteral("Erasing...");
    case Step::Programming:
        return QStringLiteral("Programing..."); // the established spelling, which users see
    case Step::Verifying:
        return QStringLiteral("Verifying...");
    }
    return QString();
}

UploadTask::~UploadTask()
{
    delete bootLoader;
}

void UploadTask::run()
{
    errorText = QStringLiteral("Failed");
    eraseStarted = false;
    m_bootInfoAnswered = false;
    m_reason.clear();
    m_sentToBootloader = false;
    if (!skipEnterProgram && !m_canceled) {
        bootLoader->enterProgram(fixture->deviceId, fixture->appPort, 3000, 500);
        m_sentToBootloader = true;
        QThread::msleep(200);
    }
    bool ok = runCommand(READ_BOOT_INFO, 8000, 200, Step::Connecting);
    m_bootInfoAnswered = ok;
    if (ok) {
        // A stop that came between the check before the command and its start found no
        // wait to end: it is taken here, before anything is erased.
        std::lock_guard<std::mutex> lock(m_cancelLock);
        if (m_canceled) {
            qCDebug(lcUpload) << "Canceled as the device answered.";
            m_reason = QStringLiteral("canceled before erasing");
            ok = false;
        } else {
            eraseStarted = true;
        }
    }
    if (ok)
        emit erasing(context);
    ok = ok && programAndVerify(m_careful);
    if (!ok && m_verificationFailed && !m_careful) {
        // A frame the fast path took for acknowledged may have been lost: a reply copied by
        // the network looks like the next frame's. Once more, where copies cannot fool it.
        const QString first = m_reason;
        qCDebug(lcUpload) << "Second attempt, every PROGRAM_FLASH frame on a quiet line:" << first;
        emit secondAttempt(context, first);
        ok = programAndVerify(true);
        if (!ok)
            m_reason = QStringLiteral("%1 (second attempt, every frame on a quiet line; the "
                                      "first attempt: %2)")
                           .arg(m_reason, first);
    }
    if (ok) {
        emit verified(context);
        bootLoader->sendCommand(JMP_TO_APP, 30, 10);
        emit done(context);
    } else {
        if (m_canceled && !eraseStarted)
            leaveBootloader();
        emit failureReason(context, m_reason);
        emit failed(context, errorText);
    }
    emit finished();
}

void UploadTask::leaveBootloader()
{
    // A device we asked into its bootloader still holds its whole application: start it
    // again. A forced target waited in its bootloader before we came, its application
    // perhaps broken, and stays there.
    if (skipEnterProgram) {
        emit leftInBootloader(context);
        return;
    }
    if (!m_sentToBootloader)
        return; // canceled before it was asked anything: it runs its application as before
    // Canceled before READ_BOOT_INFO was asked or answered (the ENTER_PROGRAM exchange, the
    // pause after it): only an answer shows that the device is in its bootloader.
    if (!m_bootInfoAnswered) {
        m_bootInfoAnswered = bootLoader->sendCommand(READ_BOOT_INFO, kCanceledAskMs, 200) &&
                             checkReply(READ_BOOT_INFO);
    }
    if (!m_bootInfoAnswered) {
        m_reason = QStringLiteral("canceled before erasing");
        emit leftInBootloader(context);
        return;
    }
    bootLoader->sendCommand(JMP_TO_APP, 30, 10);
    m_reason = QStringLiteral("canceled before erasing; sent back to its application");
}

bool UploadTask::programAndVerify(bool careful)
{
    m_verificationFailed = false;
    bootLoader->setCareful(careful);
    return runCommand(ERASE_FLASH, 15000, 5000, Step::Erasing) &&
           runCommand(PROGRAM_FLASH, 5000, 500, Step::Programming) &&
           runCommand(READ_CRC, 15000, 5000, Step::Verifying);
}

bool UploadTask::runCommand(quint8 command, int timeoutMs, int intervalMs, Step step)
{
    emit stepChanged(context, step);
    {
        // A stop asked for before this command began never reaches the bootloader: its next
        // command sets a time-out of its own. Only commands before the erase see this.
        std::lock_guard<std::mutex> lock(m_cancelLock);
        if (m_canceled) {
            qCDebug(lcUpload) << "No response.";
            m_reason = QStringLiteral("canceled before erasing");
            return false;
        }
    }
    if (bootLoader->sendCommand(command, timeoutMs, intervalMs)) {
        // The receiving side reports progress as replies come; the last frame may have been
        // sent from this side (a held reply that turned out genuine), and by the time its
        // acknowledgement is looked at the next command may be under way: say it is complete.
        if (command == PROGRAM_FLASH)
            emit progress(context, 1.0f);
        return checkReply(command);
    }
    qCDebug(lcUpload) << "No response.";
    m_reason = m_canceled && !eraseStarted ? QStringLiteral("canceled before erasing")
                                           : QStringLiteral("no response to %1 within %2 ms")
                                                 .arg(BootLoader::commandName(command))
                                                 .arg(timeoutMs);
    return false;
}

bool UploadTask::checkReply(quint8 command)
{
    const quint8* reply = bootLoader->reply();
    switch (command) {
    case READ_BOOT_INFO: {
        // A reply too short for its fields would be read past its end.
        if (bootLoader->replyLength() < kBootInfoReplyLength) {
            qCDebug(lcUpload) << "Short reply to" << BootLoader::commandName(command);
            m_reason = QStringLiteral("short reply to READ_BOOT_INFO");
            return false;
        }
        const quint32 typeId = quint32(reply[1]) | quint32(reply[2]) << 8 |
                               quint32(reply[3]) << 16 | quint32(reply[4]) << 24;
        QString line = QStringLiteral("Device Detected: type=%1, ip=%2.%3.%4.%5, mask=%6.%7.%8.%9")
                           .arg(typeId);
        for (int i = 5; i <= 12; ++i)
            line = line.arg(uint(reply[i]));
        qCDebug(lcUpload).noquote() << line;
        if (fixture->typeId == 0 || fixture->typeId == typeId)
            return true;
        qCDebug(lcUpload) << "Wrong type id:" << typeId;
        m_reason = QStringLiteral("the device's type id is %1, the firmware's %2")
                       .arg(typeId)
                       .arg(fixture->typeId);
        return false;
    }
    case READ_CRC: {
        if (bootLoader->replyLength() < kCrcReplyLength) {
            qCDebug(lcUpload) << "Short reply to" << BootLoader::commandName(command);
            m_reason = QStringLiteral("short reply to READ_CRC");
            return false;
        }
        const quint16 crc = quint16(reply[1] | reply[2] << 8);
        if (crc == firmware->crc())
            return true;
        qCDebug(lcUpload) << "Verification failed.";
        m_verificationFailed = true;
        m_reason = QStringLiteral("verification failed: the device's CRC is %1, the image's %2")
                       .arg(crc)
                       .arg(firmware->crc());
        return false;
    }
    default:
        return true;
    }
}

void UploadTask::dataReceived(quint32 taskId, quint8* data, int len, qint64 arrivalNs)
{
    if (taskId != this->taskId)
        return;
    bootLoader->receiveAt(data, len, arrivalNs);
    const float value = bootLoader->progress();
    if (value >= 0.0f)
        emit progress(context, value);
}

void UploadTask::canceled()
{
    std::lock_guard<std::mutex> lock(m_cancelLock);
    if (!eraseStarted) {
        m_canceled = true;
        bootLoader->cancel();
    }
}
