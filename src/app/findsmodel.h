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

    void setFinds(const QList<QPoint> &places);

    int rowCount(const QModelIndex &parent) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<QPoint> finds;
};
