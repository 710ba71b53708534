#include "CliCommon.h"

#include <QCoreApplication>

namespace {
const char kUsage[] =
    "Usage: firmware-cli COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  info FILE [--json]          Show the firmware information, range and CRC of a HEX or\n"
    "                              EHEX file.\n"
    "  encode INPUT [-o OUTPUT]    Write the encoded firmware file (EHEX) of a plain HEX file.\n"
    "  discover FILE.EHEX | --type-id N --part-id N [--timeout MS] [--interface NAME] [--json]\n"
    "                              Search the local network for compatible devices.\n"
    "  upload FILE.EHEX (--all | --device ID | --address IP | --force) [--parallel N]\n"
    "         [--allow-downgrade] [--timeout MS] [--interface NAME] [--json]\n"
    "                              Upload the firmware to devices on the local network.\n"
    "\n"
    "Searches poll through every network adapter that is up (--interface: one adapter).\n"
    "Run 'firmware-cli COMMAND --help' for the options of a command.\n"
    "Exit status: 0 success, 1 invalid file (or one of the wrong form: encode takes plain\n"
    "HEX files, discover and upload encoded ones), nothing found or an upload that failed,\n"
    "2 wrong call or a file that cannot be read or written.\n";
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("firmware-cli"));
    installMessageFilter(false);
    const QStringList args = app.arguments();
    const QString command = args.value(1);
    const QStringList rest = args.mid(1);
    if (command == QLatin1String("info"))
        return runInfo(rest);
    if (command == QLatin1String("encode"))
        return runEncode(rest);
    if (command == QLatin1String("discover"))
        return runDiscover(rest);
    if (command == QLatin1String("upload"))
        return runUpload(rest);
    if (command == QLatin1String("--help") || command == QLatin1String("-h") ||
        command == QLatin1String("help")) {
        out() << kUsage;
        return ExitOk;
    }
    err() << (command.isEmpty()
                  ? QStringLiteral("firmware-cli: no command given\n")
                  : QStringLiteral("firmware-cli: unknown command '%1'\n").arg(command))
          << kUsage;
    return ExitUsage;
}
