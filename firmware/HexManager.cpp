#include "HexManager.h"

#include "Crc16.h"
#include "FirmwareCipher.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <cstring>

namespace {

// A HEX file of the whole 5 MiB flash in 16-byte records is about 15 MB.
constexpr qint64 kMaxFileSize = qint64(256) << 20;

constexpr std::array<qint8, 256> makeHexDigits()
{
    std::array<qint8, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[size_t(i)] = -1;
    for (int i = 0; i < 10; ++i)
        t[size_t('0' + i)] = qint8(i);
    for (int i = 0; i < 6; ++i) {
        t[size_t('a' + i)] = qint8(10 + i);
        t[size_t('A' + i)] = qint8(10 + i);
    }
    return t;
}
constexpr std::array<qint8, 256> kHexDigit = makeHexDigits();

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

inline int hexValue(char c)
{
    return kHexDigit[static_cast<unsigned char>(c)];
}

} // namespace

void byteToHex(quint8 byte, char* out)
{
    static const char digits[] = "0123456789abcdef";
    out[0] = digits[byte >> 4];
    out[1] = digits[byte & 0x0f];
}

QByteArray byteToHex(quint8 byte)
{
    char out[2];
    byteToHex(byte, out);
    return QByteArray(out, 2);
}

HexManager::HexManager(QObject* parent) : QObject(parent)
{
    m_image.fill(0xff);
    const std::array<quint8, 16> key = cipherKey();
    aesSetKey(&m_cipherContext, key.data(), int(key.size()));
}

bool HexManager::loadHexFile(const QString& path)
{
    QFile file(path);
    m_info.fileSize = qint32(quint32(QFileInfo(path).size()));
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "Cannot open input file.";
        return false;
    }
    m_filePath = path;
    // A file far beyond any image of the program flash is not read: it loads as empty,
    // so not valid.
    loadHexText(file.size() > kMaxFileSize ? QByteArray() : file.readAll());
    return true;
}

void HexManager::loadHexText(const QByteArray& text)
{
    m_recordBytes.clear();
    m_recordOffsets = {0};
    m_info.valid = true;
    const char* p = text.constData();
    const char* end = p + text.size();
    while (p < end) {
        const void* nl = std::memchr(p, '\n', size_t(end - p));
        const char* lineEnd = nl ? static_cast<const char*>(nl) : end;
        if (handleLine(p, lineEnd) == LineResult::Stop)
            break;
        p = lineEnd + 1;
    }
    if (recordCount() == 0)
        m_info.valid = false;
    buildImage();
}

HexManager::LineResult HexManager::handleLine(const char* begin, const char* end)
{
    while (begin < end && isBlank(*begin))
        ++begin;
    while (end > begin && isBlank(end[-1]))
        --end;
    if (begin == end)
        return LineResult::Continue;
    if (*begin == ';') {
        parseInfoLine(QString::fromLocal8Bit(begin, int(end - begin)).trimmed());
        return LineResult::Continue;
    }
    if (*begin == ':' && appendRecord(begin + 1, end))
        return LineResult::Continue;
    // A foreign line, or a record that cannot be used safely: the file is not valid and
    // nothing after this line is read.
    m_info.valid = false;
    return LineResult::Stop;
}

bool HexManager::appendRecord(const char* hex, const char* end)
{
    const qint64 chars = end - hex;
    const qint64 count = (chars + 1) / 2;
    // A record must hold its length, address, type, the data its length byte claims and
    // the checksum, and must fit the working buffer of the record's users.
    if (count < 5 || count > kMaxRecordBytes)
        return false;
    const int oldSize = m_recordBytes.size();
    m_recordBytes.resize(oldSize + int(count));
    quint8* out = reinterpret_cast<quint8*>(m_recordBytes.data()) + oldSize;
    for (qint64 i = 0; i < count; ++i) {
        const char* pair = hex + 2 * i;
        const int hi = hexValue(pair[0]);
        if (pair + 1 < end) {
            const int lo = hexValue(pair[1]);
            out[i] = (hi < 0 || lo < 0) ? 0 : quint8(hi * 16 + lo);
        } else {
            out[i] = hi < 0 ? 0 : quint8(hi);
        }
    }
    if (count < 5 + qint64(out[0])) {
        m_recordBytes.resize(oldSize);
        return false;
    }
    m_recordOffsets.append(quint32(m_recordBytes.size()));
    return true;
}

