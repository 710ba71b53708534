#pragma once

#include "firmware/Aes.h"
#include "firmware/FirmwareInfo.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// A firmware file as read (Intel HEX or encoded EHEX): its records exactly as they stand,
// each checked, the firmware information of its ';' lines, and what the record checksums
// say the file is. Reading stops at the first line that is neither a record nor information.
class HexFile
{
public:
    static constexpr int kMaxRecordBytes = 1024; // the working buffer of every record user
    // A HEX file of the whole 5 MiB flash in 16-byte records is about 15 MB; anything far
    // beyond that is not a firmware file and is not read.
    static constexpr qint64 kMaxFileSize = qint64(256) << 20;

    // A file whose long records (16 or more data bytes) all check as they stand is plain
    // Intel HEX; one whose long records all check once their first block is deciphered is
    // encoded (EHEX). Without long records the two forms are the same bytes.
    enum class Form
    {
        Invalid,
        Plain,
        Encoded,
        PlainOrEncoded
    };

    HexFile();

    // The bytes of the file at `path`, when it is a regular file of at most kMaxFileSize
    // bytes that could be read; otherwise false, with *problem saying why.
    static bool readFile(const QString& path, QByteArray* text, QString* problem);
    // Reads the records and information of `text`; the file size is the caller's to set.
    void read(const QByteArray& text);

    Form form() const { return m_form; }
    // Whether every long record read checks once deciphered (also of a file found invalid
    // further on): the image is built from the deciphered bytes then.
    bool mayBeEncoded() const { return m_mayBeEncoded; }
    // Why the text is not a valid firmware file ("line 12: ..."); empty when it is.
    QString problem() const { return m_problem; }

    int recordCount() const { return m_recordOffsets.size() - 1; }
    // Copies record `index` into `buffer` (at least kMaxRecordBytes long) and returns its
    // byte count, or 0 when there is no such record.
    int getRecord(int index, quint8* buffer) const;
    QByteArray record(int index) const;
    // Record `index` in place, and its byte count.
    const quint8* recordData(int index, int* size) const;

    // Takes a ';' line into the firmware information: "Key: value", keys in any case.
    void parseInfoLine(const QString& line);
    FirmwareInfo& info() { return m_info; }
    const FirmwareInfo& info() const { return m_info; }
    const AesContext& cipher() const { return m_cipherContext; }

private:
    enum class LineResult
    {
        Continue,
        Stop
    };
    LineResult handleLine(const char* begin, const char* end, int lineNumber);
    // Empty when the record line was taken, else why not.
    QString appendRecord(const char* hex, const char* end);
    void settleForm();

    // All records back to back; record i is [offsets[i], offsets[i + 1]).
    QByteArray m_recordBytes;
    QVector<quint32> m_recordOffsets{0};
    FirmwareInfo m_info;
    AesContext m_cipherContext;
    Form m_form = Form::Invalid;
    QString m_problem;
    // While reading: may the long records seen so far be plain, or encoded?
    bool m_mayBePlain = true;
    bool m_mayBeEncoded = true;
    bool m_sawEndOfFile = false;
    int m_lastLine = 0; // the last line that holds anything
};

// One byte as two lower-case hexadecimal digits.
void byteToHex(quint8 byte, char* out);
