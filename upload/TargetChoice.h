#pragma once

#include "net/FixtureInfo.h"

#include <QSet>

class FirmwareSet;
class HexManager;

// Which file a found device takes, or why it is left alone: one rule for every face that
// uploads to devices as they are found (firmware-cli's searches and its watch, the window's
// table). Only the decision lives here; each face says it to the user in its own words.
namespace TargetChoice {

enum class Verdict
{
    Upload,      // takes `file`
    UpToDate,    // runs the file's version and the caller leaves such devices alone
    Newer,       // runs a newer version than the file, and downgrades are not allowed
    AlreadyDone, // its device id was handled earlier in this run: never taken again
    NoFile       // no file is for its type id and part id
};

struct Options
{
    bool allowDowngrade = false;
    // A watch leaves a device that runs the file's version alone; a search or the window's
    // table uploads to it, as the user chose it.
    bool leaveUpToDate = false;
    // Device ids this run has handled (uploaded to, whatever the result, or left alone). A
    // device that passed comes back from its new application with a new version, or at
    // another address, and must not be taken for a new one; one that failed is not retried.
    QSet<quint32> handled;
};

struct Choice
{
    Verdict verdict = Verdict::NoFile;
    // The file of the device's type id and part id (also when it is left alone, for the
    // reason's text); null with NoFile.
    HexManager* file = nullptr;
};

Choice choose(const FixtureInfo& device, const FirmwareSet& files, const Options& options);

} // namespace TargetChoice
