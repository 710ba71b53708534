/*
 * Implements a command of the command-line tool: its help text, its option parsing, and shared
 * steps for opening firmware files and searching for devices. execute() parses only the options
 * describe() stored, with -h and -v always first, and then answers --help, installs the message
 * filter and calls run(). Errors go to stderr through fail(), prefixed with the command's name.
 * The firmware helpers report failure through an exit code written to the caller's variable.
 * searchDevices() drives the Discovery singleton inside a local event loop until it reports
 * completion.
 */
#include "cli/Command.h"
#include "clock/NearestWord.h"

#include "firmware/HexManager.h"
#include "net/Adapters.h"
#include "net/Discovery.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>

namespace {

QCommandLineOption helpOption()
{
    return {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help.")};
}

QCommandLineOption verboseOption()
{
    return {{QStringLiteral("v"), QStringLiteral("verbose")},
            QStringLiteral("Show the debug log on stderr.")};
}

// Gives a one-letter name one dash and a longer name two, joined by commas: {"h","help"} gives
// "-h, --help". A value name adds " <N>".
QString optionNames(const QCommandLineOption& option)
{
    QStringList names;
    for (const QString& n : option.names())
        names << (n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n;
    QString text = names.join(QStringLiteral(", "));
    if (!option.valueName().isEmpty())
        text += QStringLiteral(" <%1>").arg(option.valueName());
    return text;
}

// "  NAME   description", the description wrapped into its column.
QString helpRow(const QString& name, const QString& description, int nameWidth)
{
    // The name is padded to nameWidth. A longer name ends its own line, and the description starts
    // on the next line at the column it would have had.
    QString text = QStringLiteral("  ") + name.leftJustified(nameWidth) + QStringLiteral("  ");
    if (name.size() > nameWidth)
        text += QLatin1Char('\n') + QString(2 + nameWidth + 2, QLatin1Char(' '));
    return text + wrapped(description, 2 + nameWidth + 2) + QLatin1Char('\n');
}

} // namespace

// Greedy wrap: a word joins the line unless indent + line + space + word would exceed width, and
// an overlong word still gets a line of its own. Each newline in the text starts a new paragraph.
// Lines after the first get indent spaces, because the first continues text the caller already
// wrote.
QString wrapped(const QString& text, int indent, int width)
{
    const QString margin(indent, QLatin1Char(' '));
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QString line;
        for (const QString& word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (!line.isEmpty() && indent + line.size() + 1 + word.size() > width) {
                lines << line;
                line.clear();
            }
            line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
        }
        // Added even when empty, so a blank paragraph stays a blank line.
        lines << line;
    }
    return lines.join(QLatin1Char('\n') + margin);
}

Command::Command(QString name, QString synopsis, QString summary)
    : m_name(std::move(name)), m_synopsis(std::move(synopsis)), m_summary(std::move(summary))
{
}

void Command::describe(QString description, QList<Argument> arguments,
                       QList<QCommandLineOption> options)
{
    m_description = std::move(description);
    m_arguments = std::move(arguments);
    // Help and verbose lead every command's list, so execute() can always test for them.
    m_options = QList<QCommandLineOption>{helpOption(), verboseOption()} + options;
}

QString Command::help() const
{
    QStringList argumentNames;
    int width = 0;
    for (const Argument& a : m_arguments) {
        argumentNames << a.name;
        width = std::max(width, int(a.name.size()));
    }
    for (const QCommandLineOption& o : m_options)
        width = std::max(width, int(optionNames(o).size()));
    // Caps the name column at 30, so one long option does not push every description right;
    // helpRow() breaks the line for longer names.
    width = std::min(width, 30);
    QString text = QStringLiteral("Usage: firmware-cli %1 [options] %2\n%3\n\nOptions:\n")
                       .arg(m_name, argumentNames.join(QLatin1Char(' ')), wrapped(m_description));
    for (const QCommandLineOption& o : m_options)
        text += helpRow(optionNames(o), o.description(), width);
    text += QStringLiteral("\nArguments:\n");
    for (const Argument& a : m_arguments)
        text += helpRow(a.name, a.description, width);
    return text;
}

int Command::execute(const QStringList& args, bool verbose)
{
    QCommandLineParser parser;
    parser.addOptions(m_options);
    // Any parse failure, such as an unknown option or a missing value, is a usage error.
    if (!parser.parse(args)) {
        fail() << parseError(parser, args) << " (see firmware-cli help " << m_name << ")\n";
        return ExitUsage;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        out() << help();
        return ExitOk;
    }
    // Set only after --help is handled. Either the caller's flag or this command's own -v turns on
    // debug lines.
    installMessageFilter(verbose || parser.isSet(QStringLiteral("verbose")));
    return run(parser);
}

QString Command::parseError(const QCommandLineParser& parser, const QStringList& args) const
{
    const QStringList unknown = parser.unknownOptionNames();
    if (unknown.isEmpty())
        return parser.errorText();
    // The parser names the option without its dashes: show it as it was typed.
    QString typed = unknown.first();
    // Skips args' first element and stops at "--", after which nothing is an option. The first
    // dashed argument whose name matches, once its dashes and any =value are removed, gives the
    // spelling to show. For example, "--verbos=1" is shown as '--verbos'.
    for (const QString& arg : args.mid(1)) {
        if (arg == QLatin1String("--"))
            break;
        QString name = arg.section(QLatin1Char('='), 0, 0);
        while (name.startsWith(QLatin1Char('-')))
            name.remove(0, 1);
        if (arg.startsWith(QLatin1Char('-')) && name == unknown.first()) {
            typed = arg.section(QLatin1Char('='), 0, 0);
            break;
        }
    }
    QStringList known;
    for (const QCommandLineOption& option : m_options) {
        for (const QString& name : option.names())
            known << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    }
    QString text = QStringLiteral("unknown option %1").arg(quoted(typed));
    // Every option name of this command, dashes included, is offered as a candidate. An empty
    // result adds no suggestion.
    const QString guess = nearestWord(typed, known);
    if (!guess.isEmpty())
        text += QStringLiteral("; did you mean %1?").arg(guess);
    return text;
}

QTextStream& Command::fail() const
{
    return err() << "firmware-cli " << m_name << ": ";
}

std::unique_ptr<HexManager> Command::openFirmware(const QString& path, FirmwareUse use,
                                                  int* exitCode) const
{
    auto hex = std::make_unique<HexManager>();
    // A file that cannot be read is a usage error. A file that is read but unfit for the use is
    // invalid, below.
    if (!hex->loadHexFile(path)) {
        fail() << quotedPath(path) << ": cannot read: " << hex->errorString() << "\n";
        *exitCode = ExitUsage;
        return nullptr;
    }
    QString problem;
    // The first failing check wins. Inspect skips them all, and other uses need valid info. Upload
    // then needs an encoded file with an image, and Encode needs a plain file.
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
        fail() << quotedPath(path) << ": " << problem << "\n";
        *exitCode = ExitInvalid;
        return nullptr;
    }
    return hex;
}

