#pragma once

class QByteArray;
class QIODevice;

// Whether standard output is a terminal that takes the escape sequences of the live view
// (cursor up, clear line). Where it is a terminal that does not, or not a terminal at all,
// the caller writes plain lines.
bool stdoutTakesLiveView();

// Text is written as UTF-8: a Windows console is told to show it so (its own code page
// would garble every letter beyond ASCII); a pipe takes the same bytes.
void useUtf8Console();

// Where standard output (1) or standard error (2) is a Windows console: a device that takes
// UTF-8 and hands the console UTF-16, which it shows right whatever its code pages. Null
// where the stream is a pipe, a file or a terminal that takes the bytes as they are.
QIODevice* consoleDevice(int fd);

// Standard output takes the bytes as they are (a Windows C runtime would make every line
// break of a file or a pipe CRLF, and CRLF a CR CR LF); call before anything is written.
void binaryStdout();
