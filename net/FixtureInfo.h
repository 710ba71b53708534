#pragma once

#include <QString>
#include <QtGlobal>

#include <cstring>

// One found device, laid out exactly as bytes 15 to 159 of its discovery reply, with the
// address turned into host byte order.
#pragma pack(push, 1)
struct FixtureInfo
{
    quint32 ipAddress = 0; // host byte order
    quint16 appPort = 0;   // 0: the device takes no ENTER_PROGRAM request
    char deviceName[128] = {};
    quint32 typeId = 0;
    quint32 deviceId = 0;
    quint8 partId = 0;
    quint8 majorVersion = 0;
    quint8 minorVersion = 0;

    // The name (UTF-8) up to its zero byte, or all 128 bytes when it has none.
    QString name() const
    {
        const void* zero = std::memchr(deviceName, 0, sizeof deviceName);
        const int length =
            zero ? int(static_cast<const char*>(zero) - deviceName) : int(sizeof deviceName);
        return QString::fromUtf8(deviceName, length);
    }
};
#pragma pack(pop)

static_assert(sizeof(FixtureInfo) == 145, "FixtureInfo mirrors 145 bytes of the reply");
