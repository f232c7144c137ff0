#include "app/finds.h"

#include "app/findsview.h"

#include <QScreen>
#include <QWidget>
#include <QWindow>

Finds::Finds(QWidget &owner) : owner(owner)
{ }

void Finds::setFinds(const QImage &picture, const QList<QPoint> &places, QScreen *screen)
{
    marked = picture;
    finds = places;
    capturedScreen = screen;
    found = true;
    if (findsView)
        findsView->showFinds(marked, finds, capturedScreen);
}

void Finds::clear()
{
    marked = QImage();
    finds.clear();
    capturedScreen = nullptr;
    found = false;
    if (findsView)
        findsView->clear();
}

FindsView *Finds::makeView()
{
    if (findsView)
        return findsView;
    findsView = new FindsView(&owner);
    connect(findsView, &FindsView::ringsShownChanged, this, &Finds::ringsShownChanged);
    connect(findsView, &FindsView::pointedAt, this, &Finds::pointedAt);
    connect(findsView, &FindsView::findsLeftChanged, this, &Finds::leftChanged);
    findsView->showFinds(marked, finds, capturedScreen);
    // Off the finder's own window rather than wherever the window manager
    // would put it, which is often over the finder's buttons; inside the
    // screen at any scale. Its frame is not known before it shows: the
    // finder's own is near enough.
    const QWindow *handle = owner.windowHandle();
    const QMargins margins = handle ? handle->frameMargins() : QMargins();
    const QRect frame
        = FindsView::openingFrame(findsView->size(), findsView->minimumSizeHint(), margins,
                                  owner.frameGeometry(), owner.screen()->availableGeometry());
    findsView->resize(frame.size().shrunkBy(margins));
    findsView->move(frame.topLeft());
    return findsView;
}

void Finds::openView()
{
    makeView();
    findsView->show();
    findsView->raise();
    findsView->activateWindow();
}

bool Finds::ringsShown() const
{
    return findsView && findsView->ringsShown();
}

void Finds::showRings()
{
    if (found)
        makeView()->setRingsShown(true);
}

void Finds::removeRings()
{
    if (findsView)
        findsView->removeRings();
}

void Finds::toggleRings()
{
    if (ringsShown())
        removeRings();
    else
        showRings();
}

void Finds::setAside(bool aside)
{
    if (findsView)
        findsView->setAside(aside);
}

void Finds::setRingsNote(const QString &text, QPoint corner)
{
    if (findsView)
        findsView->setRingsNote(text, corner);
}

void Finds::showNote(const QString &text, QPoint corner)
{
    makeView()->showNote(text, corner);
}

void Finds::dismissRings()
{
    if (findsView)
        findsView->dismissRings();
}

void Finds::stayAway()
{
    if (findsView)
        findsView->stayAway();
}

int Finds::left() const
{
    return findsView ? findsView->findsLeft() : int(finds.size());
}
