#pragma once

#include "net/FixtureInfo.h"
#include "upload/UploadRules.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

class HexManager;

// What an upload call chooses: the devices asked for, the targets found for them with the file
// each takes, those left out and why, and what the user should know; shared by the command,
// its search view and its report.
namespace UploadCli {

// How the results (and, as JSON lines, the events) are printed.
enum class Output
{
    Text,
    Json,     // one object at the end
    JsonLines // one object per event
};

// What the user asked to upload to, before the search.
struct Selection
{
    bool all = false;
    bool force = false;
    bool watch = false;
    bool allowDowngrade = false;
    quint32 expect = 0;              // > 0: an --all search ends once this many have answered
    UploadRules::NamedDevices named; // by --device and --address
};

// A target left out, with the reason; these count as not passed.
struct Skipped
{
    QString who;
    QString reason;
};

// A device to upload to and the file it takes.
struct Target
{
    FixtureInfo fixture;
    HexManager* file = nullptr;
};

// The targets an upload goes to, those left out, and what the user should know.
struct Chosen
{
    QList<Target> targets;
    QList<Skipped> skipped;
    QStringList warnings;
    // A watch's: the devices left alone because they run the file's version.
    bool watch = false;
    QList<Skipped> upToDate;
    // --expect's N, and whether fewer answered.
    quint32 expected = 0;
    int answered = 0;
    // Of several files, those that no device took (as the user gave them).
    QStringList filesNotTaken;
};

inline QString versionText(quint8 major, quint8 minor)
{
    return QStringLiteral("%1.%2").arg(major).arg(minor);
}

inline QString who(const FixtureInfo& f)
{
    return QStringLiteral("%1 (device id %2)")
        .arg(QHostAddress(f.ipAddress).toString())
        .arg(f.deviceId);
}

} // namespace UploadCli
