// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "archive/engine/Catalog.h"

#include <QAbstractTableModel>
#include <QString>
#include <string_view>
#include <vector>

// Text as the window shows it: UTF-8 (U+FFFD for bytes that are not) or
// Latin-1, control characters as \xNN.
QString ShownPath(std::string_view bytes);
QString ShownName(std::string_view latin1);
// "1,204 names in 312 images"
QString CountText(std::size_t names, std::size_t images);

// The search results: rows of a catalog, File (relative to its folder),
// Item, Kind and Name. Sorting asks the window for a new search, which
// sorts off the GUI thread.
class CResultModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { File, Item, Kind, Name, ColumnCount };
    // The full path's bytes (QByteArray) and the item (QString "U1.G1.S1").
    static constexpr int PathRole = Qt::UserRole + 1;
    static constexpr int ItemRole = Qt::UserRole + 2;

    explicit CResultModel(const CCatalog& catalog, QObject* parent = nullptr);

    void SetRows(std::vector<CatalogSearch::Row> rows);
    const std::vector<CatalogSearch::Row>& Rows() const { return m_Rows; }
    // The row as tab-separated text, as shown.
    QString RowText(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order) override;

signals:
    void SortRequested(int column, Qt::SortOrder order);

private:
    const CCatalog& m_Catalog;
    std::vector<CatalogSearch::Row> m_Rows;
};
