#pragma once

#include <QString>

// What an encoded firmware file says about itself, plus what the last load found.
struct FirmwareInfo
{
    QString manufacturer;
    QString deviceName;
    quint32 typeId = 0;
    quint8 partId = 0;
    quint8 majorVersion = 0;
    quint8 minorVersion = 0;
    QString releaseNote;
    qint32 fileSize = 0; // low 32 bits of the size of the file last opened
    bool valid = false;  // the last load produced records and met no foreign line
};
