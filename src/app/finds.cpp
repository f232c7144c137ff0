/*
 * Keeps the result of the last Find and passes it to a view that is built only when first needed.
 * The stored picture, places and screen are what a view made later starts from, while a view
 * already there is updated at once. Calls that only take rings away or adjust them do nothing as
 * long as there is no view.
 */
#include "app/finds.h"

#include "app/findsview.h"

#include <QScreen>
#include <QWidget>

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
    // A child of the owner, which deletes it, so the plain pointer needs no delete here.
    findsView = new FindsView(&owner);
    connect(findsView, &FindsView::ringsShownChanged, this, &Finds::ringsShownChanged);
    connect(findsView, &FindsView::pointedAt, this, &Finds::pointedAt);
    // A view made after setFinds has missed that call, so it gets the stored finds now.
    findsView->showFinds(marked, finds, capturedScreen);
    // Off the finder's own window rather than wherever the window manager
    // would put it, which is often over the finder's buttons.
    const QRect available = owner.screen()->availableGeometry();
    const QRect frame(available.topLeft(), findsView->size());
    findsView->move(FindsView::clearOf(frame, owner.frameGeometry(), available).topLeft());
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
    // makeView does not show the window, so rings can go up without the player ever having opened
    // it.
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
