#include "CliCommon.h"

#include "HexManager.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

int runInfo(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Loads a HEX or EHEX file and shows its firmware information, record "
                       "count, image range and CRC.\nExit status: 0 valid, 1 invalid, 2 not "
                       "readable or wrong call."));
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("HEX or EHEX file"));
    parser.addOption({QStringLiteral("json"), QStringLiteral("Print one JSON object.")});
    int exitCode = ExitOk;
    if (!parseCommand(parser, args, &exitCode))
        return exitCode;
    if (parser.positionalArguments().size() != 1) {
        err() << "firmware-cli info: expected exactly one FILE\n";
        return ExitUsage;
    }
    const QString path = parser.positionalArguments().first();
    auto hex = std::make_unique<HexManager>();
    if (!QFileInfo(path).isFile() || !hex->loadHexFile(path)) {
        err() << "firmware-cli info: cannot open '" << path << "'\n";
        return ExitUsage;
    }
    const FirmwareInfo& info = hex->info();
    const quint32 size = hex->endAddress() - hex->startAddress();
    if (parser.isSet(QStringLiteral("json"))) {
        QJsonObject o;
        o.insert(QStringLiteral("manufacturer"), info.manufacturer);
        o.insert(QStringLiteral("deviceName"), info.deviceName);
        o.insert(QStringLiteral("typeId"), qint64(info.typeId));
        o.insert(QStringLiteral("partId"), int(info.partId));
        o.insert(QStringLiteral("majorVersion"), int(info.majorVersion));
        o.insert(QStringLiteral("minorVersion"), int(info.minorVersion));
        o.insert(QStringLiteral("releaseNote"), info.releaseNote);
        o.insert(QStringLiteral("fileSize"), info.fileSize);
        o.insert(QStringLiteral("valid"), info.valid);
        o.insert(QStringLiteral("records"), hex->recordCount());
        o.insert(QStringLiteral("startAddress"), qint64(hex->startAddress()));
        o.insert(QStringLiteral("endAddress"), qint64(hex->endAddress()));
        o.insert(QStringLiteral("size"), qint64(size));
        o.insert(QStringLiteral("crc"), int(hex->crc()));
        out() << QJsonDocument(o).toJson(QJsonDocument::Compact) << "\n";
    } else {
        auto hex32 = [](quint32 v) {
            return QStringLiteral("0x%1")
                .arg(v, 8, 16, QLatin1Char('0'))
                .toUpper()
                .replace(QLatin1String("0X"), QLatin1String("0x"));
        };
        out() << "File:          " << path << "\n"
              << "Manufacturer:  " << info.manufacturer << "\n"
              << "Device name:   " << info.deviceName << "\n"
              << "Type id:       " << info.typeId << "\n"
              << "Part id:       " << int(info.partId) << "\n"
              << "Version:       " << int(info.majorVersion) << "." << int(info.minorVersion)
              << "\n"
              << "Release note:  " << info.releaseNote << "\n"
              << "File size:     " << info.fileSize << "\n"
              << "Valid:         " << (info.valid ? "yes" : "no") << "\n"
              << "Records:       " << hex->recordCount() << "\n"
              << "Start address: " << hex32(hex->startAddress()) << "\n"
              << "End address:   " << hex32(hex->endAddress()) << "\n"
              << "Image size:    " << size << "\n"
              << "CRC:           "
              << QStringLiteral("0x%1")
                     .arg(hex->crc(), 4, 16, QLatin1Char('0'))
                     .toUpper()
                     .replace(QLatin1String("0X"), QLatin1String("0x"))
              << " (" << hex->crc() << ")\n";
    }
    return info.valid ? ExitOk : ExitInvalid;
}
