/*
 * Tests TargetChoice::choose and the FirmwareSet it draws files from. initTestCase writes three
 * encoded firmware files into a temporary directory and loads two of them into the shared set:
 * lamp (type 1234, part 5) and motor (type 1234, part 6). Each choose row builds device 42 with a
 * type, part and version, sets the options, and compares both the verdict and the chosen file's
 * name. The set test builds its own set and checks that a second file of a kind already present is
 * refused and that the first file stays.
 */
#include "EncodedFirmware.h"
#include "firmware/HexManager.h"
#include "upload/FirmwareSet.h"
#include "upload/TargetChoice.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using TargetChoice::Verdict;

// Lets Verdict values be stored in QTest data columns.
Q_DECLARE_METATYPE(TargetChoice::Verdict)

namespace {
FixtureInfo device(quint32 deviceId, quint32 typeId, quint8 partId, quint8 major, quint8 minor)
{
    FixtureInfo f;
    f.deviceId = deviceId;
    // Gives ids 0 to 19 distinct addresses; id 42 gives 42 % 20 = 2, so it is two past the first.
    f.ipAddress = 0xC0A80132 + deviceId % 20; // 192.168.1.50 and on
    f.typeId = typeId;
    f.partId = partId;
    f.majorVersion = major;
    f.minorVersion = minor;
    return f;
}

std::unique_ptr<HexManager> load(const QString& path)
{
    auto file = std::make_unique<HexManager>();
    // A file that loads but is not uploadable is treated like one that fails to load, and the
    // caller gets null.
    if (!file->loadHexFile(path) || !file->isUploadable())
        return nullptr;
    return file;
}

QString nameOf(const HexManager* file)
{
    // Null maps to an empty string, which matches the rows that expect no file.
    return file ? QFileInfo(file->filePath()).fileName() : QString();
}
} // namespace

// Which found device takes which file, or why it is left alone, and the set of files that
// holds one file for each kind.
class TestTargetChoice : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void choose_data();
    void choose();
    void aSetRefusesASecondFileOfOneKind_data();
    void aSetRefusesASecondFileOfOneKind();

private:
    QTemporaryDir m_dir;
    QString m_lamp;      // type 1234, part 5, version 1.2
    QString m_motor;     // type 1234, part 6, version 3.0
    QString m_newLamp;   // type 1234, part 5, version 2.0
    // Filled once in initTestCase and read by every choose row.
    FirmwareSet m_files; // the lamp and the motor
};

void TestTargetChoice::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_lamp = EncodedFirmware::write(m_dir.path(), QStringLiteral("lamp"), 4, 1234, 5, 16, "1.2");
    m_motor = EncodedFirmware::write(m_dir.path(), QStringLiteral("motor"), 4, 1234, 6, 16, "3.0");
    m_newLamp =
        EncodedFirmware::write(m_dir.path(), QStringLiteral("lamp-2.0"), 4, 1234, 5, 16, "2.0");
    QVERIFY(!m_lamp.isEmpty() && !m_motor.isEmpty() && !m_newLamp.isEmpty());
    for (const QString& path : {m_lamp, m_motor}) {
        std::unique_ptr<HexManager> file = load(path);
        QVERIFY2(file, qPrintable(path));
        // add returns null when it accepts a file; otherwise it returns the file already held for
        // that kind.
        QCOMPARE(m_files.add(std::move(file)), nullptr);
    }
}

