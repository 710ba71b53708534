#pragma once

// Milliseconds since the first call anywhere in the process; the first call starts the clock.
int elapsedMs();
