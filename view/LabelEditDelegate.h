// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointer>
#include <QStyledItemDelegate>
#include <functional>

// The in-place label editor of a tree. It edits with the standard line edit
// but never writes the model itself: the confirmed text goes, with the index
// that was being edited, to the handler, which decides what to store. A
// cancelled edit (Escape) reaches nobody.
class CLabelEditDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using EndEditHandler = std::function<void(const QModelIndex& index, const QString& text)>;
    // The most characters the label of index can take; 0 or less: no limit.
    using MaxLengthFor = std::function<int(const QModelIndex& index)>;

    explicit CLabelEditDelegate(EndEditHandler onEndEdit, QObject* parent = nullptr);
    void SetMaxLength(MaxLengthFor maxLength) { m_MaxLength = std::move(maxLength); }
    ~CLabelEditDelegate() override;

    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;

    // The editor open now, or null: commands end it before they act.
    QWidget* OpenEditor() const { return m_pEditor; }
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

private:
    EndEditHandler m_OnEndEdit;
    MaxLengthFor m_MaxLength;
    // A tree edits one label at a time.
    mutable QPointer<QWidget> m_pEditor;
};
