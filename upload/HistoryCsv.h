#pragma once

#include <QJsonObject>
#include <QString>

// The history's records as CSV, for a spreadsheet: RFC 4180 (fields with a comma, a quote or
// a line break quoted, quotes doubled, every line ended with CRLF on every platform), a
// cell that a spreadsheet would run as a formula (=, +, -, @ first) quoted with a single
// quote before its text, and control characters written as \xNN as the text output shows
// them (a device's name comes from the network).
namespace HistoryCsv {

// The header line, CRLF included.
QString header();
// One record's line, CRLF included.
QString row(const QJsonObject& record);
// One cell as written.
QString cell(const QJsonValue& value);

} // namespace HistoryCsv