void TestTargetChoice::choose_data()
{
    QTest::addColumn<quint32>("typeId");
    // Part and version numbers travel in int columns and are narrowed to quint8 when the device is
    // built.
    QTest::addColumn<int>("partId");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<bool>("allowDowngrade");
    QTest::addColumn<bool>("leaveUpToDate");
    QTest::addColumn<QList<quint32>>("handled");
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<QString>("file");
    // The device has device id 42; the lamp's file is at 1.2, the motor's at 3.0.
    const QList<quint32> none;
    // others leaves out 42, so it must not change the verdict; it includes 42.
    const QList<quint32> others{7, 41, 43};
    const QList<quint32> it{7, 42};
    const QString lamp = QStringLiteral("lamp.EHEX");
    const QString motor = QStringLiteral("motor.EHEX");
    // Without leaveUpToDate, a device at the file's version is uploaded anyway; with it, an equal
    // version is UpToDate whether or not downgrades are allowed.
    QTest::newRow("same version, search: uploaded")
        << 1234u << 5 << 1 << 2 << false << false << none << Verdict::Upload << lamp;
    QTest::newRow("same version, watch: up to date")
        << 1234u << 5 << 1 << 2 << false << true << none << Verdict::UpToDate << lamp;
    QTest::newRow("same version, watch that allows downgrades: up to date")
        << 1234u << 5 << 1 << 2 << true << true << none << Verdict::UpToDate << lamp;
    QTest::newRow("older device, search")
        << 1234u << 5 << 1 << 1 << false << false << none << Verdict::Upload << lamp;
    // Version 0.255 is older than 1.2 because major is compared before minor.
    QTest::newRow("older device, watch")
        << 1234u << 5 << 0 << 255 << false << true << none << Verdict::Upload << lamp;
    QTest::newRow("newer device: left out")
        << 1234u << 5 << 1 << 3 << false << false << none << Verdict::Newer << lamp;
    // Minor is compared as a number: the file's "1.2" has minor 2, the device has minor 20, and 20
    // > 2.
    QTest::newRow("1.20 is newer than 1.2")
        << 1234u << 5 << 1 << 20 << false << true << none << Verdict::Newer << lamp;
    QTest::newRow("newer device, downgrade allowed")
        << 1234u << 5 << 2 << 0 << true << false << none << Verdict::Upload << lamp;
    QTest::newRow("newer device, downgrade allowed, watch")
        << 1234u << 5 << 2 << 0 << true << true << none << Verdict::Upload << lamp;
    // NoFile carries no file, so the expected name is empty.
    QTest::newRow("no file for the type id")
        << 999u << 5 << 1 << 2 << false << false << none << Verdict::NoFile << QString();
    QTest::newRow("no file for the part id")
        << 1234u << 7 << 1 << 2 << false << true << none << Verdict::NoFile << QString();
    QTest::newRow("second kind takes its own file")
        << 1234u << 6 << 2 << 9 << false << false << none << Verdict::Upload << motor;
    // A device at 1.2 with part 6 is compared with the motor's 3.0, not with the lamp's 1.2, so
    // the verdict is Upload rather than UpToDate.
    QTest::newRow("second kind at the first file's version, watch: its own file decides")
        << 1234u << 6 << 1 << 2 << false << true << none << Verdict::Upload << motor;
    QTest::newRow("second kind at its file's version, watch")
        << 1234u << 6 << 3 << 0 << false << true << none << Verdict::UpToDate << motor;
    QTest::newRow("second kind newer than its file")
        << 1234u << 6 << 3 << 1 << false << false << none << Verdict::Newer << motor;
    QTest::newRow("other device ids handled: taken")
        << 1234u << 5 << 1 << 0 << false << true << others << Verdict::Upload << lamp;
    // A handled id overrides both the version rules and a missing file, giving AlreadyDone. The
    // matching file is still reported when one exists.
    QTest::newRow("handled, back with the file's version")
        << 1234u << 5 << 1 << 2 << false << true << it << Verdict::AlreadyDone << lamp;
    QTest::newRow("handled, back with its old version: not retried")
        << 1234u << 5 << 1 << 0 << false << true << it << Verdict::AlreadyDone << lamp;
    QTest::newRow("handled, in a search too")
        << 1234u << 6 << 2 << 0 << true << false << it << Verdict::AlreadyDone << motor;
    QTest::newRow("handled, of a kind no file is for")
        << 999u << 5 << 1 << 0 << false << true << it << Verdict::AlreadyDone << QString();
}

void TestTargetChoice::choose()
{
    QFETCH(quint32, typeId);
    QFETCH(int, partId);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(bool, allowDowngrade);
    QFETCH(bool, leaveUpToDate);
    QFETCH(QList<quint32>, handled);
    QFETCH(Verdict, verdict);
    QFETCH(QString, file);
    TargetChoice::Options options;
    options.allowDowngrade = allowDowngrade;
    options.leaveUpToDate = leaveUpToDate;
    for (quint32 id : handled)
        options.handled.insert(id);
    const TargetChoice::Choice choice = TargetChoice::choose(
        device(42, typeId, quint8(partId), quint8(major), quint8(minor)), m_files, options);
    QCOMPARE(int(choice.verdict), int(verdict));
    // Compared by file name, because the set holds its own HexManager objects loaded from these
    // paths.
    QCOMPARE(nameOf(choice.file), file);
}

void TestTargetChoice::aSetRefusesASecondFileOfOneKind_data()
{
    QTest::addColumn<QString>("second");
    QTest::newRow("the same file again") << m_lamp;
    QTest::newRow("another version for the same kind") << m_newLamp;
}

void TestTargetChoice::aSetRefusesASecondFileOfOneKind()
{
    QFETCH(QString, second);
    FirmwareSet set;
    // A fresh set for each row, so these adds leave the shared m_files unchanged.
    QCOMPARE(set.add(load(m_lamp)), nullptr);
    QCOMPARE(set.add(load(m_motor)), nullptr);
    const HexManager* lamp = set.fileFor(1234, 5);
    QVERIFY(lamp);

    // Both rows are the lamp's kind, so add keeps the lamp and returns it; the refused file is not
    // stored, and the size stays 2.
    const HexManager* already = set.add(load(second));
    QCOMPARE(already, lamp); // the one that was there, to name it
    QCOMPARE(set.size(), 2);
    QCOMPARE(set.fileFor(1234, 5), lamp);
    QCOMPARE(nameOf(set.fileFor(1234, 5)), QStringLiteral("lamp.EHEX"));
    QCOMPARE(nameOf(set.fileFor(1234, 6)), QStringLiteral("motor.EHEX"));
    QCOMPARE(set.fileFor(1234, 7), nullptr);
    // For these two adds, kinds() lists the type and part pairs in the order the files were added.
    const QVector<Discovery::Kind> kinds{{1234, 5}, {1234, 6}};
    QVERIFY(set.kinds() == kinds);
}

QTEST_GUILESS_MAIN(TestTargetChoice)
#include "TestTargetChoice.moc"
