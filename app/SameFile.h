#pragma once

#include <QString>

// True when both paths name the same existing file (letter case counts where the file
// system's names do).
bool isSameFile(const QString& a, const QString& b);
