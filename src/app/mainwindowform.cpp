/*
 * Builds the main window's widgets in code at fixed pixel positions and gives them their
 * translated texts. setupUi must run first: it creates the widgets, stores them in the form's
 * members and calls retranslateUi, which fills in the texts. fitCountLabels then measures the
 * current texts of fixlabel and countlabel, so it belongs after a change to either. Both labels'
 * geometry constants are shared by setupUi and fitCountLabels, so fitting starts from the form's
 * layout rather than from the last result.
 */
#include "app/mainwindowform.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMetaObject>
#include <QPushButton>
#include <QRect>
#include <QStatusBar>
#include <QTabWidget>

#include <algorithm>

namespace {

constexpr int labelPointSize = 12;
constexpr QRect fixlabelGeometry(240, 10, 91, 16);
constexpr QRect countlabelGeometry(330, 10, 31, 16);
// Must match the width setupUi gives the window and the menu bar, which are written there as plain
// numbers.
constexpr int formWidth = 660;
// Below this the count would be hard to read at all.
constexpr qreal smallestPointSize = 6;

int textWidth(const QFontMetrics &metrics, const QString &text)
{
    // Glyphs can reach past the advance, so the larger extent wins; right() is inclusive, hence
    // the + 1.
    return std::max(metrics.horizontalAdvance(text), metrics.boundingRect(text).right() + 1);
}

QPushButton *makeButton(QWidget *parent, const char *name, int x, int y, int w, int h)
{
    auto *button = new QPushButton(parent);
    // connectSlotsByName finds widgets by this name, so changing it disconnects slots named
    // on_<name>_<signal>.
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(x, y, w, h);
    return button;
}

QLabel *makeLabel(QWidget *parent, const char *name, int x, int y, int w, int h,
                  const QFont *font = nullptr)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(x, y, w, h);
    if (font)
        label->setFont(*font);
    return label;
}

} // namespace

void MainWindowForm::setupUi(QMainWindow *window)
{
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("MainWindow"));
    window->resize(660, 560);
    window->setContextMenuPolicy(Qt::DefaultContextMenu);
    window->setToolButtonStyle(Qt::ToolButtonIconOnly);
    window->setAnimated(true);
    window->setTabShape(QTabWidget::Rounded);

    centralWidget = new QWidget(window);
    centralWidget->setObjectName(QStringLiteral("centralWidget"));

    QFont labelFont;
    labelFont.setPointSize(labelPointSize);

    takescreenButton = makeButton(centralWidget, "takescreenButton", 10, 5, 75, 23);
    findButton = makeButton(centralWidget, "findButton", 100, 5, 75, 23);
    screenlabel = makeLabel(centralWidget, "screenlabel", 10, 40, 640, 480);
    resizeButton = makeButton(centralWidget, "resizeButton", 190, 5, 31, 23);
    savebgButton = makeButton(centralWidget, "savebgButton", 570, 5, 75, 23);
    debugloadButton = makeButton(centralWidget, "debugloadButton", 375, 5, 75, 23);
    const QRect title = fixlabelGeometry;
    fixlabel = makeLabel(centralWidget, "fixlabel", title.x(), title.y(), title.width(),
                         title.height(), &labelFont);
    const QRect count = countlabelGeometry;
    countlabel = makeLabel(centralWidget, "countlabel", count.x(), count.y(), count.width(),
                           count.height(), &labelFont);
    // Overlaps debugloadButton; a sibling created later is stacked on top, so the order of
    // creation matters here.
    fixlabel_2 = makeLabel(centralWidget, "fixlabel_2", 360, 0, 101, 35, &labelFont);
    showbgButton = makeButton(centralWidget, "showbgButton", 480, 5, 75, 23);
    window->setCentralWidget(centralWidget);

    menuBar = new QMenuBar(window);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    menuBar->setGeometry(0, 0, 660, 21);
    window->setMenuBar(menuBar);

    statusBar = new QStatusBar(window);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    window->setStatusBar(statusBar);

    // Both calls need the finished widgets: retranslateUi dereferences them, and
    // connectSlotsByName searches the window's children.
    retranslateUi(window);
    QMetaObject::connectSlotsByName(window);
}

