#pragma once

#include "sim/Scenario.h"
#include "sim/SimBootloader.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QRandomGenerator>
#include <QVector>

class QUdpSocket;

// One simulated device: it answers discovery polls and ENTER_PROGRAM requests from its own
// address, and counts what it saw.
class SimDevice : public QObject
{
    Q_OBJECT
public:
    SimDevice(const DeviceConfig& config, QObject* parent);

    bool open(QString* error);
    // A poll that reached one of the shared poll sockets.
    void handlePoll(const QByteArray& datagram, quint16 port, const QHostAddress& from,
                    quint16 fromPort);
    QJsonObject summary() const;
    const DeviceConfig& config() const { return m_config; }

private:
    void readAppSocket();
    void readBootSocket();
    // A frame that reached the device: taken now, held while it is busy, or lost.
    void takeFrame(const QByteArray& datagram, const QHostAddress& from, quint16 port, int frame);
    // Whether the device keeps silent on this command (silentOn and what releases it).
    bool holdsSilent(quint8 command);
    void handleBootFrame(const QByteArray& datagram, const QHostAddress& from, quint16 port,
                         int frame);
    void sendBootReply(const QByteArray& body, const QHostAddress& to, quint16 port, int frame);
    // The PROGRAM_FLASH frame's number, counted from 1 as they first arrive; 0 for others.
    int frameNumber(const QByteArray& datagram);
    // Whether the frame faults apply to frame `frame` (0: not a PROGRAM_FLASH frame).
    bool inFaultStretch(int frame) const;
    // The median time between PROGRAM_FLASH frames lately, in milliseconds.
    double roundTripMs() const;
    void send(const QByteArray& datagram, const QHostAddress& to, quint16 port, double delayMs);
    // True (and counted) for the share `rate` of calls, from the device's seeded generator.
    bool lose(double rate, int* counter);
    void sendLater(QUdpSocket* socket, const QByteArray& datagram, const QHostAddress& to,
                   quint16 port);
    QByteArray reply(quint32 deviceId) const;
    // Switched on (its appearance time has come) and not restarting.
    bool answers() const;
    // The new application has started: the restart, and what the device is after it.
    void applicationStarted();
    void restarted();
    bool bindSockets(QString* error);

    DeviceConfig m_config;
    QUdpSocket* m_bootSocket = nullptr; // its address, port 6234: replies leave from here
    QUdpSocket* m_appSocket = nullptr;  // its address, the application port
    QRandomGenerator m_random;

    int m_polls = 0;
    QMap<quint16, int> m_pollsByPort;
    QByteArray m_lastPoll;
    int m_replies = 0;
    int m_dropped = 0;
    int m_enterProgram = 0;
    QByteArray m_lastEnterProgram;
    int m_acks = 0;

    SimBootloader m_bootloader;
    QByteArray m_fileAtAppStart; // DeviceConfig::readAtAppStart as it was then
    bool m_fileRead = false;
    bool m_inBootloader = false;
    int m_framesIgnored = 0; // while the application ran
    int m_bootDropped = 0;
    int m_duplicated = 0;
    // Busy programming a frame: one more frame waits, any further one overflows.
    bool m_busy = false;
    bool m_frameWaiting = false;
    QByteArray m_waitingFrame;
    int m_waitingNumber = 0;
    QHash<QByteArray, int> m_frameNumbers;
    QElapsedTimer m_clock;
    qint64 m_lastFrameNs = -1;
    QVector<qint64> m_frameGapsNs; // the last few, oldest first
    int m_heldBack = 0;
    bool m_uploading = false; // since its first bootloader command, until JMP_TO_APP
    int m_inboundDuplicated = 0;
    int m_longProgramming = 0;
    bool m_forgotFrame = false;
    bool m_droppedFrame = false;
    QHostAddress m_waitingFrom;
    quint16 m_waitingPort = 0;
    int m_overflowed = 0;

    QElapsedTimer m_life;        // since the start: when it appears
    qint64 m_silentUntilMs = 0;  // restarting until then (m_life's time)
    int m_applicationStarts = 0; // new applications started, over the series
    int m_seriesLeft = 0;        // devices still to come at this place after this one
    DeviceConfig m_first;        // as the scenario gave it: what each next one starts as
};
