#include "CliCommon.h"

#include "Discovery.h"

#include <QElapsedTimer>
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
                                         int timeoutMs, const SearchCheck& enough, bool* answered)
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
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (enough && enough(discovery.fixtures(), clock.elapsed()))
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
