/*
 * Implements the "history" command. HistoryReader reads the upload history file one record at a
 * time, and only the records that HistoryFilter keeps are written out: as a line of text each, as
 * CSV rows after a header, or as one JSON array. run() checks the whole call before opening the
 * file: no positional arguments, valid filter values, --csv and --json not both given, and a
 * non-empty path. A wrong call therefore prints nothing on stdout. Once the file opens, the exit
 * status is 0 even when no record matches.
 */
#include "cli/Command.h"

#include "cli/Terminal.h"
#include "upload/HistoryCsv.h"
#include "upload/HistoryFilter.h"
#include "upload/HistoryReader.h"
#include "upload/UploadHistory.h"
#include "upload/UploadOutcome.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <functional>
#include <memory>

namespace {

class HistoryCommand : public Command
{
public:
    HistoryCommand()
        : Command(QStringLiteral("history"),
                  QStringLiteral("[--device ID] [--since DATE] [--failed] [--csv | --json] "
                                 "[--history FILE]"),
                  QStringLiteral("Show the record of past uploads."))
    {
        describe(
            QStringLiteral(
                "Shows the record that every upload of the windows and of firmware-cli appends "
                "to, one line per target: when, the file (name, SHA-256, type id, part id, "
                "version), the device (id, name, address, the version it ran before), the "
                "result and its cause, attempts and seconds, and who uploaded from where. An "
                "upload whose program ended before its result was written (killed, or the "
                "machine went down) shows as interrupted.\n"
                "Exit status: 0 shown (also when nothing matches), 2 wrong call, or a history "
                "that is not a regular file or cannot be read."),
            {},
            {
                {QStringLiteral("device"), QStringLiteral("Only the device with this id."),
                 QStringLiteral("ID")},
                {QStringLiteral("since"),
                 QStringLiteral("Only uploads from DATE on (2026-12-01 or 2026-12-01T08:00)."),
                 QStringLiteral("DATE")},
                {QStringLiteral("failed"),
                 QStringLiteral("Only uploads that did not pass (interrupted ones too).")},
                {QStringLiteral("csv"),
                 QStringLiteral("Comma-separated values with a header line, for a spreadsheet "
                                "(RFC 4180, CRLF; formula-like cells neutralised).")},
                {QStringLiteral("json"), QStringLiteral("One JSON array of the records.")},
                {QStringLiteral("history"),
                 QStringLiteral("The history file (default: the one in the user's state folder)."),
                 QStringLiteral("FILE")},
            });
    }

protected:
    int run(const QCommandLineParser& parser) override
    {
        if (!parser.positionalArguments().isEmpty()) {
            fail() << "history takes no " << quoted(parser.positionalArguments().first())
                   << " (a device id goes with --device)\n";
            return ExitUsage;
        }
        HistoryFilter filter;
        if (!readFilter(parser, &filter))
            return ExitUsage;
        const bool csv = parser.isSet(QStringLiteral("csv"));
        const bool json = parser.isSet(QStringLiteral("json"));
        if (csv && json) {
            fail() << "give either --csv or --json\n";
            return ExitUsage;
        }
        // An empty --history value, or an empty default path, stops here before anything is
        // opened.
        const QString path = parser.isSet(QStringLiteral("history"))
                                 ? parser.value(QStringLiteral("history"))
                                 : UploadHistory::defaultPath();
        if (path.isEmpty()) {
            fail() << "--history takes a file\n";
            return ExitUsage;
        }
        HistoryReader reader(path);
        QString where;
        QString problem;
        // open() reports the path it failed on and the reason, which are printed together.
        if (!reader.open(&where, &problem)) {
            fail() << quotedPath(where) << ": " << problem << "\n";
            return ExitUsage;
        }
        // The warning goes to stderr, so the records on stdout are not mixed with it.
        if (reader.skipped() > 0)
            err() << "Warning: " << reader.skipped() << " line(s) of " << quotedPath(path)
                  << " are not records and were left out\n";
        // One record at a time, as it is read: a history of any size takes little memory.
        auto each = [&reader, &filter](const std::function<void(const QJsonObject&)>& write) {
            QJsonObject r;
            int shown = 0;
            while (reader.next(&r)) {
                if (filter.keeps(r)) {
                    write(r);
                    ++shown;
                }
            }
            return shown;
        };
        if (json) {
            // A comma goes before every element except the first, so a history with no matches
            // prints "[]", which is still valid JSON.
            bool first = true;
            out() << "[";
            each([&first](const QJsonObject& r) {
                out() << (first ? "" : ",") << QJsonDocument(r).toJson(QJsonDocument::Compact);
                first = false;
            });
            out() << "]\n";
        } else if (csv) {
            // The lines end with CRLF as they are, whatever the platform's text mode.
            binaryStdout();
            // The header is written even when no row follows.
            out() << HistoryCsv::header();
            each([](const QJsonObject& r) { out() << HistoryCsv::row(r); });
        } else if (each(printText) == 0) {
            out() << "No uploads in " << printablePath(path) << ".\n";
        }
        return ExitOk;
    }

private:
    bool readFilter(const QCommandLineParser& parser, HistoryFilter* filter) const
    {
        if (parser.isSet(QStringLiteral("device"))) {
            // byDeviceId is set before the value is checked; a failed check makes run() return, so
            // the half-set filter is never used.
            filter->byDeviceId = true;
            if (!parseNumber(parser.value(QStringLiteral("device")), 0, 0xffffffffu,
                             &filter->deviceId)) {
                fail() << "--device takes a device id (0 to 4294967295)\n";
                return false;
            }
        }
        if (parser.isSet(QStringLiteral("since"))) {
            const QString text = parser.value(QStringLiteral("since"));
            filter->since = parseSince(text);
            if (!filter->since.isValid()) {
                fail() << "--since: " << quoted(text)
                       << " is not a date (2026-12-01) or a time (2026-12-01T08:00)\n";
                return false;
            }
        }
        filter->failedOnly = parser.isSet(QStringLiteral("failed"));
        return true;
    }

