#include "cli/CliCommon.h"

#include "cli/Terminal.h"
#include "clock/PrintableText.h"
#include "clock/QtDifferences.h"
#include "firmware/FileName.h"

#include <QDir>
#include <QHostAddress>
#include <QRegularExpression>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

namespace {
bool s_verbose = false;

void messageFilter(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtDebugMsg && !s_verbose)
        return;
    // Whole lines at once, from whichever thread logs.
    const QByteArray line = printable(message).toUtf8() + '\n';
    if (QIODevice* console = consoleDevice(2))
        console->write(line);
    else
        std::fprintf(stderr, "%s", line.constData());
}

// Text goes out as UTF-8 whatever the system's 8-bit code page: to a Windows console as
// UTF-16, to anything else as the bytes.
// Destroyed, and so flushed, when the program ends.
std::unique_ptr<QTextStream> utf8Stream(FILE* file, int fd)
{
    QIODevice* console = consoleDevice(fd);
    auto stream =
        console ? std::make_unique<QTextStream>(console) : std::make_unique<QTextStream>(file);
    QtDifferences::writeUtf8(*stream);
    return stream;
}

} // namespace

QTextStream& out()
{
    static const std::unique_ptr<QTextStream> stream = utf8Stream(stdout, 1);
    return *stream;
}

QTextStream& err()
{
    static const std::unique_ptr<QTextStream> stream = utf8Stream(stderr, 2);
    return *stream;
}

void installMessageFilter(bool verbose)
{
    s_verbose = verbose;
    // Once: a log file's handler, installed later, passes every line on to this one.
    static const bool installed = (qInstallMessageHandler(messageFilter), true);
    Q_UNUSED(installed);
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

QString printable(const QString& text)
{
    return escapeControls(text, true);
}

QString printablePath(const QString& path)
{
    return escapeControls(QDir::toNativeSeparators(path), false);
}

namespace {
QString quotedText(const QString& shown, int length)
{
    if (length <= kQuotedLength)
        return QLatin1Char('\'') + shown + QLatin1Char('\'');
    return QStringLiteral("'%1...' (%2 characters)").arg(shown).arg(length);
}
} // namespace

QString quoted(const QString& argument)
{
    return quotedText(printable(argument.left(kQuotedLength)), int(argument.size()));
}

QString quotedPath(const QString& path)
{
    return quotedText(printablePath(path.left(kQuotedLength)), int(path.size()));
}

QStringList dottedAddresses(const QSet<quint32>& addresses)
{
    QList<quint32> sorted = addresses.values();
    std::sort(sorted.begin(), sorted.end());
    QStringList dotted;
    for (quint32 a : std::as_const(sorted))
        dotted << QHostAddress(a).toString();
    return dotted;
}
