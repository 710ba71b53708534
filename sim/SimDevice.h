#pragma once

#include "Scenario.h"
#include "SimBootloader.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QRandomGenerator>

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
    void handleBootFrame(const QByteArray& datagram, const QHostAddress& from, quint16 port);
    void sendBootReply(const QByteArray& body, const QHostAddress& to, quint16 port);
    // True (and counted) for the share `rate` of calls, from the device's seeded generator.
    bool lose(double rate, int* counter);
    void sendLater(QUdpSocket* socket, const QByteArray& datagram, const QHostAddress& to,
                   quint16 port);
    QByteArray reply(quint32 deviceId) const;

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
    bool m_inBootloader = false;
    int m_framesIgnored = 0; // while the application ran
    int m_bootDropped = 0;
    int m_duplicated = 0;
    // Busy programming a frame: one more frame waits, any further one overflows.
    bool m_busy = false;
    bool m_frameWaiting = false;
    QByteArray m_waitingFrame;
    QHostAddress m_waitingFrom;
    quint16 m_waitingPort = 0;
    int m_overflowed = 0;
};
