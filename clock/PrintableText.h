#pragma once

#include <QString>

// Text from files and devices as a terminal or a spreadsheet may show it: control characters
// (line breaks, escape sequences, BEL) are written as \xNN, and, where asked for, a backslash
// as \\ so that the escapes read back one way only.
QString escapeControls(const QString& text, bool doubleBackslashes);
