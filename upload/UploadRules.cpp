#include "UploadRules.h"

#include "Discovery.h"
#include "Ethernet.h"
#include "HID_WIN.h"

namespace UploadRules {

FixtureInfo forcedTarget(quint32 address)
{
    FixtureInfo f;
    f.ipAddress = address;
    return f;
}

bool isDowngrade(quint8 fileMajor, quint8 fileMinor, quint8 deviceMajor, quint8 deviceMinor)
{
    return fileMajor * 256 + fileMinor < deviceMajor * 256 + deviceMinor;
}

bool allNamedFound(const QMap<quint32, FixtureInfo>& found, const QList<quint32>& deviceIds,
                   const QList<quint32>& addresses)
{
    for (quint32 id : deviceIds) {
        if (!found.contains(id))
            return false;
    }
    for (quint32 address : addresses) {
        bool seen = false;
        for (const FixtureInfo& f : found)
            seen = seen || f.ipAddress == address;
        if (!seen)
            return false;
    }
    return true;
}

Transports processTransports()
{
    return Transports{&Ethernet::instance(), &Discovery::instance(), &HID_WIN::instance()};
}

} // namespace UploadRules
