/*
 * Runs the main window in a working folder that already holds background.png and named layouts,
 * and checks which picture a capture ends up compared with. A test builds a LayoutsWindow, which
 * writes the files and then starts the window, hands it a capture, and then saves, picks or
 * searches. The outcome is read back from the status line, the layout in use, the readiness flag
 * and the files on disk. Where finds are counted against a chosen layout, the expected number
 * comes from running the detector directly on the same pictures.
 */
#include "mainwindowfixtures.h"

#include "files/layouts.h"

#include <QMenu>
#include <QToolButton>

using namespace mainwindowfixtures;

// Layouts by name, as backgrounds/NAME.png holds them.
using NamedLayouts = QList<std::pair<QString, QImage>>;
// Lets QTest columns and QFETCH carry the list. The alias is needed because the comma inside
// std::pair<QString, QImage> would split the macro's argument in two.
Q_DECLARE_METATYPE(NamedLayouts)

// The map layouts the window keeps beside background.png: tried on a
// capture that does not fit, saved and picked by the player.
class tst_MainWindowLayouts : public QObject
{
    Q_OBJECT

private slots:
    void fittingLayoutUsed_data();
    void fittingLayoutUsed();
    void layoutSaved_data();
    void layoutSaved();
    void layoutPicked_data();
    void layoutPicked();
    void layoutButtonInLargeWindowOnly();
};

namespace {

// Views of the map that no collectible turns into one another.
QImage mapView(QRgb colour, QSize size = QSize(640, 480))
{
    // A QImage made from a size and a format starts with undefined pixels, so the fill must cover
    // it before any comparison.
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    return picture;
}

const QRgb homeMap = qRgb(40, 120, 60);
const QRgb harbourMap = qRgb(70, 100, 40);
const QRgb islandMap = qRgb(20, 150, 30);

// A working folder with background.png and the named layouts, before the
// window starts.
struct FolderWithLayouts
{
    // A null background writes no background.png, which is how a row asks for a folder without
    // one. qFatal ends the whole run; a QVERIFY here would only return from the constructor and
    // let the test go on with a half-filled folder.
    FolderWithLayouts(const QImage &background, const NamedLayouts &named)
    {
        if (!background.isNull() && !background.save(QStringLiteral("background.png")))
            qFatal("cannot write background.png");
        for (const auto &[name, picture] : named)
            if (!files::writeLayout(picture, name))
                qFatal("cannot write a layout");
    }

    // As a member it is constructed before the constructor body runs, and that body writes to
    // relative paths.
    WorkFolder folder;
};

// The order of the bases matters: the files are written first, then WindowUnderTest starts the
// window, which finds them there. Destruction runs the other way round, so the window goes before
// its folder. The inherited constructor takes the pictures and leaves the window base to its
// default constructor.
struct LayoutsWindow : FolderWithLayouts, WindowUnderTest
{
    using FolderWithLayouts::FolderWithLayouts;
};

// The number of finds the detector gives without any window. It works on a copy, so the caller's
// capture stays as it was.
int findsOn(const QImage &capture, const QImage &background)
{
    QImage marked = capture;
    QImage difference;
    detection::ScanWorkspace workspace;
    return int(detection::detect(marked, background, difference, workspace).size());
}

} // namespace

