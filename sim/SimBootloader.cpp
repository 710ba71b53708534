/*
 * Simulates a device's resident bootloader. handle() unframes one datagram, checks its CRC and
 * runs one of five command codes against a flash window that starts zero-filled; frame() wraps the
 * reply body the caller sends back. PROGRAM_FLASH bodies are record lines that program() deciphers
 * and writes by AND-ing onto the window. The segment and linear address bases persist from frame
 * to frame until ERASE_FLASH or a record of another type clears them. Counters build up across
 * calls, and summary() reports them with a SHA-256 of the programmed span.
 */
#include "sim/SimBootloader.h"

#include "firmware/Aes.h"
#include "firmware/Crc16.h"
#include "firmware/Wire.h"

#include <QCryptographicHash>
#include <QJsonObject>

#include <cstring>

namespace {
constexpr char SOH = 0x01;
constexpr char EOT = 0x04;
constexpr char DLE = 0x10;

// Reads four bytes as a little-endian value; the caller must make sure all four are there.
quint32 le32(const char* p)
{
    const auto* u = reinterpret_cast<const quint8*>(p);
    return quint32(u[0]) | quint32(u[1]) << 8 | quint32(u[2]) << 16 | quint32(u[3]) << 24;
}
} // namespace

SimBootloader::SimBootloader(const Config& config) : m_config(config) {}

// Codes 1 to 5 index the table at code - 1; any other code, 0 included, becomes "code N", so
// unknown commands still get their own counter in m_commands.
QString SimBootloader::commandName(quint8 code)
{
    static const char* const names[] = {"READ_BOOT_INFO", "ERASE_FLASH", "PROGRAM_FLASH",
                                        "READ_CRC", "JMP_TO_APP"};
    return code >= 1 && code <= 5 ? QString::fromLatin1(names[code - 1])
                                  : QStringLiteral("code %1").arg(code);
}

// Erased flash reads 0xFF but this window starts as zeros, so records programmed without an
// ERASE_FLASH first stay all zero and show up in the hash of summary().
quint8* SimBootloader::flash()
{
    if (m_flash.isEmpty()) // what the device held before: anything but erased flash
        m_flash = QByteArray(int(Wire::kFlashSize), '\0');
    return reinterpret_cast<quint8*>(m_flash.data());
}

// The CRC is taken over the unescaped body and appended before escaping, so a CRC byte equal to
// SOH, EOT or DLE is escaped as well; a body byte 0x04, for example, goes out as 0x10 0x04.
QByteArray SimBootloader::frame(const QByteArray& body)
{
    QByteArray full = body;
    const quint16 crc =
        crc16(reinterpret_cast<const quint8*>(body.constData()), quint32(body.size()));
    full.append(char(crc & 0xff)).append(char(crc >> 8));
    QByteArray out(1, SOH);
    for (char c : full) {
        if (c == SOH || c == EOT || c == DLE)
            out.append(DLE);
        out.append(c);
    }
    out.append(EOT);
    return out;
}

// Bytes before the first SOH are skipped. A later unescaped SOH restarts the body, an escaped byte
// is kept as it stands, and reaching the end without EOT fails. At EOT the last two bytes are the
// CRC, low byte first, over everything before them; three bytes at least leave one code byte after
// chop(2).
bool SimBootloader::unframe(const QByteArray& datagram, QByteArray* body)
{
    const int start = datagram.indexOf(SOH);
    if (start < 0)
        return false;
    body->clear();
    bool escape = false;
    for (int i = start + 1; i < datagram.size(); ++i) {
        const char c = datagram[i];
        if (escape) {
            body->append(c);
            escape = false;
        } else if (c == DLE) {
            escape = true;
        } else if (c == SOH) {
            body->clear();
        } else if (c == EOT) {
            if (body->size() < 3)
                return false;
            const auto* u = reinterpret_cast<const quint8*>(body->constData());
            const quint16 got = quint16(u[body->size() - 2] | u[body->size() - 1] << 8);
            if (crc16(u, quint32(body->size() - 2)) != got)
                return false;
            body->chop(2);
            return true;
        } else {
            body->append(c);
        }
    }
    return false;
}

