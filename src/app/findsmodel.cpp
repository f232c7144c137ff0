#include "app/findsmodel.h"

#include "core/detection.h"

void FindsModel::setFinds(const QList<QPoint> &places)
{
    beginResetModel();
    finds = places;
    endResetModel();
}

int FindsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(finds.size());
}

QVariant FindsModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= finds.size())
        return {};
    // Desktop coordinates, as the results file names them.
    const QPoint near
        = finds[index.row()] + QPoint(detection::reportOffset, detection::reportOffset);
    return QStringLiteral("%1, %2").arg(near.x()).arg(near.y());
}
