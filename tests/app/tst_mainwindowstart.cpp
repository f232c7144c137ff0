/*
 * Checks the main window as it starts, before and shortly after its first use: the places of its
 * widgets, the compact size, the message about an unreadable background, and that the buttons have
 * their effects. Most tests run a whole window in a prepared folder and read its widgets and
 * recorded message boxes. The fitting of the count labels is tried on the bare form first, over
 * several fonts, and then once in a real window with 1225 finds. Fonts and background files have
 * to be in place before the window or form is built.
 */
#include "mainwindowfixtures.h"

#include <QStatusBar>

using namespace mainwindowfixtures;

class tst_MainWindowStart : public QObject
{
    Q_OBJECT

private slots:
    void formWidgets_data();
    void formWidgets();
    void richTextLabel();
    void startState();
    void startupMessage_data();
    void startupMessage();
    void everyButtonReachesItsSlot();
    void countLabelsReadInFull_data();
    void countLabelsReadInFull();
    void countOfManyFindsInAWideFont();
};

void tst_MainWindowStart::formWidgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pointSize");
    // Sized to its text from here (see countLabelsReadInFull): the geometry is
    // where it starts, and it may only move right.
    QTest::addColumn<bool>("fitted");

    // The size of the default font, expected on the widgets to which the form gives no size of its
    // own.
    const int plain = QFont().pointSize();
    QTest::newRow("take screen") << "takescreenButton" << QRect(10, 5, 75, 23) << "Take Screen"
                                 << plain << false;
    QTest::newRow("find") << "findButton" << QRect(100, 5, 75, 23) << "Find Objects" << plain
                          << false;
    // The text here is empty but not null, so the test does compare it; a null QString would skip
    // the check.
    QTest::newRow("preview, emptied")
        << "screenlabel" << QRect(10, 40, 640, 480) << "" << plain << false;
    QTest::newRow("shrink") << "resizeButton" << QRect(190, 5, 31, 23) << "<<" << plain << false;
    QTest::newRow("save background")
        << "savebgButton" << QRect(570, 5, 75, 23) << "Save as BG" << plain << false;
    QTest::newRow("load screen") << "debugloadButton" << QRect(375, 5, 75, 23) << "Load Screen"
                                 << plain << false;
    QTest::newRow("discovered") << "fixlabel" << QRect(240, 10, 91, 16) << "Discovered:" << 12
                                << true;
    QTest::newRow("count") << "countlabel" << QRect(330, 10, 31, 16) << "0" << 12 << true;
    // The null text leaves the wording out of this row, because the label holds markup that
    // richTextLabel reads.
    QTest::newRow("zoom hint") << "fixlabel_2" << QRect(360, 0, 101, 35) << QString() << 12
                               << false;
    QTest::newRow("show background")
        << "showbgButton" << QRect(480, 5, 75, 23) << "Show BG" << plain << false;
}

void tst_MainWindowStart::formWidgets()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(int, pointSize);
    QFETCH(bool, fitted);

    MapWindow test(noBackground);
    QWidget *central = test.window->centralWidget();
    QCOMPARE(central->objectName(), QStringLiteral("centralWidget"));
    // Without a layout the widgets keep the absolute places listed in the rows.
    QCOMPARE(central->layout(), nullptr);

    auto *widget = test.window->findChild<QWidget *>(name);
    QVERIFY(widget);
    // Geometry is relative to the parent, so the listed places hold only for direct children of
    // the central widget.
    QCOMPARE(widget->parentWidget(), central);
    // A fitted label may have moved right or changed width, but its row and height are fixed. Its
    // actual geometry then replaces the listed one, so the check after the resize below compares
    // with where it really was.
    if (fitted) {
        QVERIFY(widget->x() >= geometry.x());
        QCOMPARE(widget->y(), geometry.y());
        QCOMPARE(widget->height(), geometry.height());
        geometry = widget->geometry();
    } else {
        QCOMPARE(widget->geometry(), geometry);
    }
    QCOMPARE(widget->font().pointSize(), pointSize);
    // Widgets that are not push buttons are taken for labels, and only when the row gives a text.
    if (auto *button = qobject_cast<QPushButton *>(widget))
        QCOMPARE(button->text(), text);
    else if (!text.isNull())
        QCOMPARE(qobject_cast<QLabel *>(widget)->text(), text);

    // The central widget has no layout: growing the window moves nothing.
    test.window->resize(660, 560);
    QCOMPARE(widget->geometry(), geometry);
}

void tst_MainWindowStart::richTextLabel()
{
    MapWindow test(noBackground);
    auto *label = test.widget<QLabel>("fixlabel_2");
    QVERIFY(Qt::mightBeRichText(label->text()));
    // Turning the markup into plain text checks the words and the line break, whatever tags
    // surround them.
    QTextDocument document;
    document.setHtml(label->text());
    QCOMPARE(document.toPlainText(), QStringLiteral("Zoom out as\nfar as possible!"));
    // The markup sets its own 10 pt, although the label's font is 12 pt.
    QVERIFY(label->text().contains(QLatin1String("font-size:10pt")));
    QCOMPARE(test.window->menuBar()->objectName(), QStringLiteral("menuBar"));
    QCOMPARE(test.window->statusBar()->objectName(), QStringLiteral("statusBar"));
}

