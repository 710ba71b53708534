#include "firmware/Crc16.h"

namespace {
// Entry i is i * 0x1021 in carry-less arithmetic: the CRC runs a nibble at a time.
constexpr quint16 kNibbleTable[16] = {0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50a5,
                                      0x60c6, 0x70e7, 0x8108, 0x9129, 0xa14a, 0xb16b,
                                      0xc18c, 0xd1ad, 0xe1ce, 0xf1ef};
} // namespace

quint16 crc16(const quint8* data, quint32 length)
{
    quint16 crc = 0;
    for (quint32 i = 0; i < length; ++i) {
        const quint8 byte = data[i];
        crc = quint16((crc << 4) ^ kNibbleTable[(crc >> 12) ^ (byte >> 4)]);
        crc = quint16((crc << 4) ^ kNibbleTable[(crc >> 12) ^ (byte & 0x0f)]);
    }
    return crc;
}