int HexManager::getRecord(int index, quint8* buffer) const
{
    if (index < 0 || index >= recordCount())
        return 0;
    const quint32 begin = m_recordOffsets[index];
    const int size = int(m_recordOffsets[index + 1] - begin);
    std::memcpy(buffer, m_recordBytes.constData() + begin, size_t(size));
    return size;
}

QByteArray HexManager::record(int index) const
{
    if (index < 0 || index >= recordCount())
        return QByteArray();
    const quint32 begin = m_recordOffsets[index];
    return m_recordBytes.mid(int(begin), int(m_recordOffsets[index + 1] - begin));
}

void HexManager::buildImage()
{
    m_image.fill(0xff);
    quint32 segmentBase = 0;
    quint32 linearBase = 0;
    quint32 lowest = 0xffffffff;
    quint32 highestEnd = 0;
    const quint8* all = reinterpret_cast<const quint8*>(m_recordBytes.constData());
    for (int r = 0; r < recordCount(); ++r) {
        const quint8* rec = all + m_recordOffsets[r];
        const int size = int(m_recordOffsets[r + 1] - m_recordOffsets[r]);
        if (size == 0)
            break;
        const quint32 n = rec[0];
        const quint8 type = rec[3];
        if (size < int(5 + n))
            continue; // never stored, but the image is never filled from past a record
        // The first block of a long record is enciphered in EHEX files: work on a copy.
        quint8 head[16];
        const quint8* data = rec + 4;
        const quint8* first = data;
        if (n >= 16) {
            std::memcpy(head, data, 16);
            decipherRecordBlock(m_cipherContext, head);
            first = head;
        }
        switch (type) {
        case 0x02:
            segmentBase = (quint32(first[0]) * 256 + (n > 1 ? first[1] : 0)) * 16;
            linearBase = 0;
            break;
        case 0x04:
            linearBase = (quint32(first[0]) * 256 + (n > 1 ? first[1] : 0)) * 65536;
            segmentBase = 0;
            break;
        case 0x00: {
            const quint32 address =
                ((quint32(rec[1]) * 256 + rec[2]) + segmentBase + linearBase) | 0x80000000u;
            // Boot flash and configuration words, and anything outside the program flash
            // window, never reach the image.
            if (address > 0x9FBFFFFFu || address < kImageBase ||
                quint64(address) + n > quint64(kImageBase) + kImageSize)
                break;
            if (n == 0)
                break;
            highestEnd = qMax(highestEnd, address + n);
            lowest = qMin(lowest, address);
            quint8* target = m_image.data() + (address - kImageBase);
            if (n >= 16) {
                std::memcpy(target, head, 16);
                std::memcpy(target + 16, data + 16, n - 16);
            } else {
                std::memcpy(target, data, n);
            }
            break;
        }
        default:
            segmentBase = 0;
            linearBase = 0;
            break;
        }
    }
    if (highestEnd == 0) {
        m_startAddress = 0;
        m_endAddress = 0;
        m_crc = 0;
    } else {
        m_startAddress = lowest & ~3u;
        m_endAddress = (highestEnd + 3) & ~3u;
        m_crc =
            crc16(m_image.data() + (m_startAddress - kImageBase), m_endAddress - m_startAddress);
    }
    qDebug() << "SIZE =" << (m_endAddress - m_startAddress) << ",  CRC =" << m_crc;
}

