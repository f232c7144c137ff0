/*
 * Checks how the program reads its command line: whether "-d" switches debug mode on, and which
 * hot key "--hotkey" names. Each data row is turned into a C style argc and argv, which pass in
 * turn through QApplication, RoundKeys::takeOption and MainWindow. That order matters, because
 * "-d" counts only as the first argument left when the window looks.
 */
#include "app/roundkeys.h"
#include "windowfixture.h"

#include <QtTest>

// Each row builds its own application object, as the program does, so that
// the toolkit removes its options before the window reads the switch.
class tst_CommandLine : public QObject
{
    Q_OBJECT

private slots:
    void debugSwitch_data();
    void debugSwitch();
};

void tst_CommandLine::debugSwitch_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("debug");
    QTest::addColumn<QString>("hotKey");

    QTest::newRow("no arguments") << QStringList{} << false << QString();
    QTest::newRow("exactly -d") << QStringList{"-d"} << true << QString();
    QTest::newRow("longer word starting with -d") << QStringList{"-dx"} << false << QString();
    QTest::newRow("upper-case D") << QStringList{"-D"} << false << QString();
    QTest::newRow("trailing blank") << QStringList{"-d "} << false << QString();
    QTest::newRow("-d in second place") << QStringList{"x", "-d"} << false << QString();
    QTest::newRow("toolkit option and value first")
        << QStringList{"-style", "fusion", "-d"} << true << QString();
    QTest::newRow("platform option first")
        << QStringList{"-platform", "offscreen", "-d"} << true << QString();
    // The hot key is taken out like a toolkit option, wherever it stands.
    QTest::newRow("hot key first")
        << QStringList{"--hotkey", "Ctrl+G", "-d"} << true << QStringLiteral("Ctrl+G");
    QTest::newRow("hot key after -d")
        << QStringList{"-d", "--hotkey", "none"} << true << QStringLiteral("none");
    QTest::newRow("hot key without its value is no key")
        << QStringList{"--hotkey"} << false << QString();
}

void tst_CommandLine::debugSwitch()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, debug);
    QFETCH(QString, hotKey);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    WorkFolder folder;
    QImage(8, 8, QImage::Format_RGB32).save(QStringLiteral("background.png"));

    // The program's own name takes argv[0], so a row's first argument lands in argv[1].
    QList<QByteArray> storage{"ostrel-finder"};
    for (const QString &argument : arguments)
        storage << argument.toLocal8Bit();
    // The pointers lead into the byte arrays of storage, which must therefore outlive the
    // application and the window.
    QList<char *> argv;
    for (QByteArray &argument : storage)
        argv << argument.data();
    // The closing null is not counted: for "-d" argv holds three entries and argc is 2.
    argv << nullptr;
    int argc = int(storage.size());

    QApplication application(argc, argv.data());
    QCOMPARE(RoundKeys::takeOption(argc, argv.data()), hotKey);
    MainWindow window(argc, argv.data());
    QCOMPARE(window.isDebugMode(), debug);
    auto *load = window.findChild<QWidget *>(QStringLiteral("debugloadButton"));
    auto *hint = window.findChild<QWidget *>(QStringLiteral("fixlabel_2"));
    // The two share one spot of the button row: exactly one shows.
    QCOMPARE(!load->isHidden(), debug);
    // The window is never shown, so isVisible() would be false for both widgets; isHidden() tells
    // which one was hidden explicitly.
    QCOMPARE(!hint->isHidden(), !debug);
}

// No application object is made here, since only one may exist at a time and each row builds its
// own.
QTEST_APPLESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
