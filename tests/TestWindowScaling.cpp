/*
 * Checks, at whatever display scale the run uses, that no label, button, check box or table header
 * is too small for its text. The checks cover the main window in both editions, the encode dialog,
 * the history dialog and the sliding information strip. cutText measures one widget against what
 * it asks for and returns a readable reason. cutTexts walks every widget below a top widget, adds
 * each table header section and any horizontal scroll bar, and collects every reason, so one
 * failing test lists all cut texts at once. Each test opens its own window through WindowTest,
 * shows what it measures and fails with the reasons joined one per line.
 */
#include "EncodedFirmware.h"
#include "WindowTest.h"
#include "app/MainWindow.h"
#include "firmware/EncodeHexDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

namespace {

// Why a widget's text does not fit it; empty when it does.
QString cutText(const QWidget* w)
{
    // The prefix names the widget's class and object name, so a failure message points at the
    // exact widget; an unnamed widget shows empty quotes.
    const QString where = QStringLiteral("%1 '%2': ")
                              .arg(QLatin1String(w->metaObject()->className()), w->objectName());
    // Push buttons and check boxes alike are judged by width only. An empty text never counts as
    // cut, and a hint of 96 px in a button 80 px wide gives "needs 96 px, has 80".
    if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
        if (button->text().isEmpty() || button->sizeHint().width() <= button->width())
            return QString();
        return where + QStringLiteral("\"%1\" needs %2 px, has %3")
                           .arg(button->text())
                           .arg(button->sizeHint().width())
                           .arg(button->width());
    }
    const auto* label = qobject_cast<const QLabel*>(w);
    // Anything that is neither a button nor a label with text gives no reason; a label showing a
    // pixmap is skipped as well.
    if (!label || label->text().isEmpty() || !label->pixmap(Qt::ReturnByValue).isNull())
        return QString();
    // What the label itself asks for (its margins included): the height it needs at its
    // width where it wraps or holds markup, else the size of its one line of text.
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    // A wrapping label needs width 0, so only its height counts: at 200 px wide, three lines of 16
    // px need 48 px. Non-wrapping markup must fit both its hint's width and that height; plain
    // one-line text compares its whole size hint.
    const QSize need = label->wordWrap() || rich
                           ? QSize(label->wordWrap() ? 0 : label->sizeHint().width(),
                                   label->heightForWidth(label->width()))
                           : label->sizeHint();
    const bool heightFits = need.height() <= label->height();
    if (need.width() <= label->width() && heightFits)
        return QString();
    return where + QStringLiteral("needs %1 x %2 px, has %3 x %4")
                       .arg(need.width())
                       .arg(need.height())
                       .arg(label->width())
                       .arg(label->height());
}

// Every label, button and check box below `top`, and every header of its tables.
QStringList cutTexts(const QWidget* top)
{
    QStringList cut;
    // findChildren searches at every depth, so widgets on pages not currently shown are measured
    // too.
    for (const QWidget* w : top->findChildren<QWidget*>()) {
        // The transport selector, which both editions keep hidden; the buttons that only
        // some pages show are checked all the same.
        static const QStringList neverShown{QStringLiteral("communicationLabel"),
                                            QStringLiteral("ethernetCheckBox"),
                                            QStringLiteral("usbCheckBox")};
        if (neverShown.contains(w->objectName()))
            continue;
        const QString why = cutText(w);
        if (!why.isEmpty())
            cut << why;
    }
    for (const QTableWidget* table : top->findChildren<QTableWidget*>()) {
        const QHeaderView* header = table->horizontalHeader();
        for (int i = 0; i < header->count(); ++i) {
            const QString text =
                table->horizontalHeaderItem(i) ? table->horizontalHeaderItem(i)->text() : QString();
            // A section needs its text's advance plus the header margin on each side; a column
            // without a header item is measured as empty text and so needs only the two margins.
            const int need =
                header->fontMetrics().horizontalAdvance(text) +
                2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
            if (need > header->sectionSize(i))
                cut << QStringLiteral("header '%1' needs %2 px, has %3")
                           .arg(text)
                           .arg(need)
                           .arg(header->sectionSize(i));
        }
        // Reported even when every header fits: it means the columns together are wider than the
        // table.
        if (table->horizontalScrollBar()->isVisible())
            cut << QStringLiteral("%1 shows a horizontal scroll bar").arg(table->objectName());
    }
    return cut;
}

} // namespace

// The window's texts fit their widgets whatever the display's scale (run at 100, 125, 150 and
// 200 %: QT_SCALE_FACTOR here, the display's DPI setting under wine).
class TestWindowScaling : public QObject, protected WindowTest
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void everyTextFits_data();
    void everyTextFits();
    void encodeDialogTextsFit();
    void historyDialogTextsFit();
    void stripTextsFit_data();
    void stripTextsFit();

private:
    // Holds the temporary settings and the written firmware for the whole test case; it is removed
    // when the test object is destroyed.
    QTemporaryDir m_dir;
};

