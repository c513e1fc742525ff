// SPDX-License-Identifier: GPL-3.0-or-later
#include "view/LabelEditDelegate.h"

#include <QMetaProperty>
#include <QVariant>
#include <QWidget>

CLabelEditDelegate::CLabelEditDelegate(EndEditHandler onEndEdit, QObject* parent)
    : QStyledItemDelegate(parent), m_OnEndEdit(std::move(onEndEdit)) {}

CLabelEditDelegate::~CLabelEditDelegate() = default;

void CLabelEditDelegate::setModelData(QWidget* editor, QAbstractItemModel*,
                                      const QModelIndex& index) const {
    if (!editor || !index.isValid() || !m_OnEndEdit)
        return;
    // The editor's user property is its value (a line edit's text).
    const QMetaProperty property = editor->metaObject()->userProperty();
    const QString text = property.isValid() ? property.read(editor).toString() : QString();
    m_OnEndEdit(index, text);
}

QWidget* CLabelEditDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    m_pEditor = editor;
    return editor;
}

void CLabelEditDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const {
    // Closed now, deleted later: from here on it is no longer open.
    if (m_pEditor == editor)
        m_pEditor = nullptr;
    QStyledItemDelegate::destroyEditor(editor, index);
}
