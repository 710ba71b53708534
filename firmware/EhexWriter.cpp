#include "firmware/EhexWriter.h"

#include "clock/LogCategories.h"
#include "firmware/FileReplace.h"
#include "firmware/FirmwareCipher.h"
#include "firmware/HexFile.h"

#include "firmware/FileName.h"
#include <QDebug>
#include <QDir>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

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

bool EhexWriter::write(const HexFile& plain, const FirmwareInfo& info, const QString& inputPath,
                       const QString& outputPath)
{
    m_problem.clear();
    return mayReplace(inputPath, outputPath) &&
           writeAtomically(outputPath, encodedText(plain, info));
}

bool EhexWriter::mayReplace(const QString& inputPath, const QString& outputPath)
{
    // Writing over the input would destroy the only copy of the firmware.
    const QString canonicalInput = QFileInfo(inputPath).canonicalFilePath();
    if (!canonicalInput.isEmpty() && canonicalInput == QFileInfo(outputPath).canonicalFilePath()) {
        qCDebug(lcFirmware) << "Cannot overwrite the input file.";
        m_problem = QStringLiteral("The output would replace the input");
        return false;
    }
    // Only a regular file is ever replaced: never a folder, a device, or a link (whose
    // target may be anyone's file).
    const QFileInfo existing(outputPath);
    if (existing.isSymLink() || (existing.exists() && !existing.isFile())) {
        qCDebug(lcFirmware) << "Cannot overwrite existing file.";
        m_problem = existing.isDir() && !existing.isSymLink()
                        ? QStringLiteral("Is a directory")
                        : QStringLiteral("Not a regular file");
        return false;
    }
    return true;
}

QByteArray EhexWriter::encodedText(const HexFile& plain, const FirmwareInfo& info)
{
    QByteArray text;
    text.reserve(plain.recordCount() * 48 + 512);
    text += ";Manufacturer: " + infoText(info.manufacturer) + "\r\n";
    text += ";Device Name: " + infoText(info.deviceName) + "\r\n";
    text += ";Type Id: " + QByteArray::number(qint32(info.typeId)) + "\r\n";
    text += ";Part Id: " + QByteArray::number(info.partId) + "\r\n";
    text += ";Version: " + QByteArray::number(info.majorVersion) + '.' +
            QByteArray::number(info.minorVersion) + "\r\n";
    text += ";Release Note: " + infoText(info.releaseNote) + "\r\n";

    quint8 buffer[HexFile::kMaxRecordBytes];
    char hex[2 * HexFile::kMaxRecordBytes + 3];
    for (int r = 0; r < plain.recordCount(); ++r) {
        const int size = plain.getRecord(r, buffer);
        if (size >= 20 && buffer[0] >= 16)
            encipherRecordBlock(plain.cipher(), buffer + 4);
        hex[0] = ':';
        for (int i = 0; i < size; ++i)
            byteToHex(buffer[i], hex + 1 + 2 * i);
        hex[1 + 2 * size] = '\r';
        hex[2 + 2 * size] = '\n';
        text.append(hex, 3 + 2 * size);
    }
    return text;
}

bool EhexWriter::writeAtomically(const QString& outputPath, const QByteArray& text)
{
    // Written beside the output and put in its place only when complete: a full disk or a
    // kill half-way leaves the previous file as it was.
    const QFileInfo target(outputPath);
    QString written;
    QString problem;
    {
        // Qt names a file by its own reading of the name: one of raw bytes would be another.
        const QString base =
            FileName::hasRawBytes(target.fileName()) ? QStringLiteral("output") : target.fileName();
        QTemporaryFile file(target.absoluteDir().filePath(base + QStringLiteral(".XXXXXX")));
        if (!file.open())
            problem = file.errorString();
        else if (!writeAll(file, text))
            problem = file.errorString();
        else if (!file.setPermissions(readOnlyPermissions()))
            problem = file.errorString();
        else
            syncToDisk(file, &problem);
        if (!problem.isEmpty()) {
            qCDebug(lcFirmware) << "Cannot write output file.";
            m_problem = problem;
            return false;
        }
        // A temporary file's close() keeps its handle; only its end lets go of it, and
        // Windows moves no file that is still open.
        file.setAutoRemove(false);
        written = file.fileName();
    }
    if (!replaceFile(written, outputPath, &problem)) {
        qCDebug(lcFirmware) << "Cannot overwrite existing file.";
        m_problem = problem;
        QFile::setPermissions(written, QFile::ReadOwner | QFile::WriteOwner);
        QFile::remove(written);
        return false;
    }
    return true;
}
