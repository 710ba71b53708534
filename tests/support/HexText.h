/*
 * Builds Intel HEX lines for test firmware: record writes the byte count, big-endian address, type
 * and data, appends a checksum, and renders uppercase hex ending in CRLF. The other functions wrap
 * it for the data, extended linear address, segment address and end-of-file types, plus a counting
 * byte pattern.
 */
#pragma once

#include <QByteArray>
#include <QVector>

// Builds Intel HEX lines with correct checksums for the tests.
namespace HexText {

inline QByteArray record(quint8 type, quint16 address, const QByteArray& data)
{
    QByteArray bytes;
    bytes.append(char(data.size()));
    bytes.append(char(address >> 8));
    bytes.append(char(address & 0xff));
    bytes.append(char(type));
    bytes.append(data);
    quint8 sum = 0;
    for (char c : bytes)
        sum = quint8(sum + quint8(c));
    // Negating the sum makes all bytes, checksum included, add to zero mod 256: 02 00 00 04 1D 00
    // sum to 0x23, giving checksum 0xDD.
    bytes.append(char(quint8(-sum)));
    return ':' + bytes.toHex().toUpper() + "\r\n";
}

inline QByteArray linear(quint16 upper)
{
    // Padding to four hex digits yields two bytes, high first: 0x1D00 becomes 1D 00.
    return record(0x04, 0,
                  QByteArray::fromHex(QByteArray::number(upper, 16).rightJustified(4, '0')));
}

inline QByteArray segment(quint16 base)
{
    return record(0x02, 0,
                  QByteArray::fromHex(QByteArray::number(base, 16).rightJustified(4, '0')));
}

inline QByteArray data(quint16 address, const QByteArray& bytes)
{
    return record(0x00, address, bytes);
}

inline QByteArray endOfFile()
{
    return ":00000001FF\r\n";
}

// `n` bytes counting up from `first`.
inline QByteArray counting(int n, quint8 first = 0)
{
    QByteArray b;
    for (int i = 0; i < n; ++i)
        b.append(char(quint8(first + i)));
    return b;
}

} // namespace HexText
