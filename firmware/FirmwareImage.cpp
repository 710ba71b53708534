#include "firmware/FirmwareImage.h"

#include "clock/LogCategories.h"
#include "firmware/Crc16.h"
#include "firmware/FirmwareCipher.h"
#include "firmware/HexFile.h"
#include "firmware/ImageWalk.h"

#include <QDebug>

#include <cstring>

FirmwareImage::FirmwareImage() : m_image(new quint8[kSize])
{
    std::memset(m_image.get(), 0xff, kSize);
}

FirmwareImage::~FirmwareImage() = default;

void FirmwareImage::build(const HexFile& file, bool enciphered)
{
    std::memset(m_image.get(), 0xff, kSize);
    ImageWalk walk;
    quint32 lowest = 0xffffffff;
    quint32 highestEnd = 0;
    m_recordsOutside = 0;
    m_recordsStraddling = 0;
    m_crcCovers.fill(false, file.recordCount());
    for (int r = 0; r < file.recordCount(); ++r)
        m_crcCovers[r] = place(file, r, enciphered, walk, &lowest, &highestEnd);
    markAddressRecordsCovered(file);
    if (lowest > highestEnd) {
        m_startAddress = 0;
        m_endAddress = 0;
        m_crc = 0;
    } else {
        m_startAddress = lowest & ~3u;
        m_endAddress = (highestEnd + 3) & ~3u;
        m_crc = crc16(m_image.get() + (m_startAddress - kBase), m_endAddress - m_startAddress);
    }
    qCDebug(lcFirmware) << "SIZE =" << (m_endAddress - m_startAddress) << ",  CRC =" << m_crc;
}

bool FirmwareImage::place(const HexFile& file, int r, bool enciphered, ImageWalk& walk,
                          quint32* lowest, quint32* highestEnd)
{
    int size = 0;
    const quint8* rec = file.recordData(r, &size);
    if (size == 0)
        return false;
    const quint32 n = rec[0];
    if (size < int(5 + n))
        return false; // never stored, but the image is never filled from past a record
    // The first block of a long record is enciphered in EHEX files: work on a copy.
    quint8 head[16];
    const quint8* data = rec + 4;
    const quint8* first = data;
    const bool decipher = enciphered && n >= 16;
    if (decipher) {
        std::memcpy(head, data, 16);
        decipherRecordBlock(file.cipher(), head);
        first = head;
    }
    quint32 address = 0;
    const ImageWalk::Placement placement =
        walk.place(rec[3], quint16(rec[1] * 256 + rec[2]), first, int(n), &address);
    if (placement == ImageWalk::Placement::Outside)
        ++m_recordsOutside;
    else if (placement == ImageWalk::Placement::Straddles)
        ++m_recordsStraddling;
    if (placement != ImageWalk::Placement::Inside)
        return false;
    *highestEnd = qMax(*highestEnd, address + n);
    *lowest = qMin(*lowest, address);
    quint8* target = m_image.get() + (address - kBase);
    if (decipher) {
        std::memcpy(target, head, 16);
        std::memcpy(target + 16, data + 16, n - 16);
    } else {
        std::memcpy(target, data, n);
    }
    return true;
}

void FirmwareImage::markAddressRecordsCovered(const HexFile& file)
{
    // An address record counts as verified when the next record that is not one places data
    // in the image: lost, it would move that data away from where the CRC expects it.
    bool nextInImage = false;
    for (int r = file.recordCount() - 1; r >= 0; --r) {
        int size = 0;
        const quint8* rec = file.recordData(r, &size);
        const bool address = size >= 4 && (rec[3] == 0x02 || rec[3] == 0x04);
        if (address)
            m_crcCovers[r] = nextInImage;
        else
            nextInImage = m_crcCovers[r];
    }
}