void tst_MainWindowLayouts::fittingLayoutUsed_data()
{
    // QFETCH looks columns up by these strings at run time, so a name or type changed here must be
    // changed in the test function too.
    QTest::addColumn<QImage>("background");
    QTest::addColumn<NamedLayouts>("named");
    QTest::addColumn<QImage>("capture");
    QTest::addColumn<QString>("used"); // the layout in use afterwards
    // Texts of the message boxes raised by taking the capture. A row that lists one ends there,
    // and its afterFind value is not used.
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("afterFind");

    const QList<QPoint> collectibles{{100, 100}, {300, 200}};
    const QImage home = mapView(homeMap);
    const QImage harbour = mapView(harbourMap);
    const QImage island = mapView(islandMap);
    const QStringList none;
    const QStringList wrongResolution{QStringLiteral("Background file has wrong resolution!")};
    QTest::newRow("the background in use fits: no layout is read")
        << home << NamedLayouts{{"harbour", harbour}} << withCollectibles(home, collectibles)
        << QString() << none << QString() << "Wrote results.dat";
    // Both layouts and the background are 640x480, so size cannot decide; only the island's colour
    // can.
    QTest::newRow("two layouts of the same size: the one of the capture")
        << home << NamedLayouts{{"harbour", harbour}, {"island", island}}
        << withCollectibles(island, collectibles) << "island" << none << "Using layout island"
        << "Using layout island; wrote results.dat";
    // The capture is 800x600 like "big harbour", while "harbour" has the same colour but is
    // 640x480.
    QTest::newRow("another size: the layout of the capture's size")
        << home
        << NamedLayouts{{"big harbour", mapView(harbourMap, {800, 600})}, {"harbour", harbour}}
        << withCollectibles(mapView(harbourMap, {800, 600}), collectibles) << "big harbour" << none
        << "Using layout big harbour"
        << "Using layout big harbour; wrote results.dat";
    QTest::newRow("a layout without background.png")
        << QImage() << NamedLayouts{{"harbour", harbour}} << withCollectibles(harbour, collectibles)
        << "harbour" << none << "Using layout harbour"
        << "Using layout harbour; wrote results.dat";
    // 1024x768 matches neither the 640x480 background nor the 800x600 layout.
    QTest::newRow("none of the capture's size: the message as without layouts")
        << home << NamedLayouts{{"big harbour", mapView(harbourMap, {800, 600})}}
        << mapView(islandMap, {1024, 768}) << QString() << wrongResolution << QString()
        << QString();
    // All three pictures are 640x480, so no box appears and the window is ready; only the search
    // reports that the views differ.
    QTest::newRow("none shows the capture's view: the background stays")
        << home << NamedLayouts{{"harbour", harbour}} << island << QString() << none << QString()
        << "Much of the map differs: has it moved or changed since the background was saved?";
}

// A capture the background in use does not fit is compared with the layout
// that does, which the status line names; results and count are those of
// that layout.
void tst_MainWindowLayouts::fittingLayoutUsed()
{
    QFETCH(QImage, background);
    QFETCH(NamedLayouts, named);
    QFETCH(QImage, capture);
    QFETCH(QString, used);
    QFETCH(QStringList, boxes);
    QFETCH(QString, status);
    QFETCH(QString, afterFind);

    LayoutsWindow test(background, named);
    // Drops the boxes raised while the window started, so the comparison below sees only those
    // from take.
    test.boxes.texts.clear();
    test.take(capture);
    QCOMPARE(test.boxes.texts, boxes);
    QCOMPARE(test.status(), status);
    QCOMPARE(test.window->layoutInUse(), used);
    if (!boxes.isEmpty()) {
        QVERIFY(!test.window->isBackgroundReady());
        return;
    }
    QVERIFY(test.window->isBackgroundReady());
    test.click("findButton");
    QCOMPARE(test.status(), afterFind);
    // An empty "used" matches no layout name and leaves the background as the expected picture.
    // The row without background.png names a layout, so its null image is replaced.
    QImage expected = background;
    for (const auto &[name, picture] : named)
        if (name == used)
            expected = picture;
    QCOMPARE(test.count(), QString::number(findsOn(capture, expected)));
}

void tst_MainWindowLayouts::layoutSaved_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("status");
    QTest::newRow("a new layout") << "harbour"
                                  << "Saved backgrounds/harbour.png (640x480)";
    QTest::newRow("a name that leaves the folder")
        << "../background"
        << "Could not save layout ../background: a layout name has only letters, digits, "
           "spaces, - and _";
}

