/*
 * Defines the five logging categories declared in the header.
 */
#include "clock/LogCategories.h"

Q_LOGGING_CATEGORY(lcFirmware, "fixture.firmware")
Q_LOGGING_CATEGORY(lcNet, "fixture.net")
Q_LOGGING_CATEGORY(lcUpload, "fixture.upload")
Q_LOGGING_CATEGORY(lcUsb, "fixture.usb")
Q_LOGGING_CATEGORY(lcApp, "fixture.app")
