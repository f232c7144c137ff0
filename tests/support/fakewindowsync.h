#pragma once

#include "capture/windowsync.h"

// A window system that carries out the finder's requests when the test says.
class FakeWindowSync : public WindowSync
{
public:
    bool caughtUp(const QList<Expected> &windows) override
    {
        asked = windows;
        return acknowledged;
    }

    bool acknowledged = false;
    QList<Expected> asked;
};
