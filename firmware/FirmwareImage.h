#pragma once

#include "firmware/Wire.h"

#include <QVector>

#include <memory>

class HexFile;
class ImageWalk;

// The PIC32 program flash as a firmware file fills it (erased bytes 0xff elsewhere): the
// range its data covers, rounded out to whole words, the CRC-16 the device computes over
// that range, and which records that CRC proves once the device has them.
class FirmwareImage
{
public:
    static constexpr quint32 kBase = Wire::kFlashBase;
    static constexpr quint32 kSize = Wire::kFlashSize;

    FirmwareImage();
    ~FirmwareImage();

    // Fills the image from the records of `file`; `enciphered`: the first block of each long
    // record is enciphered, as in an EHEX file.
    void build(const HexFile& file, bool enciphered);

    const quint8* bytes() const { return m_image.get(); }
    quint32 startAddress() const { return m_startAddress; }
    quint32 endAddress() const { return m_endAddress; }
    quint16 crc() const { return m_crc; }
    bool isEmpty() const { return m_endAddress <= m_startAddress; }
    int recordsOutside() const { return m_recordsOutside; }
    int recordsStraddling() const { return m_recordsStraddling; }
    // See HexManager::crcCovers().
    bool crcCovers(int index) const
    {
        return index >= 0 && index < m_crcCovers.size() && m_crcCovers[index];
    }

private:
    // Places record `r` in the image; true when it landed there.
    bool place(const HexFile& file, int r, bool enciphered, ImageWalk& walk, quint32* lowest,
               quint32* highestEnd);
    void markAddressRecordsCovered(const HexFile& file);

    std::unique_ptr<quint8[]> m_image; // kSize bytes, on the heap: threads have small stacks
    quint32 m_startAddress = 0;
    quint32 m_endAddress = 0;
    quint16 m_crc = 0;
    int m_recordsOutside = 0;
    int m_recordsStraddling = 0;
    QVector<bool> m_crcCovers; // per record
};
