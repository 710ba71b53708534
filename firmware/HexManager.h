#pragma once

#include "Aes.h"
#include "FirmwareInfo.h"
#include "Wire.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVector>

#include <memory>

// A loaded firmware file (Intel HEX or encoded EHEX): its records exactly as they stand in
// the file, the firmware information of its ';' lines, and a deciphered image of the PIC32
// program flash with the range and CRC-16 that the device verifies.
class HexManager : public QObject
{
    Q_OBJECT
public:
    static constexpr quint32 kImageBase = Wire::kFlashBase;
    static constexpr quint32 kImageSize = Wire::kFlashSize;
    static constexpr int kMaxRecordBytes = 1024; // the working buffer of every record user
    // A HEX file of the whole 5 MiB flash in 16-byte records is about 15 MB; anything far
    // beyond that is not a firmware file and is not read.
    static constexpr qint64 kMaxFileSize = qint64(256) << 20;

    // What the record checksums say a loaded file is. A file whose long records (16 or more
    // data bytes) all check as they stand is plain Intel HEX; one whose long records all
    // check once their first block is deciphered is encoded (EHEX). Without long records
    // the two forms are the same bytes.
    enum class Form
    {
        Invalid,
        Plain,
        Encoded,
        PlainOrEncoded
    };

    explicit HexManager(QObject* parent = nullptr);
    ~HexManager() override;

    // True when the file could be opened, whatever its content; info().valid tells the rest.
    // Only regular files of at most kMaxFileSize bytes are read.
    bool loadHexFile(const QString& path);
    // The content part of loadHexFile, for text already in memory.
    void loadHexText(const QByteArray& text);

    Form form() const { return m_form; }
    bool isEncoded() const { return m_form == Form::Encoded || m_form == Form::PlainOrEncoded; }
    bool isPlain() const { return m_form == Form::Plain || m_form == Form::PlainOrEncoded; }
    // Something for the device's program flash: a file without it would leave a device
    // erased, and a CRC over nothing always matches.
    bool hasImage() const { return m_endAddress > m_startAddress; }
    // A valid encoded file with an image: what may be sent to a device.
    bool isUploadable() const { return uploadProblem().isEmpty(); }
    // Why the loaded file may not go to a device; empty when it may.
    QString uploadProblem() const;
    // Data records that lie outside the program flash window: sent to the device (boot
    // flash, configuration words) but not covered by the image or its CRC.
    int recordsOutsideImage() const { return m_recordsOutside; }
    // Data records that begin inside the window and run past its end (not in the image).
    int recordsStraddlingImage() const { return m_recordsStraddling; }
    // Whether losing record `index` on its way to the device would show in the CRC that the
    // device reads back over the image range: true for data that lands in the image, and
    // for an address record that the next data record placed in the image depends on. False
    // for what lies outside (boot flash, configuration words), the end-of-file record and
    // any record the image does not depend on: nothing verifies those once sent.
    bool crcCovers(int index) const
    {
        return index >= 0 && index < m_crcCovers.size() && m_crcCovers[index];
    }
    // Why the last load or encode failed or found the file invalid ("line 12: ..."); empty
    // after a load of a valid file.
    QString errorString() const { return m_errorString; }

    // Copies record `index` into `buffer` (at least kMaxRecordBytes long) and returns its
    // byte count, or 0 when there is no such record.
    int getRecord(int index, quint8* buffer) const;
    int recordCount() const { return m_recordOffsets.size() - 1; }
    QByteArray record(int index) const;

    // Writes the encoded file of the plain HEX file `inputPath`, whole or not at all; an
    // existing output is replaced only once the new one is complete.
    bool encodeHexFile(const QString& inputPath, const QString& outputPath,
                       const FirmwareInfo* info);
    void parseInfoLine(const QString& line);

    FirmwareInfo& info() { return m_info; }
    const FirmwareInfo& info() const { return m_info; }
    quint32 startAddress() const { return m_startAddress; }
    quint32 endAddress() const { return m_endAddress; }
    quint16 crc() const { return m_crc; }
    QString filePath() const { return m_filePath; }
    const quint8* image() const { return m_image.get(); }

private:
    enum class LineResult
    {
        Continue,
        Stop
    };
    LineResult handleLine(const char* begin, const char* end, int lineNumber);
    // Empty when the record line was taken, else why not.
    QString appendRecord(const char* hex, const char* end);
    void buildImage();
    void markAddressRecordsCovered();
    bool writeEncoded(const QString& outputPath, const QByteArray& text);

    // All records back to back; record i is [offsets[i], offsets[i + 1]).
    QByteArray m_recordBytes;
    QVector<quint32> m_recordOffsets{0};
    FirmwareInfo m_info;
    quint32 m_startAddress = 0;
    quint32 m_endAddress = 0;
    std::unique_ptr<quint8[]> m_image; // kImageSize bytes, on the heap: threads have small stacks
    quint16 m_crc = 0;
    AesContext m_cipherContext;
    QString m_filePath;
    Form m_form = Form::Invalid;
    // While reading: may the long records seen so far be plain, or encoded?
    bool m_mayBePlain = true;
    bool m_mayBeEncoded = true;
    QString m_errorString;
    bool m_sawEndOfFile = false;
    int m_lastLine = 0; // the last line that holds anything
    int m_recordsOutside = 0;
    int m_recordsStraddling = 0;
    QVector<bool> m_crcCovers; // per record, see crcCovers()
};

// One byte as two lower-case hexadecimal digits.
void byteToHex(quint8 byte, char* out);