void tst_MainWindowLayouts::layoutSaved()
{
    QFETCH(QString, name);
    QFETCH(QString, status);
    LayoutsWindow test(mapView(homeMap), {});
    // "../background" put into backgrounds/NAME.png would lead back to background.png itself, so
    // its bytes are compared before and after.
    const QByteArray before = readAll(QStringLiteral("background.png"));
    const QImage capture = mapView(harbourMap);
    test.take(capture);
    test.window->saveLayout(name);

    QCOMPARE(test.status(), status);
    QCOMPARE(readAll(QStringLiteral("background.png")), before);
    const bool saved = status.startsWith(QLatin1String("Saved"));
    QCOMPARE(test.window->layoutInUse(), saved ? name : QString());
    QCOMPARE(files::layoutNames(), saved ? QStringList{name} : QStringList());
    if (saved) {
        // Equality of QImage includes the pixel format, and a PNG may be read back in another one
        // than the capture's RGB32.
        QCOMPARE(files::readImage(files::layoutPath(name)).convertToFormat(QImage::Format_RGB32),
                 capture);
        // The saved layout is now in use, so the capture is compared with itself and nothing is
        // found.
        test.click("findButton");
        QCOMPARE(test.count(), QStringLiteral("0"));
    }
}

void tst_MainWindowLayouts::layoutPicked_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("ready");
    QTest::newRow("a layout of the capture's view") << "harbour"
                                                    << "Using layout harbour" << true;
    // 800x600 against the 640x480 capture: the pick succeeds, yet the window is not ready to
    // search.
    QTest::newRow("a layout of another size") << "big"
                                              << "Using layout big" << false;
    // A null name picks background.png.
    QTest::newRow("background.png again") << QString() << "Using background.png" << true;
    // No such file is written, so the pick fails and background.png stays in use, which is why the
    // window is still ready.
    QTest::newRow("a layout removed meanwhile")
        << "gone"
        << "Could not load backgrounds/gone.png: No such file" << true;
}

// Picked by hand, a layout is used even where it does not fit, as a
// background saved by hand is.
void tst_MainWindowLayouts::layoutPicked()
{
    QFETCH(QString, name);
    QFETCH(QString, status);
    QFETCH(bool, ready);
    LayoutsWindow test(
        mapView(homeMap),
        {{"harbour", mapView(harbourMap)}, {"big", mapView(harbourMap, {800, 600})}});
    // This capture equals background.png, so no layout is in use before the pick.
    test.take(mapView(homeMap));
    test.window->pickLayout(name);
    QCOMPARE(test.status(), status);
    QCOMPARE(test.window->isBackgroundReady(), ready);
    QCOMPARE(test.window->layoutInUse(),
             status.startsWith(QLatin1String("Using")) ? name : QString());
}

void tst_MainWindowLayouts::layoutButtonInLargeWindowOnly()
{
    LayoutsWindow test(mapView(homeMap), {{"harbour", mapView(harbourMap)}});
    auto *button = test.widget<QToolButton>("layoutButton");
    // isHidden reports the button's own state and works before the window is shown, when isVisible
    // would be false for every widget.
    QVERIFY(button->isHidden());
    test.take(mapView(homeMap));
    QVERIFY(!button->isHidden());
    QCOMPARE(button->text(), QStringLiteral("Layout: background.png"));
    // The form's widgets keep their places: the preview ends above the status bar.
    test.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(test.window.get()));
    // The geometry may settle only after further events, so the comparison is retried. The central
    // widget must end exactly where the status bar begins.
    QTRY_COMPARE(test.window->centralWidget()->y() + test.window->centralWidget()->height(),
                 test.window->statusBar()->y());
    QVERIFY(test.widget("screenlabel")->geometry().bottom()
            < test.window->centralWidget()->height());
    QMenu *menu = button->menu();
    // Emitted by hand, this tells the menu it is about to open without a popup; the entries are
    // read afterwards.
    emit menu->aboutToShow();
    QStringList entries;
    for (QAction *action : menu->actions())
        if (!action->isSeparator())
            entries << action->text() + (action->isChecked() ? QStringLiteral(" *") : QString());
    QCOMPARE(entries, (QStringList{"&Save Capture as Layout...", "background.png *", "harbour"}));
    // The last entry is "harbour", as the comparison above has just shown.
    menu->actions().constLast()->trigger();
    QCOMPARE(button->text(), QStringLiteral("Layout: harbour"));
    test.click("resizeButton");
    QVERIFY(button->isHidden());
}

// Grown near the screen's corner, the large window moves onto the screen by
// itself, as not every window manager moves it; "<<" puts the small one back.

QTEST_MAIN(tst_MainWindowLayouts)
#include "tst_mainwindowlayouts.moc"
