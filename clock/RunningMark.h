#pragma once

// Marks this process as one of ours for as long as it runs, so that the Windows installer
// and uninstaller can refuse to replace or remove programs that are in use (they look for
// the named mutex "FixtureFirmwareToolsRunning", in this session and in any other). Nothing
// to do on other platforms.
void markProgramRunning();
