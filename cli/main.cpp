/*
 * Entry point of firmware-cli. It sets up the console and the Qt application, consumes the global
 * -v/--verbose and --log-file options that lead the arguments, then hands the rest to the command
 * of that name. version, help and their option forms are handled here. Anything else is reported
 * as an unknown command or option, with the nearest known word suggested when there is one.
 */
#include "cli/Arguments.h"
#include "cli/Command.h"
#include "cli/Terminal.h"
#include "clock/DebugLog.h"
#include "clock/NearestWord.h"
#include "clock/RunningMark.h"
#include "firmware/FileName.h"

#include <QCoreApplication>

#include <memory>
#include <vector>

namespace {

// Every command, in the order the help lists them.
const std::vector<std::unique_ptr<Command>>& commands()
{
    // Built once on first use and kept for the program's life; the order of the push_back calls is
    // the order usage() lists them in.
    static const std::vector<std::unique_ptr<Command>> all = [] {
        std::vector<std::unique_ptr<Command>> list;
        list.push_back(makeInfoCommand());
        list.push_back(makeEncodeCommand());
        list.push_back(makeDiscoverCommand());
        list.push_back(makeUploadCommand());
        list.push_back(makeHistoryCommand());
        return list;
    }();
    return all;
}

// The command of that name; null when there is none.
Command* findCommand(const QString& name)
{
    // Compares the exact name against each command in turn.
    for (const auto& c : commands()) {
        if (c->name() == name)
            return c.get();
    }
    return nullptr;
}

QString usage()
{
    QString text = QStringLiteral("Usage: firmware-cli [-v] COMMAND [OPTIONS]\n\nCommands:\n");
    for (const auto& c : commands()) {
        // Each command's name and synopsis are wrapped at an indent of 4, its summary at 6.
        text += QStringLiteral("  %1\n      %2\n")
                    .arg(wrapped(c->name() + QLatin1Char(' ') + c->synopsis(), 4),
                         wrapped(c->summary(), 6));
    }
    text += QStringLiteral(
        "  help [COMMAND]\n      Show this help, or the options of a command.\n"
        "  version\n      Show the program's version (also --version).\n"
        "\n"
        "-v, --verbose before or after the command shows the debug log on stderr.\n"
        "--log-file FILE before the command also writes the whole debug log to FILE.\n"
        "Searches poll through every network adapter that is up (--interface: one adapter).\n"
        "Exit status: 0 success, 1 invalid file (or one of the wrong form: encode takes plain\n"
        "HEX files, discover and upload encoded ones), nothing found or an upload that failed,\n"
        "2 wrong call or a file that cannot be read or written.\n");
    return text;
}

int help(const QString& topic)
{
    // An empty topic, from help with no argument, prints the full usage.
    if (topic.isEmpty()) {
        out() << usage();
        return ExitOk;
    }
    if (Command* command = findCommand(topic)) {
        out() << command->help();
        return ExitOk;
    }
    // An unknown topic prints the error and the full usage on stderr and returns ExitUsage.
    err() << "firmware-cli help: no command " << quoted(topic) << "\n" << usage();
    return ExitUsage;
}

} // namespace

int main(int argc, char** argv)
{
    markProgramRunning();
    useUtf8Console();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("firmware-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FIRMWARE_TOOLS_VERSION));
    installMessageFilter(false);
    QStringList args = programArguments(argc, argv);
    bool verbose = false;
    // Global options are taken only while they lead the arguments; the first other argument ends
    // the loop and is taken as the command name.
    while (!args.isEmpty()) {
        if (args.first() == QLatin1String("-v") || args.first() == QLatin1String("--verbose")) {
            verbose = true;
            args.removeFirst();
        } else if (args.first() == QLatin1String("--log-file")) {
            // value(1) is empty when --log-file is the last argument, which fails like a path that
            // cannot be written.
            const QString path = args.value(1);
            // The log is written through Qt, which would name another file.
            if (path.isEmpty() || FileName::hasRawBytes(path) || !DebugLog::startFileAt(path)) {
                err() << "firmware-cli: cannot write the log file " << quotedPath(path) << "\n";
                return ExitUsage;
            }
            // Drops both the option and its path.
            args = args.mid(2);
        } else {
            break;
        }
    }
    const QString name = args.value(0);
    // The command receives the whole remaining list, its own name first.
    if (Command* command = findCommand(name))
        return command->execute(args, verbose);
    if (name == QLatin1String("--version") || name == QLatin1String("version")) {
        out() << "firmware-cli " << QCoreApplication::applicationVersion() << "\n";
        return ExitOk;
    }
    // "/?" as Windows programs take it.
    if (name == QLatin1String("--help") || name == QLatin1String("-h") ||
        name == QLatin1String("help") || name == QLatin1String("/?"))
        return help(args.value(1));
    // value(0) is empty when no arguments remain after the global options.
    if (name.isEmpty()) {
        err() << "firmware-cli: no command given\n" << usage();
        return ExitUsage;
    }
    // Candidates for the suggestion: the built-in words and every command name.
    QStringList known{QStringLiteral("help"),      QStringLiteral("version"),
                      QStringLiteral("--help"),    QStringLiteral("--version"),
                      QStringLiteral("--verbose"), QStringLiteral("--log-file")};
    for (const auto& c : commands())
        known << c->name();
    const QString guess = nearestWord(name, known);
    // A leading dash calls it an option. With a guess, only a pointer to help follows; without
    // one, the full usage follows.
    err() << "firmware-cli: unknown " << (name.startsWith(QLatin1Char('-')) ? "option" : "command")
          << " " << quoted(name)
          << (guess.isEmpty() ? QString() : QStringLiteral("; did you mean %1?").arg(guess)) << "\n"
          << (guess.isEmpty() ? usage() : QStringLiteral("See firmware-cli help.\n"));
    return ExitUsage;
}
