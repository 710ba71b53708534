#pragma once

#include "cli/UploadChoice.h"
#include "upload/UploadSession.h"

#include <QString>
#include <QStringList>

class FirmwareSet;

// The end of an upload call as the user reads it: the results, what was left out, the hints
// for going on, and the counts; the same facts as text, one JSON object or JSON lines.
namespace UploadCli {

// As JSON lines, what is known once the targets are chosen: warnings and the targets left out.
void reportChoice(const Chosen& chosen);
// How the user may go on with target `i`, or empty.
QString hintFor(const UploadSession& session, int i, bool watch);
// Of several files, those for which the session holds no target.
QStringList filesNotTaken(const UploadSession& session, const FirmwareSet& files);
// The report; returns the exit status.
int report(const UploadSession& session, const Chosen& chosen, Output output);

} // namespace UploadCli
