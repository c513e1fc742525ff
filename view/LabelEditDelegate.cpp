// SPDX-License-Identifier: GPL-3.0-or-later
#include "view/LabelEditDelegate.h"

#include <QLineEdit>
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
    // Typing and pasting stop where the field does: what is shown is what is kept.
    if (auto* line = qobject_cast<QLineEdit*>(editor); line && m_MaxLength)
        if (const int most = m_MaxLength(index); most > 0)
            line->setMaxLength(most);
    m_pEditor = editor;
    return editor;
}

void CLabelEditDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const {
    // Closed now, deleted later: from here on it is no longer open.
    if (m_pEditor == editor)
        m_pEditor = nullptr;
    QStyledItemDelegate::destroyEditor(editor, index);
}
