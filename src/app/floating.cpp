#include "app/floating.h"

#include "capture/session.h"

#include <QWidget>

void resizeFloating(QWidget &window, QSize size)
{
    if (currentSession() == Session::Wayland)
        window.setFixedSize(size);
    else
        window.resize(size);
}
