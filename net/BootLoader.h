#pragma once

#include "BootFrame.h"
#include "FrameLink.h"
#include "HexManager.h"
#include "Transports.h"
#include "Wire.h"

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
// Replies carry no sequence number, and a device or the network may send one twice. A copy of
// the acknowledgement of frame k, taken for that of frame k + 1, would make the sender run
// ahead of a device that is still programming, whose receive buffer then overflows: frames
// would be lost while the transfer "completed". So a PROGRAM_FLASH acknowledgement moves the
// transfer on only when it can be the reply of the frame in progress:
// - one that reached this machine before the frame first left is not (a copy, or a late
//   reply to an earlier frame);
// - while earlier frames were sent more than once, the next replies may be theirs: as many as
//   such extra sends are set against them first (unless the frame in progress has had to be
//   repeated since, which shows that they were lost);
// - one that comes sooner after the frame left, or after the reply before it, than a third of
//   this transfer's usual round trip (the median of the last few) looks like a copy: the frame
//   is sent once more (the device takes it as a repeat) and the next reply that does not look
//   like one counts.
// Where nothing is ambiguous (one send per frame, replies that take their time) every reply
// moves the transfer on at once, as the protocol has it.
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

    BootLoader(HexManager* firmware, const Transports& transports, QObject* parent = nullptr);

    // Frames go over UDP to the target, or to the USB link (setUsbLink); any other mode
    // sends nothing.
    void setTransport(Transport transport);
    void setTransport(int mode) { setTransport(Transport(mode)); }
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
    // PROGRAM_FLASH acknowledgements of the current command that did not move the transfer
    // on (see above), and the frames sent once more to confirm one.
    int uncountedAcknowledgements() const { return m_uncounted.load(); }
    int confirmations() const { return m_confirmations.load(); }

private:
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
    std::atomic<bool> framePending{false};
    std::atomic<int> timeoutMs{0};
    int intervalMs = 0;
    std::atomic<float> m_progress{-1.0f};
    HexManager* firmware;
    QHostAddress target;
    Transport transport = Udp;
    UdpFrameLink m_udp;
    FrameLink* m_usb = nullptr;
    FrameLink* m_link = &m_udp; // where transmit() sends
    quint32 recordIndex = 0;

    Transports m_transports;
    quint8 m_staging[kStagingCapacity] = {};
    quint8 m_record[HexManager::kMaxRecordBytes] = {};
    BootFrame::Decoder m_decoder; // receiving side only
    quint8 m_reply[BootFrame::Decoder::kCapacity] = {};
    int m_replyLength = 0;
    bool m_unsendable = false; // a record fits in no frame
    bool m_woken = false;
    // A PROGRAM_FLASH frame sent by the receiving side, and when.
    bool m_frameSentHere = false;
    std::chrono::steady_clock::time_point m_lastFrameSent;
    // The acknowledgement rules of PROGRAM_FLASH (receiving side, under the lock).
    bool acknowledges(qint64 arrivalNs);
    bool m_frameLeft = false;  // the frame in progress has been sent
    qint64 m_frameLeftNs = 0;  // when it first left (Ethernet::monotonicNs)
    int m_sends = 0;           // its sends, repeats included
    bool m_confirming = false; // sent once more because a reply looked like a copy
    int m_owed = 0;            // replies that extra sends of earlier frames may still bring
    qint64 m_lastReplyNs = 0;  // arrival of the last PROGRAM_FLASH reply
    // Round trips of frames sent once, to their first reply: the last kRoundTrips of them.
    static constexpr int kRoundTrips = 9;
    qint64 m_roundTrips[kRoundTrips] = {};
    int m_roundTripCount = 0;
    bool m_firstReplySeen = false; // of the frame in progress
    // When the frame in progress was sent (Ethernet::monotonicNs), its last kSendTimes sends.
    static constexpr int kSendTimes = 64;
    qint64 m_sendTimes[kSendTimes] = {};
    std::atomic<int> m_uncounted{0};
    std::atomic<int> m_confirmations{0};
    std::mutex m_lock;
    std::condition_variable m_changed;
};