bool Command::openFirmwareSet(const QStringList& paths, FirmwareUse use, FirmwareSet* set,
                              int* exitCode) const
{
    for (const QString& path : paths) {
        // Stops at the first file that fails, keeping the exit code openFirmware() wrote. Files
        // added before it stay in the set.
        std::unique_ptr<HexManager> hex = openFirmware(path, use, exitCode);
        if (!hex)
            return false;
        // add() takes the file. A non-null result is the file already held that clashes with it,
        // which makes the call a usage error.
        if (const HexManager* same = set->add(std::move(hex))) {
            // The file already there is for the same type id and part id.
            const FirmwareInfo& info = same->info();
            fail() << quotedPath(same->filePath()) << " and " << quotedPath(path)
                   << " are both for type id " << info.typeId << ", part id " << info.partId
                   << ": give one file for each type and part\n";
            *exitCode = ExitUsage;
            return false;
        }
    }
    return true;
}

bool Command::applyInterface(const QCommandLineParser& parser) const
{
    // Without --interface nothing is changed and the call succeeds.
    if (!parser.isSet(QStringLiteral("interface")))
        return true;
    const QString name = parser.value(QStringLiteral("interface"));
    const QStringList names = Adapters::names();
    // The name must match one of Adapters::names() exactly. The message lists those names, or
    // "none".
    if (!names.contains(name)) {
        fail() << "no adapter " << quoted(name) << " that is up and can broadcast (adapters: "
               << (names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", ")))
               << ")\n";
        return false;
    }
    // Sets the process-wide Discovery, so every later search uses this adapter.
    Discovery::instance().setInterface(name);
    return true;
}

QCommandLineOption Command::expectOption()
{
    return {QStringLiteral("expect"),
            QStringLiteral("End the search as soon as N compatible devices have answered, "
                           "instead of waiting out the time-out."),
            QStringLiteral("N")};
}

bool Command::readExpect(const QCommandLineParser& parser, quint32* expect) const
{
    *expect = 0;
    if (!parser.isSet(QStringLiteral("expect")))
        return true;
    // parseNumber() accepts 1 to 10 digits only, then checks the range: "0", "-3" and "1e2" all
    // fail, as does a count above Discovery::kMaxFixtures.
    if (!parseNumber(parser.value(QStringLiteral("expect")), 1, Discovery::kMaxFixtures, expect)) {
        fail() << "--expect must be 1 to " << Discovery::kMaxFixtures << ", not "
               << quoted(parser.value(QStringLiteral("expect"))) << "\n";
        return false;
    }
    return true;
}

QCommandLineOption Command::interfaceOption()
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

QMap<quint32, FixtureInfo> Command::searchDevices(const QVector<Discovery::Kind>& kinds,
                                                  int timeoutMs, const SearchCheck& enough,
                                                  bool* answered) const
{
    Discovery& discovery = Discovery::instance();
    QEventLoop loop;
    bool success = false;
    // Queued, so if discoverComplete is emitted before loop.exec() starts, the quit still runs
    // inside the loop instead of being lost.
    QObject::connect(
        &discovery, &Discovery::discoverComplete, &loop,
        [&](quint8, bool ok) {
            success = ok;
            loop.quit();
        },
        Qt::QueuedConnection);
    QObject::connect(
        &discovery, &Discovery::networkUnavailable, &loop,
        [this] {
            // Flushed at once, so the warning shows while the search is still running.
            fail() << "no network answers (no IPv4 interface that can broadcast is up); still "
                      "trying until the search ends\n"
                   << Qt::flush;
        },
        Qt::QueuedConnection);
    QTimer check;
    QElapsedTimer clock;
    clock.start();
    // Every 100 ms the caller's check sees the devices found so far and the elapsed ms. When it
    // returns true, discovery.stop() is called, and the loop still quits only on discoverComplete.
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (enough && enough(discovery.fixtures(), clock.elapsed()))
            discovery.stop();
    });
    check.start(100);
    discovery.discover(kinds, timeoutMs, 3000);
    loop.exec();
    // Receives the ok flag of discoverComplete. The devices are returned either way, so a failed
    // search still lists those that answered.
    if (answered)
        *answered = success;
    return discovery.fixtures();
}
