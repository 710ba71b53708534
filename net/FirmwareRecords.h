#pragma once

#include <QtGlobal>

// What the bootloader sends of a firmware and checks it by: the records in file order, which
// of them the device's CRC proves once written, and the image range and CRC that READ_CRC
// asks for. The firmware model offers it through an adapter of the upload layer.
class FirmwareRecords
{
public:
    static constexpr int kMaxRecordBytes = 1024; // no record is longer

    virtual ~FirmwareRecords() = default;
    virtual int recordCount() const = 0;
    // Copies record `index` into `buffer` (kMaxRecordBytes long) and returns its byte count,
    // 0 when there is no such record.
    virtual int getRecord(int index, quint8* buffer) const = 0;
    virtual bool crcCovers(int index) const = 0;
    virtual quint32 startAddress() const = 0;
    virtual quint32 endAddress() const = 0;
    virtual quint16 crc() const = 0;
};
