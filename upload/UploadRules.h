#pragma once

#include "net/FixtureInfo.h"
#include "net/Transports.h"

#include <QList>
#include <QMap>

// The rules of an upload run that the window and firmware-cli share.
namespace UploadRules {

// The device of a forced upload waits in its bootloader at this fixed address.
constexpr quint32 kForcedAddress = 0xC0A80101; // 192.168.1.1

// A forced upload's target: any device type (type id 0) and no request to leave the
// application first (application port 0).
FixtureInfo forcedTarget(quint32 address = kForcedAddress);

// Whether uploading a file of version fileMajor.fileMinor would take a device that runs
// deviceMajor.deviceMinor back to an older version (versions compare as major * 256 + minor).
bool isDowngrade(quint8 fileMajor, quint8 fileMinor, quint8 deviceMajor, quint8 deviceMinor);

// Devices named by id or by address.
struct NamedDevices
{
    QList<quint32> deviceIds;
    QList<quint32> addresses; // IPv4, host byte order
    bool isEmpty() const { return deviceIds.isEmpty() && addresses.isEmpty(); }
};

// Those of `named` that are not among the devices found (keyed by device id). A search for
// named devices may end once none is missing.
NamedDevices missingNamed(const QMap<quint32, FixtureInfo>& found, const NamedDevices& named);

// The process-wide links (UDP endpoint, discovery, USB monitor), for a program that wires
// itself together; tests build their own.
Transports processTransports();

} // namespace UploadRules
