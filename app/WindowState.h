#pragma once

#include "net/Transports.h"

class MessageStrip;

namespace Ui {
class MainWindow;
}

// What the window runs now: nothing, a search or an upload (the numbers the debug log shows).
enum class Operation
{
    None = 0,
    Discovering = 1,
    Uploading = 3
};

// What the pages of the window share: their widgets, the message strip, the links to the
// devices, and what runs. Owned by the window, which outlives its pages.
struct WindowState
{
    Ui::MainWindow* ui = nullptr;
    MessageStrip* strip = nullptr;
    Transports transports;
    Operation operation = Operation::None;
    TransportMode transportMode = TransportMode::Ethernet;
    int currentPage = 0;
};
