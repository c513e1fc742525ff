// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/app/ResultModel.h"

#include "document/core/ImageFile.h"
#include "model/ItemName.h"

namespace {

// Gives a Qt view the cells, tooltips and header of a table of catalog rows, and the text for
// copying one. SetRows hands over rows that hold only indices, and data looks them up in the
// catalog at each call, so the catalog must outlive the model. Paths and names pass through
// EscapeControls on their way out, so a byte 0x0A in a name shows as \x0A and cannot break a line;
// a backslash stays as it is, so the text cannot be turned back into bytes. The model never
// reorders its rows: sort only emits a signal.
QString EscapeControls(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            out += QLatin1String("\\x") +
                   QString::number(unsigned(u), 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace

QString ShownPath(std::string_view bytes) {
    return EscapeControls(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())));
}

QString ShownName(std::string_view latin1) {
    return EscapeControls(QString::fromLatin1(latin1.data(), qsizetype(latin1.size())));
}

// The four values go into one arg call, which fills all places in a single pass. Only exactly 1
// takes the singular, so 0 gives "names".
QString CountText(std::size_t names, std::size_t images) {
    return QStringLiteral("%1 %2 in %3 %4")
        .arg(QString::fromStdString(FormatByteCount(names)),
             names == 1 ? QStringLiteral("name") : QStringLiteral("names"),
             QString::fromStdString(FormatByteCount(images)),
             images == 1 ? QStringLiteral("image") : QStringLiteral("images"));
}

CResultModel::CResultModel(const CCatalog& catalog, QObject* parent)
    : QAbstractTableModel(parent), m_Catalog(catalog) {}

void CResultModel::SetRows(std::vector<CatalogSearch::Row> rows) {
    beginResetModel();
    m_Rows.swap(rows);
    endResetModel();
    // The old rows are freed here, after the view has let go of them.
}

int CResultModel::rowCount(const QModelIndex& parent) const {
    // The table is flat, so a valid parent has no children. Qt counts rows in int, hence the cap
    // at INT_MAX.
    return parent.isValid() ? 0 : int(std::min<std::size_t>(m_Rows.size(), INT_MAX));
}

int CResultModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CResultModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || std::size_t(index.row()) >= m_Rows.size())
        return {};
    const CatalogSearch::Row& row = m_Rows[std::size_t(index.row())];
    const CCatalog::Image& image = m_Catalog.At(row.image);
    const CItemAddress& item = CItemAddress::All()[row.item];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        switch (index.column()) {
        case File:
            return ShownPath(image.Relative());
        case Item:
            return QString::fromStdString(item.ToString());
        case Kind:
            return QString::fromLatin1(CItemAddress::KindName(item.GetKind()));
        case Name:
            return ShownName(image.NameAt(row.at));
        }
        break;
    case Qt::ToolTipRole:
        if (index.column() == File)
            return ShownPath(image.path);
        break;
    case PathRole:
        // The raw bytes, since the shown path has lost what was not UTF-8 and may no longer name
        // the file.
        return QByteArray(image.path.data(), qsizetype(image.path.size()));
    case ItemRole:
        return QString::fromStdString(item.ToString());
    }
    return {};
}

// Takes each cell from data, so the text matches the view, escapes included. A row out of range
// gives invalid indexes and so empty cells: three tabs and nothing else.
QString CResultModel::RowText(int row) const {
    QStringList cells;
    for (int c = 0; c < ColumnCount; ++c)
        cells << data(index(row, c)).toString();
    return cells.join(QLatin1Char('\t'));
}

QVariant CResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case File:
        return tr("File");
    case Item:
        return tr("Item");
    case Kind:
        return tr("Kind");
    case Name:
        return tr("Name");
    }
    return {};
}

void CResultModel::sort(int column, Qt::SortOrder order) {
    emit SortRequested(column, order);
}
