#pragma once

#include <QList>
#include <QRect>

#include <memory>

class QWindow;

// Whether the window system has carried out what the finder asked of its own
// windows, so that a grab does not see them as they were.
class WindowSync
{
public:
    // A window and the frame it should have, in device-independent pixels
    // of the desktop; an empty frame for a window that was hidden.
    struct Expected
    {
        QWindow *window = nullptr;
        QRect frame;
    };

    virtual ~WindowSync() = default;

    // True once the window system shows every window as expected, frame
    // included; a backend that is never told so says true at once.
    virtual bool caughtUp(const QList<Expected> &windows) = 0;
};

// The backend for the running platform.
std::unique_ptr<WindowSync> createWindowSync();

// Says true at once: where requests take effect before they return, or where
// nothing tells when they have.
class UntoldWindowSync : public WindowSync
{
public:
    bool caughtUp(const QList<Expected> &) override { return true; }
};
