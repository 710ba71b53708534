#include "Discovery.h"
#include "Ethernet.h"
#include "HID_WIN.h"
#include "MainWindow.h"
#include "ProgramClock.h"

#include <QApplication>

namespace {
// The process-wide objects exist before main() runs: the transport binds its port and
// sends its probe during static initialisation.
Discovery& s_discovery = Discovery::instance();
Ethernet& s_ethernet = Ethernet::instance();
HID_WIN& s_usb = HID_WIN::instance();
} // namespace

int main(int argc, char** argv)
{
    elapsedMs();
    Q_UNUSED(s_discovery);
    Q_UNUSED(s_ethernet);
    Q_UNUSED(s_usb);
    QApplication app(argc, argv);
    useCompactFont();
    auto* window = new MainWindow(nullptr, MainWindow::Edition::APP_EDITION, processTransports());
    window->show();
    const int rc = app.exec();
    delete window;
    return rc;
}
