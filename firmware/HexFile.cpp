/*
 * Reads Intel HEX firmware files, either plain or with the first 16 data bytes of each long record
 * enciphered, into one byte array of records. read() splits the text into lines, and handleLine()
 * sends each one to parseInfoLine() or appendRecord(). settleForm() then decides, from what the
 * records allowed, whether the file is plain, encoded, either or invalid. Records are stored as
 * raw bytes with the enciphered block included, and an offset table serves getRecord(), record()
 * and recordData().
 */
#include "firmware/HexFile.h"

#include "firmware/FileReplace.h"
#include "firmware/FirmwareCipher.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <array>
#include <cstring>

namespace {

constexpr std::array<qint8, 256> makeHexDigits()
{
    std::array<qint8, 256> t{};
    // Every byte that is not a hex digit maps to -1, which appendRecord() checks for.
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
        // 0xc0 and 0xc1 can only start overlong forms, and 0xf5 and above only code points past
        // U+10FFFF, so the lead ranges leave them out.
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

HexFile::HexFile()
{
    // The AES context is keyed once per HexFile; appendRecord() uses it to test the encoded
    // checksum.
    const std::array<quint8, 16> key = cipherKey();
    aesSetKey(&m_cipherContext, key.data(), int(key.size()));
}

bool HexFile::readFile(const QString& path, QByteArray* text, QString* problem)
{
    // A folder, a pipe or a device is never read: a pipe would block for ever, a device
    // such as /dev/zero would never end.
    problem->clear();
    QFile file;
    if (!openForReading(file, path, problem))
        return false;
    // The size is checked before reading, so a file that is too large is never read into memory.
    if (file.size() > kMaxFileSize)
        *problem = QStringLiteral("Larger than the %1 MiB that a firmware file may have")
                       .arg(kMaxFileSize >> 20);
    if (problem->isEmpty()) {
        *text = file.readAll();
        if (file.error() != QFileDevice::NoError)
            *problem = file.errorString();
    }
    return problem->isEmpty();
}

void HexFile::read(const QByteArray& text)
{
    m_recordBytes.clear();
    // Offsets start with 0: record i spans offsets i to i+1 in m_recordBytes, and each new record
    // appends its end.
    m_recordOffsets = {0};
    // Among the information fields only valid is reset; the others keep what an earlier read set
    // until a line names them again.
    m_info.valid = true;
    m_problem.clear();
    m_mayBePlain = true;
    m_mayBeEncoded = true;
    m_sawEndOfFile = false;
    m_lastLine = 0;
    const char* p = text.constData();
    const char* end = p + text.size();
    for (int lineNumber = 1; p < end; ++lineNumber) {
        const void* nl = std::memchr(p, '\n', size_t(end - p));
        // A last line without '\n' runs to the end of the text. A '\r' before '\n' is removed as
        // blank by handleLine().
        const char* lineEnd = nl ? static_cast<const char*>(nl) : end;
        if (handleLine(p, lineEnd, lineNumber) == LineResult::Stop)
            break;
        p = lineEnd + 1;
    }
    settleForm();
}

void HexFile::settleForm()
{
    // A file with no records is invalid. This is checked first, so its message wins over the
    // missing end-of-file one.
    if (recordCount() == 0 && m_info.valid) {
        m_info.valid = false;
        m_problem = QStringLiteral("no records");
    }
    // A file copied or downloaded only in part ends at a line boundary as often as not;
    // without its end-of-file record nothing else tells that the rest is missing.
    if (m_info.valid && !m_sawEndOfFile) {
        m_info.valid = false;
        m_problem = QStringLiteral("line %1: the file ends without an end-of-file record; "
                                   "it may be cut short")
                        .arg(m_lastLine);
    }
    // Example: records whose checksums fit both readings, or only short records, leave both flags
    // set and give PlainOrEncoded.
    if (!m_info.valid)
        m_form = Form::Invalid;
    else if (m_mayBePlain && m_mayBeEncoded)
        m_form = Form::PlainOrEncoded;
    else
        m_form = m_mayBePlain ? Form::Plain : Form::Encoded;
}

HexFile::LineResult HexFile::handleLine(const char* begin, const char* end, int lineNumber)
{
    while (begin < end && isBlank(*begin))
        ++begin;
    while (end > begin && isBlank(end[-1]))
        --end;
    if (begin == end)
        return LineResult::Continue;
    // Only non-blank lines move m_lastLine, so the cut-short message names the last line that had
    // content.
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
    m_problem = QStringLiteral("line %1: %2").arg(lineNumber).arg(problem);
    return LineResult::Stop;
}

QString HexFile::appendRecord(const char* hex, const char* end)
{
    // Digits are counted after the ':'. Example: "00000001FF" is 10 digits, or 5 bytes with length
    // 0. The bytes sum to 0x100, which is 0 modulo 256, and type 01 marks the end of the file.
    const qint64 chars = end - hex;
    // Length, address, type and checksum at least; no more than the users' working buffer.
    if (chars < 10)
        return QStringLiteral("record too short");
    // This bound also keeps count within the bytes buffer below.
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
    // Five bytes are the length, two of address, the type and the checksum; the rest must be
    // exactly as many data bytes as the length byte says.
    if (count != 5 + bytes[0])
        return QStringLiteral("length byte %1 does not match the %2 data bytes on the line")
            .arg(bytes[0])
            .arg(count - 5);

    // An encoded record keeps the checksum of the plain record it was made from.
    const bool plainSumOk = byteSum(bytes, count) == 0;
    // A record with fewer than 16 data bytes has no enciphered block, so only the plain sum counts
    // and the record does not narrow the form.
    if (bytes[0] < 16) {
        if (!plainSumOk)
            return QStringLiteral("checksum does not match");
    } else {
        quint8 head[16];
        std::memcpy(head, bytes + 4, 16);
        decipherRecordBlock(m_cipherContext, head);
        // Swapping the enciphered block's byte sum for the deciphered block's sum gives the plain
        // record's sum, which must be 0 if the record is encoded.
        const bool encodedSumOk =
            quint8(byteSum(bytes, count) - byteSum(bytes + 4, 16) + byteSum(head, 16)) == 0;
        if (!plainSumOk && !encodedSumOk)
            return QStringLiteral("checksum does not match (plain, or encoded with this "
                                  "program's key)");
        // A record must fit a form the file can still be. Once a record fits only one form, every
        // later long record must fit that form too.
        if (!(m_mayBePlain && plainSumOk) && !(m_mayBeEncoded && encodedSumOk))
            return m_mayBePlain ? QStringLiteral("encoded record in a plain HEX file")
                                : QStringLiteral("plain record in an encoded file");
        m_mayBePlain = m_mayBePlain && plainSumOk;
        m_mayBeEncoded = m_mayBeEncoded && encodedSumOk;
    }
    if (bytes[3] == 0x01)
        m_sawEndOfFile = true;
    // The bytes are kept as they appear on the line, without ':', so an encoded record's first
    // block stays enciphered.
    m_recordBytes.append(reinterpret_cast<const char*>(bytes), count);
    m_recordOffsets.append(quint32(m_recordBytes.size()));
    return QString();
}

int HexFile::getRecord(int index, quint8* buffer) const
{
    // buffer must hold the whole record, up to kMaxRecordBytes; a return of 0 means there is no
    // such record.
    if (index < 0 || index >= recordCount())
        return 0;
    const quint32 begin = m_recordOffsets[index];
    const int size = int(m_recordOffsets[index + 1] - begin);
    std::memcpy(buffer, m_recordBytes.constData() + begin, size_t(size));
    return size;
}

QByteArray HexFile::record(int index) const
{
    if (index < 0 || index >= recordCount())
        return QByteArray();
    const quint32 begin = m_recordOffsets[index];
    return m_recordBytes.mid(int(begin), int(m_recordOffsets[index + 1] - begin));
}

const quint8* HexFile::recordData(int index, int* size) const
{
    if (index < 0 || index >= recordCount()) {
        *size = 0;
        return nullptr;
    }
    *size = int(m_recordOffsets[index + 1] - m_recordOffsets[index]);
    // The pointer is into the stored bytes and stays valid only until the next read().
    return reinterpret_cast<const quint8*>(m_recordBytes.constData()) + m_recordOffsets[index];
}

void HexFile::parseInfoLine(const QString& line)
{
    // Splitting on every ':' means a value that contains a colon gives more than two parts, and
    // the line is ignored.
    const QStringList parts = line.mid(1).split(QLatin1Char(':'));
    if (parts.size() != 2)
        return;
    static const QRegularExpression blanks(QStringLiteral(" +"));
    // Case and runs of spaces are folded, so "Device  Name" matches "device name".
    const QString key = parts[0].toLower().replace(blanks, QStringLiteral(" "));
    const QString value = parts[1].trimmed();
    if (key == QLatin1String("manufacturer")) {
        m_info.manufacturer = value;
    } else if (key == QLatin1String("device name")) {
        m_info.deviceName = value;
    } else if (key == QLatin1String("type id")) {
        // toInt() gives 0 for text that is not a number.
        m_info.typeId = quint32(value.toInt());
    } else if (key == QLatin1String("part id")) {
        // Only the low byte is kept: part id 300 becomes 44.
        m_info.partId = quint8(value.toInt() & 0xff);
    } else if (key == QLatin1String("version")) {
        const QStringList numbers = value.split(QLatin1Char('.'));
        // "2.7" gives 2 and 7; "3" sets only the major number and leaves the minor as it was.
        m_info.majorVersion = quint8(numbers[0].toInt() & 0xff);
        if (numbers.size() > 1)
            m_info.minorVersion = quint8(numbers[1].toInt() & 0xff);
    } else if (key == QLatin1String("release note")) {
        m_info.releaseNote = value;
    }
}
