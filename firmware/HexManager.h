#pragma once

#include "Aes.h"
#include "FirmwareInfo.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVector>

#include <array>

// A loaded firmware file (Intel HEX or encoded EHEX): its records exactly as they stand in
// the file, the firmware information of its ';' lines, and a deciphered image of the PIC32
// program flash with the range and CRC-16 that the device verifies.
class HexManager : public QObject
{
    Q_OBJECT
public:
    static constexpr quint32 kImageBase = 0x9D000000;
    static constexpr quint32 kImageSize = 0x500000;
    static constexpr int kMaxRecordBytes = 1024; // the working buffer of every record user

    explicit HexManager(QObject* parent = nullptr);

    // True when the file could be opened, whatever its content; info().valid tells the rest.
    bool loadHexFile(const QString& path);
    // The content part of loadHexFile, for text already in memory.
    void loadHexText(const QByteArray& text);

    // Copies record `index` into `buffer` (at least kMaxRecordBytes long) and returns its
    // byte count, or 0 when there is no such record.
    int getRecord(int index, quint8* buffer) const;
    int recordCount() const { return m_recordOffsets.size() - 1; }
    QByteArray record(int index) const;

    bool encodeHexFile(const QString& inputPath, const QString& outputPath,
                       const FirmwareInfo* info);
    void parseInfoLine(const QString& line);

    FirmwareInfo& info() { return m_info; }
    const FirmwareInfo& info() const { return m_info; }
    quint32 startAddress() const { return m_startAddress; }
    quint32 endAddress() const { return m_endAddress; }
    quint16 crc() const { return m_crc; }
    QString filePath() const { return m_filePath; }
    const quint8* image() const { return m_image.data(); }

private:
    enum class LineResult
    {
        Continue,
        Stop
    };
    LineResult handleLine(const char* begin, const char* end);
    bool appendRecord(const char* hex, const char* end);
    void buildImage();

    // All records back to back; record i is [offsets[i], offsets[i + 1]).
    QByteArray m_recordBytes;
    QVector<quint32> m_recordOffsets{0};
    FirmwareInfo m_info;
    quint32 m_startAddress = 0;
    quint32 m_endAddress = 0;
    std::array<quint8, kImageSize> m_image;
    quint16 m_crc = 0;
    AesContext m_cipherContext;
    QString m_filePath;
};

// One byte as two lower-case hexadecimal digits.
void byteToHex(quint8 byte, char* out);
QByteArray byteToHex(quint8 byte);
