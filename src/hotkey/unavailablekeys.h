#pragma once

#include "hotkey/globalkeys.h"

#include <QGuiApplication>

// For platforms without global keys: every grab fails and says why.
class UnavailableGlobalKeys : public GlobalKeys
{
public:
    bool grab(QKeyCombination, QString *error) override
    {
        if (error)
            *error = tr("Global keys are not available on this platform (%1)")
                         .arg(QGuiApplication::platformName());
        return false;
    }
    void releaseAll() override { }
    bool available() const override { return false; }
};
