// The monitor of platforms without the Windows HID interfaces: the device is never there.
#include "HID_WIN.h"

HID_WIN& HID_WIN::instance()
{
    static HID_WIN monitor;
    return monitor;
}

HID_WIN::HID_WIN() : QObject(nullptr) {}

HID_WIN::~HID_WIN() = default;

bool HID_WIN::isOpen() const
{
    return false;
}

int HID_WIN::send(const quint8*, int)
{
    return 0;
}

int HID_WIN::read(quint8*, int)
{
    return 0;
}

void HID_WIN::shutdown() {}
