#pragma once

#include "TestSupport.h"
#include "app/MainWindow.h"
#include "app/Settings.h"
#include "upload/UploadRules.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

// What the window suites share: settings in a temporary place, the window built as the program
// builds it, the file dialog's seam, and widget lookups that end the run on a missing widget.
// A suite derives from it beside QObject, calls useTemporarySettings() from initTestCase(),
// openWindow() from init() (or a test) and closeWindow() from cleanup().
class WindowTest
{
protected:
    // Test-mode paths, and the settings and the file dialog's home below `folder` only.
    static void useTemporarySettings(const QString& folder)
    {
        QStandardPaths::setTestModeEnabled(true);
        qputenv("XDG_CONFIG_HOME", (folder + QStringLiteral("/config")).toLocal8Bit());
        qputenv("HOME", folder.toLocal8Bit());
        qputenv("XDG_STATE_HOME", (folder + QStringLiteral("/state")).toLocal8Bit());
    }

    // Forgets every setting an earlier test left. Each key on its own: clear() would take the
    // whole registry key away on Windows, and with it the program's open handles to it.
    static void clearSettings()
    {
        QSettings settings(QStringLiteral("Orvin"), QStringLiteral("LUMATIC_UPLOADER"));
        for (const QString& key : settings.allKeys())
            settings.remove(key);
    }

    // The window as the program opens it: the compact font, the edition, the process's
    // transports (or the test's), shown. False when it is not exposed.
    bool openWindow(MainWindow::Edition edition = MainWindow::Edition::EncoderUploader,
                    const Transports& transports = UploadRules::processTransports())
    {
        useCompactFont();
        m_window = std::make_unique<MainWindow>(nullptr, edition, transports);
        m_window->show();
        return QTest::qWaitForWindowExposed(m_window.get());
    }

    void closeWindow()
    {
        setFileDialogHook({});
        m_window.reset();
    }

    // From now on the file dialogs answer `path` at once (an empty path: as if cancelled).
    static void answerFileDialogs(const QString& path)
    {
        setFileDialogHook(
            [path](QWidget*, const QString&, const QString&, const QString&) { return path; });
    }

    MainWindow* window() const { return m_window.get(); }

    // Calls `check` every 20 ms from the event loop (also the loops nested in a run) until it
    // returns true or `owner` goes.
    static void whenever(QObject* owner, std::function<bool()> check)
    {
        auto* timer = new QTimer(owner);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, check] {
            if (check())
                timer->deleteLater();
        });
        timer->start(20);
    }

    template <typename T> T* child(const char* name) const
    {
        return TestSupport::requireChild<T>(m_window.get(), name);
    }
    // The same below another widget, a dialog of the window's for one.
    template <typename T> static T* child(const QObject* parent, const char* name)
    {
        return TestSupport::requireChild<T>(parent, name);
    }

    void click(const char* button) const
    {
        QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton);
    }

    // A check box clicked where a person clicks it, on its box: a style may take a click in
    // the blank beyond its text for nothing (Windows' does).
    void tick(const char* checkBox) const
    {
        auto* box = child<QCheckBox>(checkBox);
        QStyleOptionButton option;
        option.initFrom(box);
        const QRect target =
            box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, target.center());
    }

    std::unique_ptr<MainWindow> m_window;
};
