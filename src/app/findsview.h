#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QWidget>

#include <memory>

class FindsPicture;
class FindsModel;
class QListView;
class QPushButton;
class QScrollArea;
class RingOverlay;

// The "Finds" window: the marked capture at full size next to the list of
// finds, and the rings on the desktop. It holds the capture the window
// already has (shared, never copied) and the same finds the results file was
// written from.
class FindsView : public QWidget
{
    Q_OBJECT

public:
    explicit FindsView(QWidget *parent = nullptr);
    ~FindsView() override;

    // Finds are the top-left positions the scan returned, in capture pixels.
    void showFinds(const QImage &marked, const QList<QPoint> &finds);
    // Lets go of the capture and the finds and removes the rings.
    void clear();

    void setRingsShown(bool shown);
    // True when there were rings, so the screen below them is being repainted.
    bool removeRings();
    bool ringsShown() const;
    // Device pixels per capture pixel; fit picks one that shows it all.
    void setZoom(qreal zoom);
    void zoomToFit();
    qreal zoom() const;
    // The capture pixel in the middle of the visible part of the picture.
    QPointF visibleCentre() const;

    // What the Copy button puts on the clipboard: the results lines.
    QString resultsText() const;
    const QImage &shownPicture() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void selectFind(int row);
    void pointAt(int row);
    void copyResults();
    void applyZoom(qreal newZoom, QPointF anchor);
    qreal fitZoom() const;

    QList<QPoint> finds;
    bool fitting = true;
    FindsPicture *picture = nullptr;
    QScrollArea *scrollArea = nullptr;
    FindsModel *model = nullptr;
    QListView *list = nullptr;
    QPushButton *ringsButton = nullptr;
    QPushButton *copyButton = nullptr;
    // Made when the rings are first asked for.
    std::unique_ptr<RingOverlay> overlay;
};
