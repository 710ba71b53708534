/*
 * Holds the shared upload rules: building a forced target, comparing versions, finding named
 * devices not yet seen, and handing out the process's transports.
 */
#include "upload/UploadRules.h"

#include "net/Discovery.h"
#include "net/Ethernet.h"
#include "usb/HID_WIN.h"

namespace UploadRules {

FixtureInfo forcedTarget(quint32 address)
{
    FixtureInfo f;
    f.ipAddress = address;
    return f;
}

bool isDowngrade(quint8 fileMajor, quint8 fileMinor, quint8 deviceMajor, quint8 deviceMinor)
{
    // Example: file 1.9 against device 2.0 gives 265 < 512, a downgrade; equal versions are not
    // one.
    return fileMajor * 256 + fileMinor < deviceMajor * 256 + deviceMinor;
}

NamedDevices missingNamed(const QMap<quint32, FixtureInfo>& found, const NamedDevices& named)
{
    NamedDevices missing;
    for (quint32 id : named.deviceIds) {
        if (!found.contains(id))
            missing.deviceIds.append(id);
    }
    for (quint32 address : named.addresses) {
        bool seen = false;
        // Each named address is compared with every found device's ipAddress, so the cost grows
        // with both lists.
        for (const FixtureInfo& f : found)
            seen = seen || f.ipAddress == address;
        if (!seen)
            missing.addresses.append(address);
    }
    return missing;
}

Transports processTransports()
{
    return Transports{&Ethernet::instance(), &Discovery::instance(), &HID_WIN::instance()};
}

} // namespace UploadRules
