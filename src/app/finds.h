#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

class FindsView;
class QScreen;
class QWidget;

// The last Find's finds on the current capture: the "Finds" window made for
// them, with Copy, and the rings on the desktop. It holds the marked capture
// the window has (shared, never copied) and the finds the results file was
// written from.
class Finds : public QObject
{
    Q_OBJECT

public:
    // The view belongs to `owner`, the finder's window, and opens clear of it.
    explicit Finds(QWidget &owner);

    // A Find's finds on `marked`, a capture of `screen`.
    void setFinds(const QImage &marked, const QList<QPoint> &places, QScreen *screen);
    // No finds for the capture: a new one, or a Find under way, which paints
    // on the capture and so must find it shared with nothing.
    void clear();
    // Whether a Find has run on the current capture.
    bool ready() const { return found; }
    const QList<QPoint> &places() const { return finds; }
    // The screen the finds and the rings are on.
    QScreen *screen() const { return capturedScreen; }

    // The "Finds" window, once the player has opened it or rings were shown.
    FindsView *view() const { return findsView; }
    void openView();

    bool ringsShown() const;
    // Rings around every find; nothing without a Find.
    void showRings();
    void removeRings();
    // Ctrl+D: the rings off when they are up, else on.
    void toggleRings();
    // The view off the desktop while it is grabbed, rings and all, and back after.
    void setAside(bool aside);
    // A line shown with the rings, its bottom-left corner at `corner` on the desktop.
    void setRingsNote(const QString &text, QPoint corner);

signals:
    void ringsShownChanged(bool shown);
    // The pointer was moved to a find, at this desktop position.
    void pointedAt(QPoint position);

private:
    FindsView *makeView();

    QWidget &owner;
    QImage marked;
    QList<QPoint> finds;
    QPointer<QScreen> capturedScreen;
    bool found = false;
    FindsView *findsView = nullptr;
};
