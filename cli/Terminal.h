#pragma once

// Whether standard output is a terminal that takes the escape sequences of the live view
// (cursor up, clear line). Where it is a terminal that does not, or not a terminal at all,
// the caller writes plain lines.
bool stdoutTakesLiveView();

// Text is written as UTF-8: a Windows console is told to show it so (its own code page
// would garble every letter beyond ASCII); a pipe takes the same bytes.
void useUtf8Console();
