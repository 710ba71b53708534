#pragma once

#include "net/FixtureInfo.h"
#include "upload/UploadSession.h"

#include <QSet>
#include <QString>

class HexManager;

// What `firmware-cli upload` tells the user beside the results, in one place, so that a
// search and a watch say it in the same words.
namespace UploadNotes {

// A path as the user gave it, written so that a shell takes it back as one argument.
QString commandPath(const QString& path);

// Several devices answered with one device id: only `uploaded` is uploaded to.
QString sharedDeviceId(quint32 deviceId, const QSet<quint32>& addresses, quint32 uploaded);

// How the user may go on with a target after its result, or empty: a device that may still
// wait in its bootloader, or (in a watch, which tries no device twice) one that failed.
// `file` is the path of its firmware as the user gave it.
QString hint(const FixtureInfo& fixture, const UploadSession::Result& result, const QString& file,
             bool watch);

// A search that ended with fewer devices than --expect asked for.
QString expectedShortfall(int answered, quint32 expected);

// Why a device that runs a newer version than its file is left out.
QString newerThanFile(const FixtureInfo& fixture, const HexManager& file);

// Why a watch leaves a device that runs its file's version alone.
QString upToDate(const FixtureInfo& fixture);

// One of several files that no device took.
QString fileNotTaken(const QString& path);

} // namespace UploadNotes
