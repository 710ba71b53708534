#include "HexManager.h"

#include "Crc16.h"
#include "FileReplace.h"
#include "FirmwareCipher.h"
#include "ImageWalk.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <cstring>

namespace {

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

// Whether the bytes are well-formed UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing beyond U+10FFFF.
bool isUtf8(const char* begin, const char* end)
{
    const auto* p = reinterpret_cast<const unsigned char*>(begin);
    const auto* e = reinterpret_cast<const unsigned char*>(end);
    while (p < e) {
        const unsigned c = *p++;
        int more = 0;
        unsigned min = 0;
        if (c < 0x80)
            continue;
        if (c >= 0xc2 && c <= 0xdf) {
            more = 1;
            min = 0x80;
        } else if (c >= 0xe0 && c <= 0xef) {
            more = 2;
            min = 0x800;
        } else if (c >= 0xf0 && c <= 0xf4) {
            more = 3;
            min = 0x10000;
        } else {
            return false;
        }
        if (e - p < more)
            return false;
        unsigned code = c & (0x3f >> more);
        for (int i = 0; i < more; ++i) {
            if ((p[i] & 0xc0) != 0x80)
                return false;
            code = code << 6 | (p[i] & 0x3f);
        }
        if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        p += more;
    }
    return true;
}

// Information text: UTF-8 where it is that (as files written on Linux are), otherwise the
// platform's 8-bit encoding, in which this program writes it.
QString infoLineText(const char* begin, const char* end)
{
    const int size = int(end - begin);
    return isUtf8(begin, end) ? QString::fromUtf8(begin, size)
                              : QString::fromLocal8Bit(begin, size);
}

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

inline int hexValue(char c)
{
    return kHexDigit[static_cast<unsigned char>(c)];
}

// Intel HEX: all bytes of a record, its checksum included, add up to 0 modulo 256.
inline quint8 byteSum(const quint8* bytes, int n)
{
    quint8 sum = 0;
    for (int i = 0; i < n; ++i)
        sum = quint8(sum + bytes[i]);
    return sum;
}

} // namespace

void byteToHex(quint8 byte, char* out)
{
    static const char digits[] = "0123456789abcdef";
    out[0] = digits[byte >> 4];
    out[1] = digits[byte & 0x0f];
}

HexManager::HexManager(QObject* parent) : QObject(parent), m_image(new quint8[kImageSize])
{
    std::memset(m_image.get(), 0xff, kImageSize);
    const std::array<quint8, 16> key = cipherKey();
    aesSetKey(&m_cipherContext, key.data(), int(key.size()));
}

HexManager::~HexManager() = default;

bool HexManager::loadHexFile(const QString& path)
{
    const QFileInfo fileInfo(path);
    // A folder, a pipe or a device is never read: a pipe would block for ever, a device
    // such as /dev/zero would never end.
    QString problem;
    if (fileInfo.isDir())
        problem = QStringLiteral("Is a directory");
    else if (fileInfo.exists() && !fileInfo.isFile())
        problem = QStringLiteral("Not a regular file");
    QFile file(path);
    if (problem.isEmpty() && !file.open(QIODevice::ReadOnly))
        problem = file.errorString();
    if (problem.isEmpty() && file.size() > kMaxFileSize)
        problem = QStringLiteral("Larger than the %1 MiB that a firmware file may have")
                      .arg(kMaxFileSize >> 20);
    QByteArray text;
    if (problem.isEmpty()) {
        text = file.readAll();
        if (file.error() != QFileDevice::NoError)
            problem = file.errorString();
    }
    if (!problem.isEmpty()) {
        qDebug() << "Cannot open input file.";
        m_errorString = problem;
        return false;
    }
    // Only a file that was read replaces anything, its size included.
    m_info.fileSize = qint32(quint32(text.size()));
    m_filePath = path;
    loadHexText(text);
    return true;
}

void HexManager::loadHexText(const QByteArray& text)
{
    m_recordBytes.clear();
    m_recordOffsets = {0};
    m_info.valid = true;
    m_errorString.clear();
    m_mayBePlain = true;
    m_mayBeEncoded = true;
    m_sawEndOfFile = false;
    m_lastLine = 0;
    const char* p = text.constData();
    const char* end = p + text.size();
    for (int lineNumber = 1; p < end; ++lineNumber) {
        const void* nl = std::memchr(p, '\n', size_t(end - p));
        const char* lineEnd = nl ? static_cast<const char*>(nl) : end;
        if (handleLine(p, lineEnd, lineNumber) == LineResult::Stop)
            break;
        p = lineEnd + 1;
    }
    if (recordCount() == 0 && m_info.valid) {
        m_info.valid = false;
        m_errorString = QStringLiteral("no records");
    }
    // A file copied or downloaded only in part ends at a line boundary as often as not;
    // without its end-of-file record nothing else tells that the rest is missing.
    if (m_info.valid && !m_sawEndOfFile) {
        m_info.valid = false;
        m_errorString = QStringLiteral("line %1: the file ends without an end-of-file record; "
                                       "it may be cut short")
                            .arg(m_lastLine);
    }
    if (!m_info.valid)
        m_form = Form::Invalid;
    else if (m_mayBePlain && m_mayBeEncoded)
        m_form = Form::PlainOrEncoded;
    else
        m_form = m_mayBePlain ? Form::Plain : Form::Encoded;
    buildImage();
}

