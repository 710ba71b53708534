#pragma once

#include "cli/CliCommon.h"
#include "net/Discovery.h"
#include "net/FixtureInfo.h"
#include "upload/FirmwareSet.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class HexManager;

// What a command needs of a firmware file.
enum class FirmwareUse
{
    Inspect, // any file that opens
    Encode,  // a valid plain Intel HEX file
    Upload   // a valid encoded (EHEX) file
};

// Asked every 100 ms during a search, with the devices found so far and the time gone by;
// true ends the search.
using SearchCheck = std::function<bool(const QMap<quint32, FixtureInfo>& found, qint64 elapsedMs)>;

// One firmware-cli command: its name, its call and its options as data, and its run. The base
// parses the call (every command also takes -h/--help and -v/--verbose), prints the help and
// the wrong calls, and holds the steps that several commands share.
class Command
{
public:
    struct Argument
    {
        QString name; // as the usage line shows it, "FILE.EHEX"
        QString description;
    };

    virtual ~Command() = default;

    const QString& name() const { return m_name; }
    // The call after the name, for the program's command list ("FILE [--json]").
    const QString& synopsis() const { return m_synopsis; }
    const QString& summary() const { return m_summary; }

    // "Usage: firmware-cli NAME [options] ARGUMENTS", the description, the options and the
    // arguments.
    QString help() const;

    // Parses `args` (the command's name first) and runs the command; returns the exit status.
    // `verbose`: -v was given before the command.
    int execute(const QStringList& args, bool verbose = false);

protected:
    Command(QString name, QString synopsis, QString summary);

    // What help() shows; set by the subclass's constructor.
    void describe(QString description, QList<Argument> arguments,
                  QList<QCommandLineOption> options);

    virtual int run(const QCommandLineParser& parser) = 0;

    // stderr, after "firmware-cli NAME: "; the caller ends the line.
    QTextStream& fail() const;
    // Why `args` did not parse, an unknown option as it was typed and the nearest known one.
    QString parseError(const QCommandLineParser& parser, const QStringList& args) const;

    // The shared open step: loads `path` for `use`, or prints why not (a file that cannot be
    // read: *exitCode 2; a file that does not fit the use: 1) and returns null.
    std::unique_ptr<HexManager> openFirmware(const QString& path, FirmwareUse use,
                                             int* exitCode) const;

    // openFirmware() for each of `paths`; false (the error printed, *exitCode set) when one
    // does not open, or when two are for the same type id and part id (2).
    bool openFirmwareSet(const QStringList& paths, FirmwareUse use, FirmwareSet* set,
                         int* exitCode) const;

    // --interface NAME (when given) for the process's discovery; false, the error printed,
    // when there is no such adapter.
    bool applyInterface(const QCommandLineParser& parser) const;
    // The option that applyInterface() reads, for the commands that search.
    static QCommandLineOption interfaceOption();
    // --expect N: a search ends once N devices have answered.
    static QCommandLineOption expectOption();
    // --expect's N, 0 when not given; false, the error printed, when N is not 1 to the
    // largest table.
    bool readExpect(const QCommandLineParser& parser, quint32* expect) const;

    // Searches with the process's discovery for devices of the kinds for timeoutMs, or
    // until `enough` says so; says on stderr when no network answers. Returns the devices
    // found, keyed by device id; *answered is whether any device answered at all.
    QMap<quint32, FixtureInfo> searchDevices(const QVector<Discovery::Kind>& kinds, int timeoutMs,
                                             const SearchCheck& enough,
                                             bool* answered = nullptr) const;

private:
    QString m_name;
    QString m_synopsis;
    QString m_summary;
    QString m_description;
    QList<Argument> m_arguments;
    QList<QCommandLineOption> m_options;
};

// `text` in lines of at most `width` columns, every line after the first indented by `indent`
// (the first is where the caller's column already is); its own line breaks start paragraphs.
QString wrapped(const QString& text, int indent = 0, int width = 79);

// The commands, for the program to list.
std::unique_ptr<Command> makeInfoCommand();
std::unique_ptr<Command> makeEncodeCommand();
std::unique_ptr<Command> makeDiscoverCommand();
std::unique_ptr<Command> makeUploadCommand();
std::unique_ptr<Command> makeHistoryCommand();
