#include "CliCommon.h"

#include <QtGlobal>

#include <cstdio>

namespace {
bool s_verbose = false;

void messageFilter(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtDebugMsg && !s_verbose)
        return;
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}
} // namespace

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream& err()
{
    static QTextStream stream(stderr);
    return stream;
}

void installMessageFilter(bool verbose)
{
    s_verbose = verbose;
    qInstallMessageHandler(messageFilter);
}

bool parseCommand(QCommandLineParser& parser, const QStringList& args, int* exitCode)
{
    parser.addHelpOption();
    parser.addOption({{QStringLiteral("v"), QStringLiteral("verbose")},
                      QStringLiteral("Show the debug log on stderr.")});
    if (!parser.parse(args)) {
        err() << "firmware-cli: " << parser.errorText() << "\n";
        *exitCode = ExitUsage;
        return false;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        out() << parser.helpText();
        *exitCode = ExitOk;
        return false;
    }
    installMessageFilter(parser.isSet(QStringLiteral("verbose")));
    return true;
}
