#pragma once

#include "capture/screensource.h"

// For a session nothing here can capture: every grab fails and says what is
// missing.
class UnavailableSource : public ScreenSource
{
public:
    explicit UnavailableSource(QString reason) : reason(std::move(reason)) { }
    QPixmap grab(QScreen *) override { return {}; }
    QString problem() const override { return reason; }

private:
    QString reason;
};
