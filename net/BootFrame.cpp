/*
 * Encodes bootloader frames and decodes replies: encode() appends the CRC and stuffs the body
 * between SOH and EOT, while Decoder rebuilds a body byte by byte across calls until an EOT closes
 * one whose CRC checks.
 */
#include "net/BootFrame.h"

#include "firmware/Crc16.h"

namespace BootFrame {

int stuffedSize(const quint8* data, int length)
{
    int size = length;
    for (int i = 0; i < length; ++i)
        size += needsEscape(data[i]) ? 1 : 0;
    return size;
}

int encode(quint8* body, int length, quint8* frame, int capacity)
{
    // The CRC covers code and payload only and is stored low byte first, so body needs two spare
    // bytes past length.
    const quint16 crc = crc16(body, quint32(length));
    body[length] = quint8(crc & 0xff);
    body[length + 1] = quint8(crc >> 8);
    length += 2;
    if (2 + stuffedSize(body, length) > capacity)
        return 0;
    int n = 0;
    frame[n++] = SOH;
    for (int i = 0; i < length; ++i) {
        if (needsEscape(body[i]))
            frame[n++] = DLE;
        frame[n++] = body[i];
    }
    frame[n++] = EOT;
    return n;
}

bool Decoder::feed(const quint8* data, quint16 length)
{
    for (int i = 0; i < length; ++i) {
        // A body past 252 bytes is dropped before the next byte is stored, keeping store() inside
        // the 255-byte buffer.
        if (m_length > kMaxLength)
            m_length = 0;
        const quint8 byte = data[i];
        if (m_escape) {
            m_escape = false;
            store(byte);
            continue;
        }
        switch (byte) {
        case SOH:
            m_length = 0;
            break;
        case DLE:
            m_escape = true;
            break;
        case EOT:
            // Needs the code and two CRC bytes; a failed check leaves the bytes in place until the
            // next SOH.
            if (m_length >= 3) {
                const quint16 got = quint16(m_body[m_length - 2] | (m_body[m_length - 1] << 8));
                if (crc16(m_body, quint32(m_length - 2)) == got)
                    return true;
            }
            break;
        default:
            store(byte);
            break;
        }
    }
    return false;
}

} // namespace BootFrame