void HexManager::parseInfoLine(const QString& line)
{
    const QStringList parts = line.mid(1).split(QLatin1Char(':'));
    if (parts.size() != 2)
        return;
    static const QRegularExpression blanks(QStringLiteral(" +"));
    const QString key = parts[0].toLower().replace(blanks, QStringLiteral(" "));
    const QString value = parts[1].trimmed();
    if (key == QLatin1String("manufacturer")) {
        m_info.manufacturer = value;
    } else if (key == QLatin1String("device name")) {
        m_info.deviceName = value;
    } else if (key == QLatin1String("type id")) {
        m_info.typeId = quint32(value.toInt());
    } else if (key == QLatin1String("part id")) {
        m_info.partId = quint8(value.toInt() & 0xff);
    } else if (key == QLatin1String("version")) {
        const QStringList numbers = value.split(QLatin1Char('.'));
        m_info.majorVersion = quint8(numbers[0].toInt() & 0xff);
        if (numbers.size() > 1)
            m_info.minorVersion = quint8(numbers[1].toInt() & 0xff);
    } else if (key == QLatin1String("release note")) {
        m_info.releaseNote = value;
    }
}

namespace {
// A line break inside a value would end the information line early and make the
// written file unreadable; it is written as a blank instead.
QByteArray infoText(const QString& value)
{
    QByteArray text = value.toLocal8Bit();
    text.replace('\r', ' ');
    text.replace('\n', ' ');
    return text;
}
} // namespace

bool HexManager::encodeHexFile(const QString& inputPath, const QString& outputPath,
                               const FirmwareInfo* info)
{
    if (!loadHexFile(inputPath))
        return false;
    if (!m_info.valid) {
        qDebug() << "HEX file is INVALID.";
        return false;
    }
    const FirmwareInfo& out = info ? *info : m_info;

    // Writing over the input would destroy the only copy of the firmware.
    const QString canonicalInput = QFileInfo(inputPath).canonicalFilePath();
    if (!canonicalInput.isEmpty() && canonicalInput == QFileInfo(outputPath).canonicalFilePath()) {
        qDebug() << "Cannot overwrite the input file.";
        return false;
    }

    if (QFile::exists(outputPath)) {
        QFile::setPermissions(outputPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther |
                                              QFile::WriteOther);
        if (!QFile::remove(outputPath)) {
            qDebug() << "Cannot overwrite existing file.";
            return false;
        }
    }

    QByteArray text;
    text.reserve(m_recordBytes.size() * 2 + recordCount() * 3 + 512);
    text += ";Manufacturer: " + infoText(out.manufacturer) + "\r\n";
    text += ";Device Name: " + infoText(out.deviceName) + "\r\n";
    text += ";Type Id: " + QByteArray::number(qint32(out.typeId)) + "\r\n";
    text += ";Part Id: " + QByteArray::number(out.partId) + "\r\n";
    text += ";Version: " + QByteArray::number(out.majorVersion) + '.' +
            QByteArray::number(out.minorVersion) + "\r\n";
    text += ";Release Note: " + infoText(out.releaseNote) + "\r\n";

    quint8 buffer[kMaxRecordBytes];
    char hex[2 * kMaxRecordBytes + 3];
    for (int r = 0; r < recordCount(); ++r) {
        const int size = getRecord(r, buffer);
        if (size >= 20 && buffer[0] >= 16)
            encipherRecordBlock(m_cipherContext, buffer + 4);
        hex[0] = ':';
        for (int i = 0; i < size; ++i)
            byteToHex(buffer[i], hex + 1 + 2 * i);
        hex[1 + 2 * size] = '\r';
        hex[2 + 2 * size] = '\n';
        text.append(hex, 3 + 2 * size);
    }

    // Written whole or not at all: a failed write leaves no partial file behind.
    QSaveFile file(outputPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        qDebug() << "Cannot write output file.";
        return false;
    }
    QFile::setPermissions(outputPath, QFile::ReadOwner | QFile::ReadOther);
    return true;
}
