/*
 * Asks for the session on each call, then pins or merely sets the window's size.
 */
#include "app/floating.h"

#include "capture/session.h"

#include <QWidget>

void resizeFloating(QWidget &window, QSize size)
{
    const Session session = currentSession();
    if (session == Session::Wayland || session == Session::XWayland)
        window.setFixedSize(size);
    else
        window.resize(size);
}
