/*
 * Decides what to do with one found device by testing, in a fixed order, whether it was handled,
 * whether a file fits its type and part, whether it is up to date and whether the file would
 * downgrade it; the first match wins.
 */
#include "upload/TargetChoice.h"

#include "firmware/HexManager.h"
#include "upload/FirmwareSet.h"
#include "upload/UploadRules.h"

namespace TargetChoice {

Choice choose(const FixtureInfo& device, const FirmwareSet& files, const Options& options)
{
    // A device handled once is not looked at again, whatever it answers with now.
    if (options.handled.contains(quint32(device.deviceId)))
        return {Verdict::AlreadyDone, files.fileFor(device.typeId, device.partId)};
    HexManager* file = files.fileFor(device.typeId, device.partId);
    if (!file)
        return {Verdict::NoFile, nullptr};
    const FirmwareInfo& info = file->info();
    // Example: a device on 2.3 with a 2.3 file is UpToDate only in a watch; otherwise it reaches
    // the downgrade check and passes it.
    if (options.leaveUpToDate && device.majorVersion == info.majorVersion &&
        device.minorVersion == info.minorVersion)
        return {Verdict::UpToDate, file};
    if (!options.allowDowngrade &&
        UploadRules::isDowngrade(info.majorVersion, info.minorVersion, device.majorVersion,
                                 device.minorVersion))
        return {Verdict::Newer, file};
    return {Verdict::Upload, file};
}

} // namespace TargetChoice
