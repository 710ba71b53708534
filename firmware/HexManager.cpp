#include "firmware/HexManager.h"

#include "clock/LogCategories.h"
#include "firmware/EhexWriter.h"

#include <QDebug>

HexManager::HexManager(QObject* parent) : QObject(parent) {}

HexManager::~HexManager() = default;

bool HexManager::loadHexFile(const QString& path)
{
    QByteArray text;
    QString problem;
    if (!HexFile::readFile(path, &text, &problem)) {
        qCDebug(lcFirmware) << "Cannot open input file.";
        m_errorString = problem;
        return false;
    }
    // Only a file that was read replaces anything, its size included.
    info().fileSize = qint32(quint32(text.size()));
    m_filePath = path;
    loadHexText(text);
    return true;
}

void HexManager::loadHexText(const QByteArray& text)
{
    m_file.read(text);
    m_errorString = m_file.problem();
    // A plain file's bytes are its image. Only where every long record checks both ways (rare)
    // is the file taken as encoded, as the reader always took it.
    m_image.build(m_file, m_file.mayBeEncoded());
}

QString HexManager::uploadProblem() const
{
    if (!info().valid)
        return QStringLiteral("not a valid firmware file: %1").arg(m_errorString);
    if (!isEncoded())
        return QStringLiteral("not an encoded firmware file; encode it first");
    if (!hasImage())
        return QStringLiteral("nothing in it lies in the device's program flash (0x9D000000 to "
                              "0x9D4FFFFF): an upload would only erase the device");
    return QString();
}

bool HexManager::encodeHexFile(const QString& inputPath, const QString& outputPath,
                               const FirmwareInfo* info)
{
    if (!loadHexFile(inputPath))
        return false;
    if (!this->info().valid) {
        qCDebug(lcFirmware) << "HEX file is INVALID.";
        return false;
    }
    // Enciphering an encoded file again would make a file that no device can read.
    if (!isPlain()) {
        qCDebug(lcFirmware) << "HEX file is already encoded.";
        m_errorString = QStringLiteral("Already an encoded firmware file; give the plain HEX file");
        return false;
    }
    EhexWriter writer;
    if (writer.write(m_file, info ? *info : this->info(), inputPath, outputPath))
        return true;
    m_errorString = writer.problem();
    return false;
}