HexManager::LineResult HexManager::handleLine(const char* begin, const char* end, int lineNumber)
{
    while (begin < end && isBlank(*begin))
        ++begin;
    while (end > begin && isBlank(end[-1]))
        --end;
    if (begin == end)
        return LineResult::Continue;
    m_lastLine = lineNumber;
    if (*begin == ';') {
        parseInfoLine(infoLineText(begin, end).trimmed());
        return LineResult::Continue;
    }
    const QString problem = *begin == ':'
                                ? appendRecord(begin + 1, end)
                                : QStringLiteral("neither a record nor an information line");
    if (problem.isEmpty())
        return LineResult::Continue;
    // The file is not valid and nothing after this line is read.
    m_info.valid = false;
    m_errorString = QStringLiteral("line %1: %2").arg(lineNumber).arg(problem);
    return LineResult::Stop;
}

QString HexManager::appendRecord(const char* hex, const char* end)
{
    const qint64 chars = end - hex;
    // Length, address, type and checksum at least; no more than the users' working buffer.
    if (chars < 10)
        return QStringLiteral("record too short");
    if (chars > 2 * kMaxRecordBytes)
        return QStringLiteral("record longer than %1 bytes").arg(kMaxRecordBytes);
    for (const char* c = hex; c < end; ++c) {
        if (hexValue(*c) < 0)
            return QStringLiteral("character that is not a hexadecimal digit");
    }
    if (chars % 2 != 0)
        return QStringLiteral("odd number of hexadecimal digits");
    const int count = int(chars / 2);
    quint8 bytes[kMaxRecordBytes];
    for (int i = 0; i < count; ++i)
        bytes[i] = quint8(hexValue(hex[2 * i]) * 16 + hexValue(hex[2 * i + 1]));
    if (count != 5 + bytes[0])
        return QStringLiteral("length byte %1 does not match the %2 data bytes on the line")
            .arg(bytes[0])
            .arg(count - 5);

    // An encoded record keeps the checksum of the plain record it was made from.
    const bool plainSumOk = byteSum(bytes, count) == 0;
    if (bytes[0] < 16) {
        if (!plainSumOk)
            return QStringLiteral("checksum does not match");
    } else {
        quint8 head[16];
        std::memcpy(head, bytes + 4, 16);
        decipherRecordBlock(m_cipherContext, head);
        const bool encodedSumOk =
            quint8(byteSum(bytes, count) - byteSum(bytes + 4, 16) + byteSum(head, 16)) == 0;
        if (!plainSumOk && !encodedSumOk)
            return QStringLiteral("checksum does not match (plain, or encoded with this "
                                  "program's key)");
        if (!(m_mayBePlain && plainSumOk) && !(m_mayBeEncoded && encodedSumOk))
            return m_mayBePlain ? QStringLiteral("encoded record in a plain HEX file")
                                : QStringLiteral("plain record in an encoded file");
        m_mayBePlain = m_mayBePlain && plainSumOk;
        m_mayBeEncoded = m_mayBeEncoded && encodedSumOk;
    }
    if (bytes[3] == 0x01)
        m_sawEndOfFile = true;
    m_recordBytes.append(reinterpret_cast<const char*>(bytes), count);
    m_recordOffsets.append(quint32(m_recordBytes.size()));
    return QString();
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
    std::memset(m_image.get(), 0xff, kImageSize);
    ImageWalk walk;
    quint32 lowest = 0xffffffff;
    quint32 highestEnd = 0;
    m_recordsOutside = 0;
    m_recordsStraddling = 0;
    m_crcCovers.fill(false, recordCount());
    // A plain file's bytes are its image. Only where every long record checks both ways (rare)
    // is the file taken as encoded, as the reader always took it.
    const bool enciphered = m_mayBeEncoded;
    const quint8* all = reinterpret_cast<const quint8*>(m_recordBytes.constData());
    for (int r = 0; r < recordCount(); ++r) {
        const quint8* rec = all + m_recordOffsets[r];
        const int size = int(m_recordOffsets[r + 1] - m_recordOffsets[r]);
        if (size == 0)
            break;
        const quint32 n = rec[0];
        if (size < int(5 + n))
            continue; // never stored, but the image is never filled from past a record
        // The first block of a long record is enciphered in EHEX files: work on a copy.
        quint8 head[16];
        const quint8* data = rec + 4;
        const quint8* first = data;
        const bool decipher = enciphered && n >= 16;
        if (decipher) {
            std::memcpy(head, data, 16);
            decipherRecordBlock(m_cipherContext, head);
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
            continue;
        m_crcCovers[r] = true;
        highestEnd = qMax(highestEnd, address + n);
        lowest = qMin(lowest, address);
        quint8* target = m_image.get() + (address - kImageBase);
        if (decipher) {
            std::memcpy(target, head, 16);
            std::memcpy(target + 16, data + 16, n - 16);
        } else {
            std::memcpy(target, data, n);
        }
    }
    markAddressRecordsCovered();
    if (lowest > highestEnd) {
        m_startAddress = 0;
        m_endAddress = 0;
        m_crc = 0;
    } else {
        m_startAddress = lowest & ~3u;
        m_endAddress = (highestEnd + 3) & ~3u;
        m_crc = crc16(m_image.get() + (m_startAddress - kImageBase), m_endAddress - m_startAddress);
    }
    qDebug() << "SIZE =" << (m_endAddress - m_startAddress) << ",  CRC =" << m_crc;
}

void HexManager::markAddressRecordsCovered()
{
    // An address record counts as verified when the next record that is not one places data
    // in the image: lost, it would move that data away from where the CRC expects it.
    const quint8* all = reinterpret_cast<const quint8*>(m_recordBytes.constData());
    bool nextInImage = false;
    for (int r = recordCount() - 1; r >= 0; --r) {
        const quint32 begin = m_recordOffsets[r];
        const bool address = m_recordOffsets[r + 1] - begin >= 4 &&
                             (all[begin + 3] == 0x02 || all[begin + 3] == 0x04);
        if (address)
            m_crcCovers[r] = nextInImage;
        else
            nextInImage = m_crcCovers[r];
    }
}

QString HexManager::uploadProblem() const
{
    if (!m_info.valid)
        return QStringLiteral("not a valid firmware file: %1").arg(m_errorString);
    if (!isEncoded())
        return QStringLiteral("not an encoded firmware file; encode it first");
    if (!hasImage())
        return QStringLiteral("nothing in it lies in the device's program flash (0x9D000000 to "
                              "0x9D4FFFFF): an upload would only erase the device");
    return QString();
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
    // Enciphering an encoded file again would make a file that no device can read.
    if (!isPlain()) {
        qDebug() << "HEX file is already encoded.";
        m_errorString = QStringLiteral("Already an encoded firmware file; give the plain HEX file");
        return false;
    }
    const FirmwareInfo& out = info ? *info : m_info;

    // Writing over the input would destroy the only copy of the firmware.
    const QString canonicalInput = QFileInfo(inputPath).canonicalFilePath();
    if (!canonicalInput.isEmpty() && canonicalInput == QFileInfo(outputPath).canonicalFilePath()) {
        qDebug() << "Cannot overwrite the input file.";
        m_errorString = QStringLiteral("The output would replace the input");
        return false;
    }
    // Only a regular file is ever replaced: never a folder, a device, or a link (whose
    // target may be anyone's file).
    const QFileInfo existing(outputPath);
    if (existing.isSymLink() || (existing.exists() && !existing.isFile())) {
        qDebug() << "Cannot overwrite existing file.";
        m_errorString = existing.isDir() && !existing.isSymLink()
                            ? QStringLiteral("Is a directory")
                            : QStringLiteral("Not a regular file");
        return false;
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
    return writeEncoded(outputPath, text);
}

namespace {
// A short write (the disk filled up) is tried again, so that the next one tells why.
bool writeAll(QFileDevice& file, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}
} // namespace

bool HexManager::writeEncoded(const QString& outputPath, const QByteArray& text)
{
    // Written beside the output and put in its place only when complete: a full disk or a
    // kill half-way leaves the previous file as it was.
    const QFileInfo target(outputPath);
    QString written;
    QString problem;
    {
        QTemporaryFile file(
            target.absoluteDir().filePath(target.fileName() + QStringLiteral(".XXXXXX")));
        if (!file.open())
            problem = file.errorString();
        else if (!writeAll(file, text))
            problem = file.errorString();
        else if (!file.setPermissions(QFile::ReadOwner | QFile::ReadOther))
            problem = file.errorString();
        else
            syncToDisk(file, &problem);
        if (!problem.isEmpty()) {
            qDebug() << "Cannot write output file.";
            m_errorString = problem;
            return false;
        }
        // A temporary file's close() keeps its handle; only its end lets go of it, and
        // Windows moves no file that is still open.
        file.setAutoRemove(false);
        written = file.fileName();
    }
    if (!replaceFile(written, outputPath, &problem)) {
        qDebug() << "Cannot overwrite existing file.";
        m_errorString = problem;
        QFile::setPermissions(written, QFile::ReadOwner | QFile::WriteOwner);
        QFile::remove(written);
        return false;
    }
    return true;
}
