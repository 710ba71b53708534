#include "cli/Command.h"

#include "upload/UploadHistory.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace {

// The record's columns, in the order CSV gives them.
const char* const kColumns[] = {
    "time",    "program",       "programVersion", "host",    "user",     "file",
    "sha256",  "typeId",        "partId",         "version", "deviceId", "name",
    "address", "deviceVersion", "result",         "cause",   "attempts", "seconds"};

QString csvField(const QJsonValue& value)
{
    QString text = value.isDouble() ? QString::number(value.toDouble(), 'g', 12)
                   : value.isNull() ? QString()
                                    : value.toVariant().toString();
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
        text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))) {
        text.replace(QLatin1String("\""), QLatin1String("\"\""));
        text = QLatin1Char('"') + text + QLatin1Char('"');
    }
    return text;
}

// What the call keeps of the records.
struct Filter
{
    bool byDevice = false;
    quint32 deviceId = 0;
    QDateTime since; // invalid: from the first
    bool failedOnly = false;

    bool keeps(const QJsonObject& r) const
    {
        if (byDevice && r.value(QStringLiteral("deviceId")).toDouble(-1) != double(deviceId))
            return false;
        if (failedOnly && r.value(QStringLiteral("result")).toString() == QLatin1String("passed"))
            return false;
        if (since.isValid() && QDateTime::fromString(r.value(QStringLiteral("time")).toString(),
                                                     Qt::ISODateWithMs) < since)
            return false;
        return true;
    }
};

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
                "result and its cause, attempts and seconds, and who uploaded from where.\n"
                "Exit status: 0 shown (also when nothing matches), 2 wrong call."),
            {},
            {
                {QStringLiteral("device"), QStringLiteral("Only the device with this id."),
                 QStringLiteral("ID")},
                {QStringLiteral("since"),
                 QStringLiteral("Only uploads from DATE on (2026-12-01 or 2026-12-01T08:00)."),
                 QStringLiteral("DATE")},
                {QStringLiteral("failed"), QStringLiteral("Only uploads that did not pass.")},
                {QStringLiteral("csv"),
                 QStringLiteral("Comma-separated values with a header line, for a spreadsheet.")},
                {QStringLiteral("json"), QStringLiteral("One JSON array of the records.")},
                {QStringLiteral("history"),
                 QStringLiteral("The history file (default: the one in the user's state folder)."),
                 QStringLiteral("FILE")},
            });
    }

protected:
    int run(const QCommandLineParser& parser) override
    {
        Filter filter;
        if (!readFilter(parser, &filter))
            return ExitUsage;
        const bool csv = parser.isSet(QStringLiteral("csv"));
        const bool json = parser.isSet(QStringLiteral("json"));
        if (csv && json) {
            fail() << "give either --csv or --json\n";
            return ExitUsage;
        }
        const QString path = parser.isSet(QStringLiteral("history"))
                                 ? parser.value(QStringLiteral("history"))
                                 : UploadHistory::defaultPath();
        int skipped = 0;
        QList<QJsonObject> records;
        for (const QJsonObject& r : UploadHistory::read(path, &skipped)) {
            if (filter.keeps(r))
                records.append(r);
        }
        if (skipped > 0)
            err() << "Warning: " << skipped << " line(s) of " << printablePath(path)
                  << " are not records and were left out\n";
        if (json)
            printJson(records);
        else if (csv)
            printCsv(records);
        else
            printText(records, path);
        return ExitOk;
    }

private:
    bool readFilter(const QCommandLineParser& parser, Filter* filter) const
    {
        if (parser.isSet(QStringLiteral("device"))) {
            filter->byDevice = true;
            if (!parseNumber(parser.value(QStringLiteral("device")), 0, 0xffffffffu,
                             &filter->deviceId)) {
                fail() << "--device takes a device id (0 to 4294967295)\n";
                return false;
            }
        }
        if (parser.isSet(QStringLiteral("since"))) {
            const QString text = parser.value(QStringLiteral("since"));
            filter->since = QDateTime::fromString(text, Qt::ISODate);
            if (!filter->since.isValid())
                filter->since = QDateTime(QDate::fromString(text, Qt::ISODate), QTime(0, 0));
            if (!filter->since.isValid()) {
                fail() << "--since takes a date (2026-12-01) or a time (2026-12-01T08:00)\n";
                return false;
            }
        }
        filter->failedOnly = parser.isSet(QStringLiteral("failed"));
        return true;
    }

    static void printJson(const QList<QJsonObject>& records)
    {
        QJsonArray list;
        for (const QJsonObject& r : records)
            list.append(r);
        out() << QJsonDocument(list).toJson(QJsonDocument::Compact) << "\n";
    }

    static void printCsv(const QList<QJsonObject>& records)
    {
        QStringList header;
        for (const char* c : kColumns)
            header << QLatin1String(c);
        out() << header.join(QLatin1Char(',')) << "\n";
        for (const QJsonObject& r : records) {
            QStringList fields;
            for (const char* c : kColumns)
                fields << csvField(r.value(QLatin1String(c)));
            out() << fields.join(QLatin1Char(',')) << "\n";
        }
    }

    static void printText(const QList<QJsonObject>& records, const QString& path)
    {
        if (records.isEmpty()) {
            out() << "No uploads in " << printablePath(path) << ".\n";
            return;
        }
        for (const QJsonObject& r : records) {
            auto text = [&r](const char* key) {
                return printable(r.value(QLatin1String(key)).toVariant().toString());
            };
            out() << text("time") << "  " << text("address") << "  device " << text("deviceId")
                  << " " << text("name") << "  " << text("file") << " " << text("version")
                  << " (was "
                  << (r.value(QStringLiteral("deviceVersion")).isNull() ? QStringLiteral("unknown")
                                                                        : text("deviceVersion"))
                  << ")  " << text("result");
            if (r.value(QStringLiteral("result")).toString() != QLatin1String("passed"))
                out() << ": " << text("cause");
            out() << "\n";
        }
    }
};

} // namespace

std::unique_ptr<Command> makeHistoryCommand()
{
    return std::make_unique<HistoryCommand>();
}
