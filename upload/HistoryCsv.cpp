/*
 * Writes history records as CSV lines: header and row both walk the one column table, so every row
 * gives its cells in the header's order, and cell turns each JSON value into text, escaping
 * controls, guarding formula starts and quoting as CSV needs.
 */
#include "upload/HistoryCsv.h"

#include "clock/PrintableText.h"

#include <QStringList>

namespace {
// The record's columns, in the order CSV gives them.
const char* const kColumns[] = {
    "time",    "program",       "programVersion", "host",    "user",     "file",
    "sha256",  "typeId",        "partId",         "version", "deviceId", "name",
    "address", "deviceVersion", "result",         "cause",   "attempts", "seconds"};

const QString kLineEnd = QStringLiteral("\r\n");

QString quoted(QString text)
{
    // Doubling each quote keeps it inside the field: a"b becomes "a""b".
    text.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}
} // namespace

namespace HistoryCsv {

QString header()
{
    QStringList names;
    for (const char* c : kColumns)
        names << QLatin1String(c);
    return names.join(QLatin1Char(',')) + kLineEnd;
}

QString cell(const QJsonValue& value)
{
    // Numbers are the program's own: as they are, a negative one included.
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 12);
    // A null or missing value gives an empty cell; control characters come out escaped, as the
    // header describes, so only a comma or a quote asks for quoting below.
    const QString text =
        escapeControls(value.isNull() ? QString() : value.toVariant().toString(), true);
    static const QString formulaStarts = QStringLiteral("=+-@");
    // A text such as -5 or =SUM(A1) becomes "'-5" or "'=SUM(A1)"; numbers took the first branch,
    // so a negative number is left as it is.
    if (!text.isEmpty() && formulaStarts.contains(text.front()))
        return quoted(QLatin1Char('\'') + text);
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')))
        return quoted(text);
    return text;
}

QString row(const QJsonObject& record)
{
    QStringList fields;
    for (const char* c : kColumns)
        fields << cell(record.value(QLatin1String(c)));
    return fields.join(QLatin1Char(',')) + kLineEnd;
}

} // namespace HistoryCsv
