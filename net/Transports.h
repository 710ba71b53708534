#pragma once

class Discovery;
class Ethernet;
class HID_WIN;

// Which link an upload runs over: the network, or the one device on USB.
enum class TransportMode
{
    Ethernet = 0,
    Usb = 1
};

// The links an upload reaches its devices through: the UDP endpoint, the discovery object
// that sends ENTER_PROGRAM, and the USB monitor. A program passes its process-wide ones;
// tests pass their own.
struct Transports
{
    Ethernet* ethernet = nullptr;
    Discovery* discovery = nullptr;
    HID_WIN* usb = nullptr;
};