void tst_MainWindowStart::startState()
{
    MapWindow test;
    QCOMPARE(test.window->windowTitle(), QStringLiteral("Ostrel Finder build 13-10-21"));
    QCOMPARE(test.window->size(), QSize(100, 50));
    QVERIFY(test.widget("screenlabel")->isHidden());
    QVERIFY(test.widget("findButton")->isHidden());
    // The window is not shown yet, so isVisible would be false here. isVisibleTo tells whether the
    // label would appear once the window does.
    QVERIFY(test.widget("fixlabel_2")->isVisibleTo(test.window.get()));
    QVERIFY(test.widget("debugloadButton")->isHidden());

    // Only "Take Screen" starts inside the compact window.
    for (auto *button : test.window->findChildren<QPushButton *>())
        QCOMPARE(button->x() < 100, button->objectName() == QLatin1String("takescreenButton"));
    // The size is checked again after showing, since a window's layout and the window system can
    // change it then.
    test.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(test.window.get()));
    QCOMPARE(test.window->size(), QSize(100, 50));
    // Whole, so a click anywhere on it reaches it: nothing of the status bar
    // lies over it.
    const QWidget *takeScreen = test.widget("takescreenButton");
    // The button's position is relative to the central widget and the status bar's to the window,
    // so the button is mapped to window coordinates before the two rectangles are compared.
    const QRect button(takeScreen->mapTo(test.window.get(), QPoint()), takeScreen->size());
    QVERIFY2(!test.window->statusBar()->geometry().intersects(button),
             qPrintable(QDebug::toString(test.window->statusBar()->geometry())));
}

void tst_MainWindowStart::startupMessage_data()
{
    QTest::addColumn<Input>("background");
    QTest::addColumn<bool>("ready");

    QTest::newRow("missing file") << Input::Missing << false;
    QTest::newRow("text, not an image") << Input::Text << false;
    QTest::newRow("truncated png") << Input::TruncatedPng << false;
    // At 64x48 it matches no usual capture, but there is no capture yet to compare it with, so the
    // background counts as ready.
    QTest::newRow("valid png of another size") << Input::Picture << true;
    // Opening a FIFO for reading normally blocks until something writes to it, which would hang
    // the start.
    QTest::newRow("a FIFO does not keep the window from appearing") << Input::Fifo << false;
    // Such a picture is a small file that unpacks to an enormous image.
    QTest::newRow("a decompression bomb is refused") << Input::Bomb << false;
}

void tst_MainWindowStart::startupMessage()
{
    QFETCH(Input, background);
    QFETCH(bool, ready);
    if (background == Input::Fifo && !fifos)
        QSKIP("This system cannot make a FIFO");

    WorkFolder folder;
    QVERIFY(putInput(background, QStringLiteral("background.png"), mapPicture(QSize(64, 48))));
    // The reason is taken from files::readImage itself, so the details of the box can be compared
    // without repeating its wording here.
    QString reason;
    files::readImage(QStringLiteral("background.png"), &reason);
    // Built only after the file is in place, since the background is read and the message raised
    // during construction.
    WindowUnderTest test;
    QCOMPARE(test.window->isBackgroundReady(), ready);
    QCOMPARE(test.boxes.texts, ready ? QStringList() : QStringList{instructions});
    // Says what is wrong with the file, not only that it was not found.
    if (!ready)
        QCOMPARE(test.boxes.details, QStringList{QStringLiteral("background.png: ") + reason});
    // The message came before the window was ever shown.
    QVERIFY(!test.window->isVisible());
    QCOMPARE(test.window->size(), QSize(100, 50));
}

void tst_MainWindowStart::everyButtonReachesItsSlot()
{
    // Debug mode is needed for "Load Screen", which is hidden in the default mode, as startState
    // shows.
    MapWindow test(noBackground, Mode::Debug);
    const QImage capture = mapPicture();
    capture.save(QStringLiteral("screen.png"));
    test.setCapture(capture);

    // The order matters from here on: the capture must be taken before it can be saved as
    // background, and the background must exist before the search.
    test.click("takescreenButton");
    QCOMPARE(test.window->size(), QSize(660, 560));
    test.click("resizeButton");
    QCOMPARE(test.window->size(), QSize(100, 50));
    test.click("savebgButton");
    QVERIFY(QFile::exists(QStringLiteral("background.png")));
    QVERIFY(test.window->isBackgroundReady());
    test.click("findButton");
    QVERIFY(QFile::exists(QStringLiteral("results.dat")));
    // The cache key identifies a pixmap's contents, so a changed key shows that "Show BG" put
    // another picture in place.
    const qint64 before = test.window->currentScreenPixmap().cacheKey();
    test.click("showbgButton");
    QVERIFY(test.window->currentScreenPixmap().cacheKey() != before);
    // With the file gone the load cannot succeed, and the status line must name the file it looked
    // for.
    QFile::remove(QStringLiteral("screen.png"));
    test.click("debugloadButton");
    QVERIFY(test.status().contains(QLatin1String("screen.png")));
}

