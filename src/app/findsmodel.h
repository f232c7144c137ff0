#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QPoint>

// The finds as the list shows them, made only for the rows in sight, so that
// thousands of finds cost nothing up front.
class FindsModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    // New finds, none of them collected.
    void setFinds(const QList<QPoint> &places);
    // A find the player has picked up: dimmed in the list.
    void setCollected(int row, bool collected);
    bool isCollected(int row) const;
    int collectedCount() const { return collectedRows; }

    int rowCount(const QModelIndex &parent) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<QPoint> finds;
    QList<bool> collected;
    int collectedRows = 0;
};
