#pragma once

#include "HexText.h"
#include "TestSupport.h"
#include "firmware/Aes.h"
#include "firmware/FirmwareCipher.h"
#include "firmware/HexManager.h"

#include <QCryptographicHash>
#include <QDir>

// Encoded firmware files for upload tests: `records` data records of `bytes` bytes each in
// the program flash, with bytes that need escaping on the wire, written through the product's
// own encoder.
namespace EncodedFirmware {

// A data record as an EHEX file holds it: the first 16 data bytes enciphered, the checksum
// that of the plain record.
inline QByteArray encodedData(quint16 address, const QByteArray& plain)
{
    AesContext ctx;
    const auto key = cipherKey();
    aesSetKey(&ctx, key.data(), 16);
    QByteArray bytes = QByteArray::fromHex(HexText::data(address, plain).mid(1).trimmed());
    if (plain.size() >= 16)
        encipherRecordBlock(ctx, reinterpret_cast<quint8*>(bytes.data()) + 4);
    return ':' + bytes.toHex() + "\r\n";
}

inline QByteArray plainHex(int records, quint32 typeId, quint8 partId, int bytes = 16,
                           const QByteArray& version = "1.0")
{
    using namespace HexText;
    QByteArray text = ";Type Id: " + QByteArray::number(typeId) +
                      "\r\n;Part Id: " + QByteArray::number(partId) + "\r\n;Version: " + version +
                      "\r\n";
    quint32 address = 0x1D000000;
    quint16 upper = 0xffff;
    for (int i = 0; i < records; ++i) {
        if (quint16(address >> 16) != upper) {
            upper = quint16(address >> 16);
            text += linear(upper);
        }
        QByteArray payload = counting(bytes, quint8(i * 7));
        payload[0] = char(0x10); // escaped on the wire, in every record
        if (bytes > 2)
            payload[2] = char(i % 3 == 0 ? 0x01 : 0x04);
        text += data(quint16(address & 0xffff), payload);
        address += quint32(bytes);
    }
    return text + endOfFile();
}

// Writes FILE.EHEX in `dir` and returns its path, or an empty string on failure.
inline QString write(const QString& dir, const QString& name, int records, quint32 typeId,
                     quint8 partId, int bytes = 16, const QByteArray& version = "1.0")
{
    const QString plain = QDir(dir).filePath(name + QStringLiteral(".hex"));
    const QString encoded = QDir(dir).filePath(name + QStringLiteral(".EHEX"));
    HexManager encoder;
    if (!TestSupport::writeFile(plain, plainHex(records, typeId, partId, bytes, version)) ||
        !encoder.encodeHexFile(plain, encoded, nullptr))
        return QString();
    return encoded;
}

// SHA-256 of the image range the device has to hold, as the simulator reports it.
inline QString imageSha256(const HexManager& firmware)
{
    const quint32 start = firmware.startAddress();
    const QByteArray range(
        reinterpret_cast<const char*>(firmware.image() + (start - HexManager::kImageBase)),
        int(firmware.endAddress() - start));
    return QString::fromLatin1(QCryptographicHash::hash(range, QCryptographicHash::Sha256).toHex());
}

} // namespace EncodedFirmware