bool SimBootloader::handle(const QByteArray& datagram, quint8* command, QByteArray* reply)
{
    QByteArray body;
    if (!unframe(datagram, &body)) {
        ++m_badFrames;
        return false;
    }
    // unframe guarantees at least one body byte here. Commands are counted by name before the
    // switch, so unknown codes and READ_CRC requests too short to answer are counted too.
    const quint8 code = quint8(body[0]);
    *command = code;
    ++m_commands[commandName(code)];
    reply->clear();
    switch (code) {
    case 1: { // READ_BOOT_INFO
        // Code, type id low byte first, address high byte first, then four fixed bytes.
        reply->append(char(1));
        for (int i = 0; i < 4; ++i)
            reply->append(char(m_config.typeId >> (8 * i)));
        for (int i = 3; i >= 0; --i)
            reply->append(char(m_config.address >> (8 * i)));
        reply->append("\xff\xff\xff\x00", 4);
        break;
    }
    case 2: // ERASE_FLASH
        std::memset(flash(), 0xff, Wire::kFlashSize);
        m_segmentBase = m_linearBase = 0;
        reply->append(char(2));
        break;
    case 3: // PROGRAM_FLASH
        program(body.mid(1));
        reply->append(char(3));
        break;
    case 4: { // READ_CRC
        // Code, then start and length as little-endian 32-bit values at offsets 1 and 5; the two
        // bytes after them are required but not read.
        if (body.size() < 11)
            return true; // no reply to a request without its fields
        const quint32 start = le32(body.constData() + 1);
        const quint32 length = le32(body.constData() + 5);
        quint16 crc = 0;
        // A range not wholly inside the window gives CRC 0 instead of reading past m_flash; the
        // 64-bit sum keeps start + length from wrapping.
        if (start >= Wire::kFlashBase &&
            quint64(start) + length <= quint64(Wire::kFlashBase) + Wire::kFlashSize)
            crc = crc16(flash() + (start - Wire::kFlashBase), length);
        if (m_config.wrongCrc)
            crc ^= 0x5a5a;
        reply->append(char(4)).append(char(crc & 0xff)).append(char(crc >> 8));
        break;
    }
    case 5: // JMP_TO_APP: the application starts; nothing answers
        // The reply stays empty, so the caller sends nothing.
        m_appStarted = true;
        break;
    default:
        break;
    }
    return true;
}

