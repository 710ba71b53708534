/*
 * Adapts a loaded HexManager to the FirmwareRecords interface: each override forwards to the
 * same-named call on the wrapped object, which is not owned and must outlive this adapter. The
 * static_assert ties both record buffer sizes together, so a buffer sized for one fits the other.
 */
#pragma once

#include "firmware/HexManager.h"
#include "net/FirmwareRecords.h"

// A loaded firmware file as the bootloader reads it.
class HexRecords : public FirmwareRecords
{
public:
    explicit HexRecords(const HexManager* firmware) : m_firmware(firmware) {}
    static_assert(kMaxRecordBytes == HexManager::kMaxRecordBytes, "one record buffer size");

    int recordCount() const override { return m_firmware->recordCount(); }
    int getRecord(int index, quint8* buffer) const override
    {
        return m_firmware->getRecord(index, buffer);
    }
    bool crcCovers(int index) const override { return m_firmware->crcCovers(index); }
    quint32 startAddress() const override { return m_firmware->startAddress(); }
    quint32 endAddress() const override { return m_firmware->endAddress(); }
    quint16 crc() const override { return m_firmware->crc(); }

private:
    const HexManager* m_firmware;
};
