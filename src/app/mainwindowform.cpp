#include "app/mainwindowform.h"

#include <QCoreApplication>
#include <QFont>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMetaObject>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>

namespace {

QPushButton *makeButton(QWidget *parent, const char *name, int x, int y, int w, int h)
{
    auto *button = new QPushButton(parent);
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

QString tr(const char *text)
{
    return QCoreApplication::translate("MainWindow", text, nullptr);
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
    labelFont.setPointSize(12);

    takescreenButton = makeButton(centralWidget, "takescreenButton", 10, 5, 75, 23);
    findButton = makeButton(centralWidget, "findButton", 100, 5, 75, 23);
    screenlabel = makeLabel(centralWidget, "screenlabel", 10, 40, 640, 480);
    resizeButton = makeButton(centralWidget, "resizeButton", 190, 5, 31, 23);
    savebgButton = makeButton(centralWidget, "savebgButton", 570, 5, 75, 23);
    debugloadButton = makeButton(centralWidget, "debugloadButton", 375, 5, 75, 23);
    fixlabel = makeLabel(centralWidget, "fixlabel", 240, 10, 91, 16, &labelFont);
    countlabel = makeLabel(centralWidget, "countlabel", 330, 10, 31, 16, &labelFont);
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

    retranslateUi(window);
    QMetaObject::connectSlotsByName(window);
}

void MainWindowForm::retranslateUi(QMainWindow *window)
{
    window->setWindowTitle(tr("Brivane Finder"));
    takescreenButton->setText(tr("Take Screen"));
    findButton->setText(tr("Find Objects"));
    screenlabel->setText(tr("Label"));
    resizeButton->setText(tr("<<"));
    savebgButton->setText(tr("Save as BG"));
    debugloadButton->setText(tr("Load Screen"));
    fixlabel->setText(tr("Discovered:"));
    countlabel->setText(tr("0"));
    fixlabel_2->setText(tr(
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
            "font-size:10pt;\">far as possible!</span></p></body></html>"));
    showbgButton->setText(tr("Show BG"));
}
