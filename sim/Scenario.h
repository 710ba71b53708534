#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

// What one simulated device is and how it misbehaves.
struct DeviceConfig
{
    QHostAddress address;
    quint32 deviceId = 0;
    QString name;
    quint32 typeId = 0;
    quint8 partId = 0;
    quint8 majorVersion = 0;
    quint8 minorVersion = 0;
    quint16 appPort = 0;
    QList<quint16> pollPorts{6454, 3101, 5568};

    // Faults.
    bool answerAnyPoll = false; // answer polls of any type and part
    int replyDelayMs = 0;       // answer this late
    double dropRate = 0.0;      // share of received datagrams ignored
    quint32 seed = 1;           // of the drop decisions
    qint64 replyTypeId = -1;    // >= 0: the type id the reply carries instead
    int replyPartId = -1;       // >= 0: the part id the reply carries instead
    bool shortReply = false;    // reply with the 15-byte header only
    bool longName = false;      // a name of 128 bytes without a zero byte
    bool ackEnterProgram = true;
    int replyCopies = 1;      // replies per poll, the k-th carrying device id + k (a flood)
    quint16 probeTokenTo = 0; // != 0: broadcasts the transport's probe token to this port
};

struct Scenario
{
    QList<DeviceConfig> devices;
};

// Reads a JSON scenario; on failure returns false with a message in *error.
bool loadScenario(const QString& path, Scenario* scenario, QString* error);
