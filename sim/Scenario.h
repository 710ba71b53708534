#pragma once

#include "firmware/Wire.h"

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
    QList<quint16> pollPorts{Wire::kPollPorts[0], Wire::kPollPorts[1], Wire::kPollPorts[2]};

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

    // The bootloader (port 6234 of the device's address).
    QByteArray key;             // 16 bytes: the cipher key it deciphers records with
    QByteArray mask;            // 4 bytes: its block mask
    bool inBootloader = false;  // answers frames before any ENTER_PROGRAM (default: no app port)
    double bootDropRate = 0.0;  // share of frames lost on the way in, and of replies on the way out
    double duplicateRate = 0.0; // share of replies sent twice
    // The copy leaves this long after its original: milliseconds, plus round trips as the
    // device measures them (the time between two PROGRAM_FLASH frames, the median of the last
    // few); 0 and 0: back to back.
    int duplicateDelayMs = 0;
    double duplicateDelayRoundTrips = 0.0;
    double holdBackRate = 0.0;         // share of replies held back (later ones may overtake them)
    int holdBackMs = 0;                // by this long
    double inboundDuplicateRate = 0.0; // share of the host's frames that arrive twice
    int inboundDuplicateDelayMs = 0;   // the second arrival this long after the first
    int bootDelayMs = 0;               // every reply this late
    // A PROGRAM_FLASH frame keeps the device busy this long before it answers; meanwhile
    // its receive buffer holds one more frame, and any further frame is lost.
    int programDelayMs = 0;
    // A share of PROGRAM_FLASH frames keeps it busy this long instead.
    double programDelayLongRate = 0.0;
    int programDelayLongMs = 0;
    // The faults of PROGRAM_FLASH frames and their replies (copies, held back replies,
    // frames arriving twice, long programming) only for frames from..to, counted from 1 in
    // the order they first arrive; 0: no bound.
    int faultFromFrame = 0;
    int faultToFrame = 0;
    // > 0: acknowledges that PROGRAM_FLASH frame the first time it comes without programming
    // it (a device that loses a frame after all); 0: never.
    int forgetFrameOnce = 0;
    // > 0: that PROGRAM_FLASH frame is lost on the way in the first time it comes; 0: never.
    int dropFrameOnce = 0;
    bool splitReplies = false;  // each reply in two datagrams
    bool junkBeforeSoh = false; // bytes before the frame's SOH
    qint64 bootTypeId = -1;     // >= 0: the type id READ_BOOT_INFO reports instead
    bool wrongCrc = false;      // READ_CRC reports a CRC that is off
    QString silentOn;           // the name of a command it never answers
    QString silentUntilFile;    // set: silentOn holds only until this file exists
    // > 0: silentOn holds only until this many devices of the scenario have been held on
    // their silentOn at the same time (they are then all answered)
    int silentUntilHeld = 0;

    // A file (a test's history) whose content the device keeps when it is first told to start
    // its application; its summary gives it as "fileAtAppStart".
    QString readAtAppStart;

    // Over time.
    int appearAfterMs = 0;  // silent (switched off) until this long after the start
    QString appearWithFile; // set: silent (switched off) until this file exists
    // When its new application starts: silent this long (a restart), then it answers with
    // this version (unset: the one it had) and from this address (unset: its own).
    int restartMs = 0;
    bool versionAfterUpload = false;
    quint8 majorAfterUpload = 0;
    quint8 minorAfterUpload = 0;
    QHostAddress addressAfterUpload;
    // > 1: that many devices take this place one after another (a production line's bench):
    // once one's new application has started and the restart is over, the next appears with
    // device id + 1, the first one's version and an empty flash.
    int series = 1;
};

struct Scenario
{
    QList<DeviceConfig> devices;
};

// Reads a JSON scenario; on failure returns false with a message in *error.
bool loadScenario(const QString& path, Scenario* scenario, QString* error);
