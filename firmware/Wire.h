#pragma once

#include <QtGlobal>

// The numbers that the host and the devices agree on. Both sides of every exchange (the
// programs and the device simulator) take them from here.
namespace Wire {

// The host's one UDP endpoint and each device's bootloader.
constexpr quint16 kBootloaderPort = 6234;
// The ports a device's application takes discovery polls on.
constexpr quint16 kPollPorts[3] = {6454, 3101, 5568};
// The program flash of a device, as the bootloader addresses it (kseg0).
constexpr quint32 kFlashBase = 0x9D000000;
constexpr quint32 kFlashSize = 0x500000;

} // namespace Wire
