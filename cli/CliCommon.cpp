#include "CliCommon.h"

#include "Adapters.h"
#include "Discovery.h"
#include "HexManager.h"

#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>

namespace {
bool s_verbose = false;

void messageFilter(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtDebugMsg && !s_verbose)
        return;
    std::fprintf(stderr, "%s\n", printable(message).toLocal8Bit().constData());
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

bool parseNumber(const QString& text, quint32 min, quint32 max, quint32* value)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,10}$"));
    if (!digits.match(text).hasMatch())
        return false;
    const qulonglong v = text.toULongLong();
    if (v < min || v > max)
        return false;
    *value = quint32(v);
    return true;
}

QMap<quint32, FixtureInfo> searchDevices(const QString& command, quint32 typeId, quint8 partId,
                                         int timeoutMs, const std::function<bool()>& enough,
                                         bool* answered)
{
    Discovery& discovery = Discovery::instance();
    QEventLoop loop;
    bool success = false;
    QObject::connect(
        &discovery, &Discovery::discoverComplete, &loop,
        [&](quint8, bool ok) {
            success = ok;
            loop.quit();
        },
        Qt::QueuedConnection);
    QObject::connect(
        &discovery, &Discovery::networkUnavailable, &loop,
        [command] {
            err() << "firmware-cli " << command
                  << ": no network answers (no IPv4 interface that can broadcast is up); still "
                     "trying until the search ends\n"
                  << Qt::flush;
        },
        Qt::QueuedConnection);
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (enough())
            discovery.stop();
    });
    check.start(100);
    discovery.discover(typeId, partId, timeoutMs, 3000);
    loop.exec();
    if (answered)
        *answered = success;
    return discovery.fixtures();
}

QString printable(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u == '\\')
            result += QStringLiteral("\\\\");
        else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            result += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result;
}

std::unique_ptr<HexManager> loadFirmware(const QString& command, const QString& path,
                                         FirmwareUse use, int* exitCode)
{
    auto hex = std::make_unique<HexManager>();
    const QString prefix = QStringLiteral("firmware-cli %1: '%2': ").arg(command, printable(path));
    if (!hex->loadHexFile(path)) {
        err() << prefix << "cannot read: " << hex->errorString() << "\n";
        *exitCode = ExitUsage;
        return nullptr;
    }
    QString problem;
    if (use != FirmwareUse::Inspect && !hex->info().valid)
        problem = QStringLiteral("not a valid firmware file: ") + printable(hex->errorString());
    else if (use == FirmwareUse::Upload && !hex->isEncoded())
        problem = QStringLiteral("not an encoded firmware file; encode it first "
                                 "(firmware-cli encode)");
    else if (use == FirmwareUse::Upload && !hex->hasImage())
        problem = hex->uploadProblem();
    else if (use == FirmwareUse::Encode && !hex->isPlain())
        problem = QStringLiteral("already an encoded firmware file; give the plain HEX file");
    if (!problem.isEmpty()) {
        err() << prefix << problem << "\n";
        *exitCode = ExitInvalid;
        return nullptr;
    }
    return hex;
}

QStringList dottedAddresses(const QSet<quint32>& addresses)
{
    QList<quint32> sorted = addresses.values();
    std::sort(sorted.begin(), sorted.end());
    QStringList dotted;
    for (quint32 a : qAsConst(sorted))
        dotted << QHostAddress(a).toString();
    return dotted;
}

QCommandLineOption interfaceOption()
{
#ifdef Q_OS_WIN
    const QString example = QStringLiteral("Ethernet");
#else
    const QString example = QStringLiteral("eth0");
#endif
    return {QStringLiteral("interface"),
            QStringLiteral("Poll only through this network adapter (for example %1): its "
                           "broadcast address, and 255.255.255.255 only when it holds the route "
                           "for it. Default: every adapter that is up.")
                .arg(example),
            QStringLiteral("NAME")};
}

bool applyInterfaceOption(const QString& command, const QCommandLineParser& parser)
{
    if (!parser.isSet(QStringLiteral("interface")))
        return true;
    const QString name = parser.value(QStringLiteral("interface"));
    const QStringList names = Adapters::names();
    if (!names.contains(name)) {
        err() << "firmware-cli " << command << ": no adapter '" << printable(name)
              << "' that is up and can broadcast (adapters: "
              << (names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", ")))
              << ")\n";
        return false;
    }
    Discovery::instance().setInterface(name);
    return true;
}
