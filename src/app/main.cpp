#include "app/mainwindow.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QIcon icon;
    for (int size : {OSTREL_ICON_SIZES})
        icon.addFile(QStringLiteral(":/icons/ostrel-finder-%1.png").arg(size), QSize(size, size));
    application.setWindowIcon(icon);
    MainWindow window(argc, argv);
    window.show();
    return application.exec();
}