void MainWindowForm::retranslateUi(QMainWindow *window)
{
    window->setWindowTitle(QCoreApplication::translate("MainWindow", "Brivane Finder", nullptr));
    takescreenButton->setText(QCoreApplication::translate("MainWindow", "Take Screen", nullptr));
    findButton->setText(QCoreApplication::translate("MainWindow", "Find Objects", nullptr));
    screenlabel->setText(QCoreApplication::translate("MainWindow", "Label", nullptr));
    resizeButton->setText(QCoreApplication::translate("MainWindow", "<<", nullptr));
    savebgButton->setText(QCoreApplication::translate("MainWindow", "Save as BG", nullptr));
    debugloadButton->setText(QCoreApplication::translate("MainWindow", "Load Screen", nullptr));
    fixlabel->setText(QCoreApplication::translate("MainWindow", "Discovered:", nullptr));
    // Puts the count back to 0, so a caller that translates again has to set the current number
    // afterwards.
    countlabel->setText(QCoreApplication::translate("MainWindow", "0", nullptr));
    // The font sizes inside the markup override the label's own font for this text.
    fixlabel_2->setText(QCoreApplication::translate(
        "MainWindow",
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" "
        "\"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
        "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
        "p, li { white-space: pre-wrap; }\n"
        "</style></head><body style=\" font-family:'MS Shell Dlg 2'; font-size:8.25pt; "
        "font-weight:400; font-style:normal;\">\n"
        "<p align=\"center\" style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; "
        "margin-right:0px; -qt-block-indent:0; text-indent:0px;\"><span style=\" "
        "font-size:10pt;\">Zoom out as</span></p>\n"
        "<p align=\"center\" style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; "
        "margin-right:0px; -qt-block-indent:0; text-indent:0px;\"><span style=\" "
        "font-size:10pt;\">far as possible!</span></p></body></html>",
        nullptr));
    showbgButton->setText(QCoreApplication::translate("MainWindow", "Show BG", nullptr));
}

// Tries sizes from 12 down to 6 points in half steps and changes the labels only once a size is
// accepted. Starting from the form's size each time lets a font shrunk for a long count grow back.
void MainWindowForm::fitCountLabels()
{
    int rowEnd = formWidth;
    // Direct children share centralWidget's coordinates, so their geometries compare directly with
    // the label constants.
    for (QWidget *widget : centralWidget->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        const QRect other = widget->geometry();
        // Both edges are inclusive: the count's rows are 10 to 25, so fixlabel_2, on rows 0 to 34,
        // limits the row at x = 360 while it is shown.
        if (!widget->isHidden() && other.x() > countlabelGeometry.x()
            && other.top() <= countlabelGeometry.bottom()
            && other.bottom() >= countlabelGeometry.top())
            rowEnd = std::min(rowEnd, other.x());
    }

    QFont font = fixlabel->font();
    // Needs no end condition: 0.5 is exact in floating point, so size reaches 6 and the test below
    // returns.
    for (qreal size = labelPointSize;; size -= 0.5) {
        font.setPointSizeF(size);
        const QFontMetrics metrics(font);
        // At the form's size the labels keep at least the form's widths.
        const bool shrunk = size < labelPointSize;
        QRect title = fixlabelGeometry;
        title.setWidth(std::max(shrunk ? 0 : title.width(), textWidth(metrics, fixlabel->text())));
        // Half a space between the colon and the number.
        const int gap = metrics.horizontalAdvance(QLatin1Char(' ')) / 2;
        QRect count = countlabelGeometry;
        // right() + 1 is the first pixel after the title. A title 91 wide ends at 330, so with a
        // gap of 2 the count starts at 333, not 330.
        count.moveLeft(std::max(shrunk ? 0 : count.x(), title.right() + 1 + gap));
        const int needed = textWidth(metrics, countlabel->text());
        const int room = rowEnd - count.x();
        // The text's width outranks the room. With the count at 333 and the row ending at 360,
        // room is 27: a text of 20 gets 27, while one of 40 gets 40 and runs past the row's end,
        // which is accepted only at the smallest size.
        count.setWidth(std::max(needed, std::min(shrunk ? 0 : count.width(), room)));
        if (needed <= room || size <= smallestPointSize) {
            fixlabel->setFont(font);
            countlabel->setFont(font);
            fixlabel->setGeometry(title);
            countlabel->setGeometry(count);
            return;
        }
    }
}
