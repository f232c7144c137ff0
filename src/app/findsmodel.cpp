/*
 * Serves the finds to a list view as text made on request, and keeps a collected flag for each row
 * with a running count of the flags set.
 */
#include "app/findsmodel.h"

#include "core/detection.h"

#include <QPalette>

void FindsModel::setFinds(const QList<QPoint> &places)
{
    beginResetModel();
    finds = places;
    collected = QList<bool>(finds.size(), false);
    collectedRows = 0;
    endResetModel();
}

void FindsModel::setCollected(int row, bool isNow)
{
    // An unchanged flag returns early too, or the count would move twice for one find.
    if (row < 0 || row >= finds.size() || collected[row] == isNow)
        return;
    collected[row] = isNow;
    collectedRows += isNow ? 1 : -1;
    const QModelIndex changed = index(row);
    // The flag changes nothing but the text colour, so no other role is announced.
    emit dataChanged(changed, changed, {Qt::ForegroundRole});
}

bool FindsModel::isCollected(int row) const
{
    return row >= 0 && row < collected.size() && collected[row];
}

int FindsModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(finds.size());
}

QVariant FindsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= finds.size())
        return {};
    if (role == Qt::ForegroundRole)
        return collected[index.row()]
            ? QVariant(QPalette().color(QPalette::Disabled, QPalette::Text))
            : QVariant();
    if (role != Qt::DisplayRole)
        return {};
    // Desktop coordinates, as the results file names them.
    const QPoint near
        = finds[index.row()] + QPoint(detection::reportOffset, detection::reportOffset);
    return QStringLiteral("%1, %2").arg(near.x()).arg(near.y());
}
