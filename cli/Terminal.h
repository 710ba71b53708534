#pragma once

// Whether standard output is a terminal that takes the escape sequences of the live view
// (cursor up, clear line). Where it is a terminal that does not, or not a terminal at all,
// the caller writes plain lines.
bool stdoutTakesLiveView();
