#pragma once

#include <QString>
#include <QStringList>

// Of `candidates`, the one nearest to what the user typed (a letter left out, added, changed
// or two swapped, at most two such slips and fewer than a third of its length), for a "did
// you mean" on a mistyped option or command; empty when none is that near.
QString nearestWord(const QString& typed, const QStringList& candidates);
