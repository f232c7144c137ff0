/*
 * Checks which command lines turn on the window's debug mode, and that the mode decides which of
 * two widgets shows. A table supplies arguments and the expected flag; the test turns them into
 * argc and argv, lets QApplication take out its own options, then hands the same pair to the
 * window.
 */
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

    QTest::newRow("no arguments") << QStringList{} << false;
    QTest::newRow("exactly -d") << QStringList{"-d"} << true;
    QTest::newRow("longer word starting with -d") << QStringList{"-dx"} << false;
    QTest::newRow("upper-case D") << QStringList{"-D"} << false;
    QTest::newRow("trailing blank") << QStringList{"-d "} << false;
    QTest::newRow("-d in second place") << QStringList{"x", "-d"} << false;
    QTest::newRow("toolkit option and value first")
        << QStringList{"-style", "fusion", "-d"} << true;
    QTest::newRow("platform option first") << QStringList{"-platform", "offscreen", "-d"} << true;
}

void tst_CommandLine::debugSwitch()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, debug);

    // Has to precede QApplication, which chooses its platform plugin while it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    WorkFolder folder;
    QImage(8, 8, QImage::Format_RGB32).save(QStringLiteral("background.png"));

    // argv points into these byte arrays, so the list is filled completely first and must outlive
    // the application and the window.
    QList<QByteArray> storage{"ostrel-finder"};
    for (const QString &argument : arguments)
        storage << argument.toLocal8Bit();
    QList<char *> argv;
    for (QByteArray &argument : storage)
        argv << argument.data();
    // argv ends in a null pointer that argc does not count: for -d alone, argc is 2 and argv holds
    // three entries.
    argv << nullptr;
    int argc = int(storage.size());

    // QApplication takes argc by reference and strips what it knows: "-style fusion -d" enters
    // with argc 4 and leaves with 2, which puts -d in first place.
    QApplication application(argc, argv.data());
    MainWindow window(argc, argv.data());
    QCOMPARE(window.isDebugMode(), debug);
    // The window is never shown, so isVisible() would be false for both widgets; isHidden() still
    // tells them apart.
    auto *load = window.findChild<QWidget *>(QStringLiteral("debugloadButton"));
    auto *hint = window.findChild<QWidget *>(QStringLiteral("fixlabel_2"));
    // The two share one spot of the button row: exactly one shows.
    QCOMPARE(!load->isHidden(), debug);
    QCOMPARE(!hint->isHidden(), !debug);
}

QTEST_APPLESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
