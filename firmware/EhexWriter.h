#pragma once

#include "firmware/FirmwareInfo.h"

#include <QString>

class HexFile;

// Writes the encoded (EHEX) form of a plain HEX file: the firmware information as ';' lines,
// then every record with the first block of each long one enciphered. The file is written
// whole or not at all: an existing one is replaced only once the new one is complete, and
// only when it is a regular file that is not the input.
class EhexWriter
{
public:
    // False when nothing was written; problem() says why.
    bool write(const HexFile& plain, const FirmwareInfo& info, const QString& inputPath,
               const QString& outputPath);
    QString problem() const { return m_problem; }

private:
    bool mayReplace(const QString& inputPath, const QString& outputPath);
    static QByteArray encodedText(const HexFile& plain, const FirmwareInfo& info);
    bool writeAtomically(const QString& outputPath, const QByteArray& text);

    QString m_problem;
};
