#include "app/MainWindow.h"
#include "clock/DebugLog.h"
#include "clock/ProgramClock.h"
#include "clock/RunningMark.h"
#include "net/Discovery.h"
#include "net/Ethernet.h"
#include "upload/UploadRules.h"
#include "usb/HID_WIN.h"

#include <QApplication>
#include <QTimer>

#include <csignal>

namespace {
volatile std::sig_atomic_t s_closeRequested = 0;
void requestClose(int)
{
    s_closeRequested = 1;
}

// The installer and the uninstaller wait for this program to end.
const bool s_marked = (markProgramRunning(), true);

// Debug lines read on a terminal as in the log file: their text alone, without the category
// that sorts them (QT_MESSAGE_PATTERN still chooses otherwise).
const bool s_plainLines = (qSetMessagePattern(QStringLiteral("%{message}")), true);

// The debug log goes to a file from the start, so that a technician can send it: the
// transport's first lines are written during static initialisation, below.
const QString s_logFile = DebugLog::startFile(QStringLiteral(PROGRAM_NAME));

// The process-wide objects exist before main() runs: the transport binds its port and
// sends its probe during static initialisation.
Discovery& s_discovery = Discovery::instance();
Ethernet& s_ethernet = Ethernet::instance();
HID_WIN& s_usb = HID_WIN::instance();
} // namespace

int main(int argc, char** argv)
{
    elapsedMs();
    Q_UNUSED(s_marked);
    Q_UNUSED(s_plainLines);
    Q_UNUSED(s_discovery);
    Q_UNUSED(s_ethernet);
    Q_UNUSED(s_usb);
    prepareHighDpi();
    QApplication app(argc, argv);
    useCompactFont();
    auto* window =
        new MainWindow(nullptr, MainWindow::Edition::APP_EDITION, UploadRules::processTransports());
    window->show();
    // A session that ends (SIGTERM) or Ctrl+C closes the window as its close button does:
    // refused while a search or an upload runs.
    std::signal(SIGTERM, requestClose);
    std::signal(SIGINT, requestClose);
    QTimer closeCheck;
    QObject::connect(&closeCheck, &QTimer::timeout, window, [window] {
        if (s_closeRequested) {
            s_closeRequested = 0;
            window->close();
        }
    });
    closeCheck.start(200);
    const int rc = app.exec();
    delete window;
    return rc;
}
