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
