#pragma once

class QLabel;
class QMainWindow;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QWidget;

// Builds the window's widgets; holds non-owning pointers to them, since the
// widgets belong to the window's object tree.
class MainWindowForm
{
public:
    QWidget *centralWidget = nullptr;
    QPushButton *takescreenButton = nullptr;
    QPushButton *findButton = nullptr;
    QLabel *screenlabel = nullptr;
    QPushButton *resizeButton = nullptr;
    QPushButton *savebgButton = nullptr;
    QPushButton *debugloadButton = nullptr;
    QLabel *fixlabel = nullptr;
    QLabel *countlabel = nullptr;
    QLabel *fixlabel_2 = nullptr;
    QPushButton *showbgButton = nullptr;
    QMenuBar *menuBar = nullptr;
    QStatusBar *statusBar = nullptr;

    void setupUi(QMainWindow *window);
    void retranslateUi(QMainWindow *window);

    // Sizes "Discovered:" and the count to their texts so that neither is cut:
    // they keep their left and top edges and grow into the room before the
    // next shown widget of the row; only where that is too narrow does their
    // font shrink.
    void fitCountLabels();
};
