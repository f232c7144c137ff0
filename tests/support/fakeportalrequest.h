#pragma once

#include <QObject>

// The request object a fake portal makes for each call, which notes the
// caller's Close.
class FakePortalRequest : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")

public:
    using QObject::QObject;
    bool closed = false;

public slots:
    void Close() { closed = true; }
};
