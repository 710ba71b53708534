#pragma once

#include "firmware/FirmwareImage.h"
#include "firmware/FirmwareInfo.h"
#include "firmware/HexFile.h"
#include "firmware/Wire.h"

#include <QByteArray>
#include <QObject>
#include <QString>

// A loaded firmware file (Intel HEX or encoded EHEX): its records exactly as they stand in
// the file, the firmware information of its ';' lines, and a deciphered image of the PIC32
// program flash with the range and CRC-16 that the device verifies. The face the window,
// firmware-cli and the upload use; the work is done by HexFile (reading), FirmwareImage
// (the image) and EhexWriter (writing).
class HexManager : public QObject
{
    Q_OBJECT
public:
    static constexpr quint32 kImageBase = Wire::kFlashBase;
    static constexpr quint32 kImageSize = Wire::kFlashSize;
    static constexpr int kMaxRecordBytes = HexFile::kMaxRecordBytes;
    static constexpr qint64 kMaxFileSize = HexFile::kMaxFileSize;
    // What the record checksums say a loaded file is.
    using Form = HexFile::Form;

    explicit HexManager(QObject* parent = nullptr);
    ~HexManager() override;

    // True when the file could be opened, whatever its content; info().valid tells the rest.
    // Only regular files of at most kMaxFileSize bytes are read.
    bool loadHexFile(const QString& path);
    // The content part of loadHexFile, for text already in memory.
    void loadHexText(const QByteArray& text);

    Form form() const { return m_file.form(); }
    bool isEncoded() const { return form() == Form::Encoded || form() == Form::PlainOrEncoded; }
    bool isPlain() const { return form() == Form::Plain || form() == Form::PlainOrEncoded; }
    // Something for the device's program flash: a file without it would leave a device
    // erased, and a CRC over nothing always matches.
    bool hasImage() const { return !m_image.isEmpty(); }
    // A valid encoded file with an image: what may be sent to a device.
    bool isUploadable() const { return uploadProblem().isEmpty(); }
    // Why the loaded file may not go to a device; empty when it may.
    QString uploadProblem() const;
    // Data records that lie outside the program flash window: sent to the device (boot
    // flash, configuration words) but not covered by the image or its CRC.
    int recordsOutsideImage() const { return m_image.recordsOutside(); }
    // Data records that begin inside the window and run past its end (not in the image).
    int recordsStraddlingImage() const { return m_image.recordsStraddling(); }
    // Whether losing record `index` on its way to the device would show in the CRC that the
    // device reads back over the image range: true for data that lands in the image, and
    // for an address record that the next data record placed in the image depends on. False
    // for what lies outside (boot flash, configuration words), the end-of-file record and
    // any record the image does not depend on: nothing verifies those once sent.
    bool crcCovers(int index) const { return m_image.crcCovers(index); }
    // Why the last load or encode failed or found the file invalid ("line 12: ..."); empty
    // after a load of a valid file.
    QString errorString() const { return m_errorString; }

    // Copies record `index` into `buffer` (at least kMaxRecordBytes long) and returns its
    // byte count, or 0 when there is no such record.
    int getRecord(int index, quint8* buffer) const { return m_file.getRecord(index, buffer); }
    int recordCount() const { return m_file.recordCount(); }
    QByteArray record(int index) const { return m_file.record(index); }

    // Writes the encoded file of the plain HEX file `inputPath`, whole or not at all; an
    // existing output is replaced only once the new one is complete.
    bool encodeHexFile(const QString& inputPath, const QString& outputPath,
                       const FirmwareInfo* info);
    void parseInfoLine(const QString& line) { m_file.parseInfoLine(line); }

    FirmwareInfo& info() { return m_file.info(); }
    const FirmwareInfo& info() const { return m_file.info(); }
    quint32 startAddress() const { return m_image.startAddress(); }
    quint32 endAddress() const { return m_image.endAddress(); }
    quint16 crc() const { return m_image.crc(); }
    QString filePath() const { return m_filePath; }
    const quint8* image() const { return m_image.bytes(); }

private:
    HexFile m_file;
    FirmwareImage m_image;
    QString m_filePath;
    QString m_errorString;
};