void TestWindowScaling::initTestCase()
{
    useTemporarySettings(m_dir.path());
    useCompactFont(); // as the programs do
    // The scale, the font DPI, the requested and the drawn font family and the line height are
    // logged, so a failure can be read against the metrics it ran with.
    qInfo() << "scale" << qApp->devicePixelRatio() << "font DPI"
            << qApp->primaryScreen()->logicalDotsPerInch() << "font" << qApp->font().family()
            << "drawn with" << QFontInfo(qApp->font()).family() << "line height"
            << QFontMetrics(qApp->font()).height();
}

void TestWindowScaling::cleanup()
{
    // Each test opens its own window, so closing it here lets the next test start from a fresh
    // one.
    closeWindow();
}

void TestWindowScaling::everyTextFits_data()
{
    QTest::addColumn<int>("edition");
    QTest::newRow("full edition") << int(MainWindow::Edition::EncoderUploader);
    QTest::newRow("upload-only edition") << int(MainWindow::Edition::Uploader);
}

void TestWindowScaling::everyTextFits()
{
    QFETCH(int, edition);
    // The edition travels through the data table as an int and is turned back into the enum here.
    QVERIFY(openWindow(MainWindow::Edition(edition)));
    // Page 0 with a firmware's seven lines of information.
    const QString path = EncodedFirmware::write(m_dir.path(), "app", 40, 1234, 5, 16, "12.34");
    answerFileDialogs(path);
    // Loading a firmware fills the page's information lines, so they are measured with real text
    // rather than empty.
    click("loadFirmwareButton");
    const QStringList cut = cutTexts(window());
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
}

void TestWindowScaling::encodeDialogTextsFit()
{
    QVERIFY(openWindow());
    EncodeHexDialog dialog(window());
    dialog.show();
    // Measuring waits until the dialog is exposed, so its layout has given every widget its final
    // size.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QStringList cut = cutTexts(&dialog);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
}

void TestWindowScaling::historyDialogTextsFit()
{
    QVERIFY(openWindow());
    click("historyButton");
    auto* dialog = m_window->findChild<QDialog*>(QStringLiteral("historyDialog"));
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    const QRect screen = dialog->screen()->availableGeometry();
    // frameGeometry includes the window decorations, and availableGeometry leaves out the areas
    // the desktop reserves, so the whole dialog must fit in the usable screen.
    QVERIFY2(dialog->frameGeometry().width() <= screen.width() &&
                 dialog->frameGeometry().height() <= screen.height(),
             "the dialog is larger than the screen");
    const QStringList cut = cutTexts(dialog);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
    // Only the dialog is closed here; the window itself is closed in cleanup.
    dialog->close();
}

void TestWindowScaling::stripTextsFit_data()
{
    QTest::addColumn<QString>("html");
    // The rows run from one short line to markup with a line break and a smaller second line, so
    // the strip has to grow for the longer ones.
    QTest::newRow("one line") << QStringLiteral("HEX file successfully encoded.");
    QTest::newRow("no network") << QStringLiteral(
        "<font color='#c81400'>No network answers: no network adapter with "
        "IPv4 is up. Searching on...</font>");
    QTest::newRow("encoded, nothing to upload")
        << QStringLiteral("<font color='#c81400'>HEX file encoded, but it holds nothing for the "
                          "device's program flash (0x9D000000 to 0x9D4FFFFF): it cannot be "
                          "uploaded.</font>");
    QTest::newRow("failure with its cause")
        << QStringLiteral("<font color='red'>Operation failed!</font><br/><small>Cannot write "
                          "the output: No space left on device</small>");
}

void TestWindowScaling::stripTextsFit()
{
    // The strip keeps its width; a text longer than its two lines makes it taller, and it
    // still slides in from just above the window.
    QFETCH(QString, html);
    QVERIFY(openWindow());
    auto* strip = child<QLabel>("infoLabel");
    window()->showInfo(html, 0);
    // The strip slides in, so this waits until it rests at -1 and is at least 40 px tall with
    // nothing cut; on time-out the message gives position, size and reason.
    QTRY_VERIFY2(strip->y() == -1 && strip->height() >= 40 && cutText(strip).isEmpty(),
                 qPrintable(QStringLiteral("at %1, %2 x %3: %4")
                                .arg(strip->y())
                                .arg(strip->width())
                                .arg(strip->height())
                                .arg(cutText(strip))));
    // The width stays at 250 whatever the text, so a longer text can only make the strip taller.
    QCOMPARE(strip->width(), 250);
    QTest::mouseClick(strip, Qt::LeftButton);
    // bottom() is y + height - 1, so -1 means y equals minus the height: the strip has slid wholly
    // above the window.
    QTRY_COMPARE(strip->geometry().bottom(), -1);
}

int main(int argc, char** argv)
{
    prepareHighDpi(); // as the programs do, before the application object
    QApplication app(argc, argv);
    TestWindowScaling test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestWindowScaling.moc"