// Each record is length n, address high, address low, type, n data bytes and a checksum: 5 + n
// bytes. A record running past the body is counted bad and ends the parse; the records before it
// stay programmed.
void SimBootloader::program(const QByteArray& records)
{
    AesContext aes;
    aesSetKey(&aes, m_config.key.data(), 16);
    int at = 0;
    while (at < records.size()) {
        const auto* rec = reinterpret_cast<const quint8*>(records.constData()) + at;
        const int n = rec[0];
        if (records.size() - at < 5 + n) {
            ++m_badRecords;
            return;
        }
        // Stored raw, before any check, so a resent frame adds nothing here while
        // recordsProgrammed grows again.
        m_distinctRecords.insert(records.mid(at, 5 + n));
        if (rec[3] == 0x01)
            m_endOfFile = true;
        at += 5 + n;
        quint8 data[256];
        std::memcpy(data, rec + 4, size_t(n));
        // Only the first 16 data bytes of a record of 16 or more are deciphered, then XOR-ed with
        // mask[i % 4]; shorter records and any bytes past 16 are taken as they came.
        if (n >= 16) {
            aesDecryptBlock(&aes, data, data);
            for (int i = 0; i < 16; ++i)
                data[i] ^= m_config.mask[size_t(i % 4)];
        }
        // The record checksum covers the plain record: a wrong key shows here.
        quint8 sum = 0;
        // Header bytes, plain data and checksum must add to 0 mod 256: header 02 00 10 00 with
        // data 01 02 sums to 0x15, so the checksum is 0xEB.
        for (int i = 0; i < 4; ++i)
            sum = quint8(sum + rec[i]);
        for (int i = 0; i < n; ++i)
            sum = quint8(sum + data[i]);
        if (quint8(sum + rec[4 + n]) != 0)
            ++m_badRecords; // a real bootloader would program it all the same
        const quint8 type = rec[3];
        // The first two plain data bytes, big-endian: 00 01 gives 1.
        const quint32 base = n > 0 ? quint32(data[0]) * 256 + (n > 1 ? data[1] : 0) : 0;
        if (type == 0x02) {
            // Times 16: base 0x1000 gives 0x10000. Each base record clears the other kind, so only
            // one of them applies.
            m_segmentBase = base * 16;
            m_linearBase = 0;
            continue;
        }
        if (type == 0x04) {
            m_linearBase = base * 65536;
            m_segmentBase = 0;
            continue;
        }
        // Any other type, end of file included, clears both bases.
        if (type != 0x00) {
            m_segmentBase = m_linearBase = 0;
            continue;
        }
        ++m_records;
        // With a linear base of 0x00010000 from data 00 01 and a record address of 0x0020, this is
        // 0x00010020 | 0x80000000 = 0x80010020.
        const quint32 address =
            ((quint32(rec[1]) * 256 + rec[2]) + m_segmentBase + m_linearBase) | 0x80000000u;
        // Skipped records are already counted in recordsProgrammed but add no bytes and leave the
        // programmed span alone.
        if (address > 0x9FBFFFFFu || address < Wire::kFlashBase ||
            quint64(address) + quint64(n) > quint64(Wire::kFlashBase) + Wire::kFlashSize)
            continue; // boot flash and configuration words are not the program flash
        quint8* target = flash() + (address - Wire::kFlashBase);
        // AND only clears bits: 0x0F written onto 0xF0 leaves 0x00.
        for (int i = 0; i < n; ++i)
            target[i] &= data[i];
        m_bytes += n;
        m_lowest = qMin(m_lowest, address);
        // m_highestEnd is one past the last programmed byte.
        m_highestEnd = qMax(m_highestEnd, address + quint32(n));
    }
}

QJsonObject SimBootloader::summary() const
{
    QJsonObject commands;
    for (auto it = m_commands.constBegin(); it != m_commands.constEnd(); ++it)
        commands.insert(it.key(), it.value());
    QJsonObject o{
        {QStringLiteral("commands"), commands},
        {QStringLiteral("badFrames"), m_badFrames},
        {QStringLiteral("recordsProgrammed"), m_records},
        {QStringLiteral("bytesProgrammed"), double(m_bytes)},
        {QStringLiteral("badRecords"), m_badRecords},
        {QStringLiteral("appStarted"), m_appStarted},
        {QStringLiteral("distinctRecords"), m_distinctRecords.size()},
        {QStringLiteral("endOfFileRecord"), m_endOfFile},
    };
    // Only after a data record has landed in the window. The span is widened to 4-byte bounds:
    // lowest ...21 and end ...31 become ...20 and ...34. The hash covers that whole span, bytes
    // never programmed included.
    if (m_lowest < m_highestEnd && !m_flash.isEmpty()) {
        const quint32 start = m_lowest & ~3u;
        const quint32 end = (m_highestEnd + 3) & ~3u;
        o.insert(QStringLiteral("programmedStart"), double(start));
        o.insert(QStringLiteral("programmedEnd"), double(end));
        o.insert(
            QStringLiteral("programmedSha256"),
            QString::fromLatin1(QCryptographicHash::hash(
                                    m_flash.mid(int(start - Wire::kFlashBase), int(end - start)),
                                    QCryptographicHash::Sha256)
                                    .toHex()));
    }
    return o;
}
