#pragma once

#include "firmware/FirmwareInfo.h"

#include <QString>

// The limits of the firmware information that the encode command accepts.
constexpr int kMaxInfoTextLength = 100;
constexpr quint32 kMinTypeId = 1;
constexpr quint32 kMaxTypeId = 99999999;
constexpr int kMinPartId = 1;
constexpr int kMaxPartId = 99;
constexpr int kMaxVersionNumber = 99;

// Empty when every field is within the limits, else a message naming the first that is not.
QString firmwareInfoLimitError(const FirmwareInfo& info);

// The encoded file written for `inputPath`: the part from the last '.' on is replaced by
// ".EHEX"; without a dot (or with a dot only at the very start) ".EHEX" is appended.
QString encodedFilePath(const QString& inputPath);
