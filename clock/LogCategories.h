#pragma once

#include <QLoggingCategory>

// The debug log's lines by the folder that writes them, so that a program (or
// QT_LOGGING_RULES, e.g. "fixture.net.debug=false") can choose what it shows; the lines'
// texts are the same whichever is shown.
Q_DECLARE_LOGGING_CATEGORY(lcFirmware) // "fixture.firmware": reading and writing files
Q_DECLARE_LOGGING_CATEGORY(lcNet)      // "fixture.net": the transport, discovery, bootloader
Q_DECLARE_LOGGING_CATEGORY(lcUpload)   // "fixture.upload": upload tasks and runs
Q_DECLARE_LOGGING_CATEGORY(lcUsb)      // "fixture.usb": the USB device monitor
Q_DECLARE_LOGGING_CATEGORY(lcApp)      // "fixture.app": the window