    // A date, or a date and a time of day (minutes, seconds and milliseconds, with an
    // offset or without), every part in its range; invalid when anything else is there.
    static QDateTime parseSince(const QString& text)
    {
        static const QRegularExpression dateOnly(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
        static const QRegularExpression dateTime(
            QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}(:\\d{2}(\\.\\d{1,3})?)?"
                           "(Z|[+-]\\d{2}:\\d{2})?$"));
        // A date alone is read as midnight local time. A month of 13 or a day of 30 in February
        // matches the pattern, but QDate then gives an invalid date, so the QDateTime returned is
        // invalid and the caller rejects it.
        if (dateOnly.match(text).hasMatch())
            return QDateTime(QDate::fromString(text, Qt::ISODate), QTime(0, 0));
        // Without Z or an offset, the time is taken as local time; with either, that offset is
        // used.
        if (dateTime.match(text).hasMatch())
            return QDateTime::fromString(text, Qt::ISODateWithMs);
        return QDateTime();
    }

    static void printText(const QJsonObject& r)
    {
        auto text = [&r](const char* key) {
            // Values go through toVariant().toString(), so numbers such as deviceId print as
            // digits rather than empty text.
            return printable(r.value(QLatin1String(key)).toVariant().toString());
        };
        out() << text("time") << "  " << text("address") << "  device " << text("deviceId") << " "
              << text("name") << "  " << text("file") << " " << text("version") << " (was "
              << (r.value(QStringLiteral("deviceVersion")).isNull() ? QStringLiteral("unknown")
                                                                    : text("deviceVersion"))
              << ")  " << text("result");
        // The cause is printed for every outcome except Passed.
        if (HistoryRecords::outcomeOf(r) != UploadOutcome::Passed)
            out() << ": " << text("cause");
        out() << "\n";
    }
};

} // namespace

std::unique_ptr<Command> makeHistoryCommand()
{
    return std::make_unique<HistoryCommand>();
}
