#pragma once

#include "firmware/Wire.h"
#include "net/AckJudge.h"
#include "net/BootFrame.h"
#include "net/FirmwareRecords.h"
#include "net/FrameLink.h"
#include "net/Transports.h"

#include <QHostAddress>
#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// Speaks the command protocol of one device's resident bootloader for one upload: each
// command goes out as a frame, is repeated at its interval until the reply comes, and fails
// when its time-out passes. PROGRAM_FLASH streams the firmware's records, each frame
// acknowledged before the next is sent.
//
// sendCommand() blocks the calling thread; receive() and cancel() are called from another
// thread (the one that reads the transport's data). The frame buffer is only touched under
// a lock: building the next frame (receiving side) and sending the current one (waiting side)
// never overlap. The receiving side sends each PROGRAM_FLASH frame after the first itself, as
// soon as the acknowledgement of the one before is decoded; the waiting side repeats it.
//
// Replies carry no sequence number, and a device or the network may send one twice or hold
// it back, so which reply acknowledges which PROGRAM_FLASH frame is decided by AckJudge, from
// times alone; this class only feeds it the builds, sends and arrivals and acts on its
// answers. In short: frames READ_CRC cannot prove (and in careful mode every frame) leave on a
// quiet line and take their first reply; after an unproven frame's acknowledgement the line
// must stay quiet for the guard again, or the frame is sent again; other frames take the fast
// path (replies older than the frame, owed to extra sends or too quick are not theirs). The
// guard: at least 50 ms and four times the 90th percentile of the recent round trips, and for
// unproven frames at least the repeat interval once copies were seen or in careful mode. Not
// caught: an unproven frame lost and a single copy held back longer than the guard arriving
// after it left, with no other copy seen (see AckJudge).
class BootLoader : public QObject
{
    Q_OBJECT
public:
    static constexpr int kFrameCapacity = 1000;
    static constexpr int kStagingCapacity = 1500;
    static constexpr int kMaxRecordsPerFrame = 41;
    static constexpr quint16 kPort = Wire::kBootloaderPort;

    enum Transport
    {
        Udp = 0,
        Usb = 1
    };

    BootLoader(const FirmwareRecords* firmware, const Transports& transports,
               QObject* parent = nullptr);

    // Frames go over UDP to the target, or to the USB link (setUsbLink); any other mode
    // sends nothing.
    void setTransport(Transport transport);
    void setTransport(TransportMode mode) { setTransport(Transport(int(mode))); }
    void setTarget(const QHostAddress& address);
    // The USB device's link, which the upload layer wires in.
    void setUsbLink(FrameLink* link);

    // Runs one command to its end: true when it completed, false when its time-out passed
    // (or when there was nothing to send).
    bool sendCommand(quint8 code, int timeoutMs, int intervalMs);
    // -1.0 while a command other than PROGRAM_FLASH waits; during PROGRAM_FLASH the share of
    // the records placed in frames; 1.0 once it has completed.
    float progress() const { return m_progress.load(); }
    // The reply that completed the last command: code, payload, CRC.
    const quint8* reply() const { return m_reply; }
    // Its length in bytes, CRC included.
    int replyLength() const { return m_replyLength; }
    // Asks the device's application to start the bootloader. Returns once the request is
    // handed over; waits only while discovery is busy with another request. It goes through
    // discovery on purpose: the request is a discovery datagram, sent to the application's
    // port, and its acknowledgement comes back as one.
    void enterProgram(quint32 deviceId, quint16 port, int timeoutMs, int intervalMs);

    static QString commandName(quint8 code);

public slots:
    bool cancel();
    bool proceed();
    void receive(quint8* data, int len);

public:
    // receive() for bytes the transport read at arrivalNs (Ethernet::monotonicNs); 0 when
    // that is not known (taken as now).
    void receiveAt(quint8* data, int len, qint64 arrivalNs);
    // Every PROGRAM_FLASH frame drained (see above), not only those the CRC cannot see.
    void setCareful(bool careful);
    // PROGRAM_FLASH acknowledgements of the current command that did not move the transfer
    // on (see above), the replies held as suspect copies, and the frames sent drained.
    int uncountedAcknowledgements() const { return m_uncounted.load(); }
    int suspectedCopies() const { return m_suspected.load(); }
    int drainedFrames() const { return m_drained.load(); }
    // The quiet time a drained frame waits for, from what this bootloader has seen so far.
    int guardMs() const;

private:
    using Clock = std::chrono::steady_clock;
    bool buildFrame(quint8 code);
    // Puts the next records (at most 41, and no more than a frame holds) into the staging
    // area after the code; the body's length, or 0 when none is left or one fits no frame.
    int stageRecords();
    void transmit();
    // transmit() from the receiving side; the waiting side restarts its timers from it.
    void transmitHere();
    bool decodeFrame(const quint8* data, quint16 len);
    void handleReply(qint64 arrivalNs);
    // Copies the decoded reply, which the next datagram may overwrite, for the waiting side.
    void keepReply();
    float currentProgress() const;

    // These fields keep their established names (no m_ prefix) on purpose: the protocol's
    // description and its logs speak of them so.
    quint8 txFrame[kFrameCapacity] = {};
    int txLength = 0;
    quint8 command = 0;
    std::atomic<bool> done{false};
    std::atomic<int> timeoutMs{0};
    int intervalMs = 0;
    std::atomic<float> m_progress{-1.0f};
    const FirmwareRecords* firmware;
    QHostAddress target;
    Transport transport = Udp;
    UdpFrameLink m_udp;
    FrameLink* m_usb = nullptr;
    FrameLink* m_link = &m_udp; // where transmit() sends
    quint32 recordIndex = 0;

    Transports m_transports;
    quint8 m_staging[kStagingCapacity] = {};
    quint8 m_record[FirmwareRecords::kMaxRecordBytes] = {};
    BootFrame::Decoder m_decoder; // receiving side only
    quint8 m_reply[BootFrame::Decoder::kCapacity] = {};
    int m_replyLength = 0;
    bool m_unsendable = false; // a record fits in no frame
    bool m_woken = false;
    // A PROGRAM_FLASH frame sent by the receiving side, and when.
    bool m_frameSentHere = false;
    std::chrono::steady_clock::time_point m_lastFrameSent;
    // The frame in progress is acknowledged: on to the next one (under the lock).
    void advance();
    void noteHeard(qint64 arrivalNs);
    bool m_careful = false;
    bool m_frameUnproven = false; // the staged records hold one the CRC does not cover
    AckJudge m_judge;             // under the lock
    std::atomic<int> m_uncounted{0};
    std::atomic<int> m_suspected{0};
    std::atomic<int> m_drained{0};
    std::mutex m_lock;
    std::condition_variable m_changed;
};