void tst_MainWindowStart::countLabelsReadInFull_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("spacing");
    QTest::addColumn<QString>("count");
    QTest::addColumn<bool>("debug");
    // The usual case keeps the form's 12 pt.
    QTest::addColumn<bool>("formSize");

    // An empty family keeps the application's font. The spacing is a percentage, so 100 leaves the
    // letters as they are and 130 spreads them by about a third.
    struct Font
    {
        const char *name;
        QString family;
        int spacing;
    };
    const Font fonts[] = {{"system font", QString(), 100},
                          {"wide monospaced font", QStringLiteral("DejaVu Sans Mono"), 100},
                          {"wide letter spacing", QString(), 130}};
    // Three fonts, three counts and two modes give 18 rows. formSize is true in just two of them:
    // the system font at normal spacing with the count "0", in either mode.
    for (const Font &font : fonts)
        for (const char *count : {"0", "1225", "99999"})
            for (bool debug : {false, true})
                QTest::addRow("%s, %s finds%s", font.name, count, debug ? ", debug mode" : "")
                    << font.family << font.spacing << QString::fromLatin1(count) << debug
                    << (font.family.isEmpty() && font.spacing == 100 && !qstrcmp(count, "0"));
}

// "1225" read "122" and the colon of "Discovered:" was cut in a wider font.
void tst_MainWindowStart::countLabelsReadInFull()
{
    QFETCH(QString, family);
    QFETCH(int, spacing);
    QFETCH(QString, count);
    QFETCH(bool, debug);
    QFETCH(bool, formSize);

    QFont font = QApplication::font();
    if (!family.isEmpty())
        font.setFamily(family);
    font.setLetterSpacing(QFont::PercentageSpacing, spacing);
    // Set before setupUi, so that the form's widgets are created under this font.
    ApplicationFont wide(font);
    // A plain main window carries the form, so the fitting is tried without the application's own
    // window logic.
    QMainWindow host;
    MainWindowForm form;
    form.setupUi(&host);
    // The row ends at "Load Screen" in debug mode, at the zoom hint otherwise.
    QWidget *next = debug ? static_cast<QWidget *>(form.debugloadButton) : form.fixlabel_2;
    (debug ? static_cast<QWidget *>(form.fixlabel_2) : form.debugloadButton)->hide();
    form.countlabel->setText(count);
    // Called after the count is set, because the room needed depends on the text. From x 240 both
    // labels must end before 360, where the zoom hint starts, or before 375 for "Load Screen": 120
    // or 135 pixels for the two.
    form.fitCountLabels();

    for (QLabel *label : {form.fixlabel, form.countlabel}) {
        // Measured with the font the label has now, which the fitting may have made smaller.
        const int needed = QFontMetrics(label->font()).horizontalAdvance(label->text());
        QVERIFY2(needed <= label->width(),
                 qPrintable(QStringLiteral("\"%1\" needs %2 px, has %3 at %4 pt")
                                .arg(label->text())
                                .arg(needed)
                                .arg(label->width())
                                .arg(label->font().pointSizeF())));
        QCOMPARE(label->y(), 10);
        QVERIFY(label->font().pointSizeF() >= 6);
    }
    QCOMPARE(form.fixlabel->x(), 240);
    // In the form's starting geometry the first label covers columns 240 to 330 and the count
    // begins at 330, so they share a column. After fitting they must not.
    QVERIFY(form.countlabel->x() > form.fixlabel->geometry().right());
    QVERIFY(form.countlabel->geometry().right() < next->x());
    // Both labels must shrink together, or the caption and its number would differ in size.
    QCOMPARE(form.countlabel->font(), form.fixlabel->font());
    if (formSize)
        QCOMPARE(form.fixlabel->font().pointSizeF(), 12.0);
}

void tst_MainWindowStart::countOfManyFindsInAWideFont()
{
    QFont font = QApplication::font();
    font.setFamily(QStringLiteral("DejaVu Sans Mono"));
    ApplicationFont wide(font);
    MapWindow test(QSize(1750, 1750));
    // 35 by 35 collectibles, 50 pixels apart.
    QList<QPoint> places;
    // x and y each run 20, 70, up to 1720, which is 35 values, as 1770 is past the end. 35 times
    // 35 gives the 1225 finds expected below.
    for (int x = 20; x < 1750; x += 50)
        for (int y = 20; y < 1750; y += 50)
            places << QPoint(x, y);
    test.take(withCollectibles(test.background, places));
    test.click("findButton");

    auto *count = test.widget<QLabel>("countlabel");
    QCOMPARE(count->text(), QStringLiteral("1225"));
    QVERIFY(QFontMetrics(count->font()).horizontalAdvance(count->text()) <= count->width());
    // The window is in its default mode, so the zoom hint is the neighbour the count must not
    // reach.
    QVERIFY(count->geometry().right() < test.widget("fixlabel_2")->x());
}

QTEST_MAIN(tst_MainWindowStart)
#include "tst_mainwindowstart.moc"
