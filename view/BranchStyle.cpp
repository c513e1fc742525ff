// SPDX-License-Identifier: GPL-3.0-or-later
#include "view/BranchStyle.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTreeView>

#include <map>

namespace {

// Half the side of the expand/collapse box; the box is 2 * kHalfBox + 1
// pixels square so that the lines meet its middle.
constexpr int kHalfBox = 4;
// Set on the tree while the branches of its first root item are drawn.
const char kFirstRootProperty[] = "qorFirstRoot";

// A tree control joins parents and children with lines and puts a box with
// + or - where an item has children. Not every style draws lines (some draw
// arrows only): this one draws the branches alike under every style and
// leaves everything else to the style it wraps.
class BranchStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element != PE_IndicatorBranch || !option || !painter) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        DrawBranch(*option, *painter, widget && widget->property(kFirstRootProperty).toBool());
    }

private:
    static void DrawBranch(const QStyleOption& option, QPainter& painter, bool firstRoot) {
        const QRect r = option.rect;
        if (r.isEmpty())
            return;
        const int cx = r.left() + r.width() / 2;
        const int cy = r.top() + r.height() / 2;
        const bool rtl = option.direction == Qt::RightToLeft;
        const QBrush line = option.palette.brush(QPalette::Dark);

        painter.save();
        if (option.state & State_Item) {
            // Up to the parent (or the sibling above), across to the item.
            if (!firstRoot)
                painter.fillRect(QRect(QPoint(cx, r.top()), QPoint(cx, cy)), line);
            painter.fillRect(rtl ? QRect(QPoint(r.left(), cy), QPoint(cx, cy))
                                 : QRect(QPoint(cx, cy), QPoint(r.right(), cy)),
                             line);
        }
        if (option.state & State_Sibling) {
            // On to the next sibling below.
            const int top = (option.state & State_Item) ? cy : r.top();
            painter.fillRect(QRect(QPoint(cx, top), QPoint(cx, r.bottom())), line);
        }
        if (option.state & State_Children) {
            const QRect box(cx - kHalfBox, cy - kHalfBox, 2 * kHalfBox + 1, 2 * kHalfBox + 1);
            painter.fillRect(box, option.palette.brush(QPalette::Base));
            painter.setPen(QPen(line, 0));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(box.adjusted(0, 0, -1, -1));
            const QBrush sign = option.palette.brush(QPalette::Text);
            painter.fillRect(QRect(cx - kHalfBox + 2, cy, 2 * kHalfBox - 3, 1), sign);
            if (!(option.state & State_Open))
                painter.fillRect(QRect(cx, cy - kHalfBox + 2, 1, 2 * kHalfBox - 3), sign);
        }
        painter.restore();
    }
};

// One for each style the application runs under, for the whole run: a
// widget never owns its style, and trees may come and go.
QStyle* BranchStyleFor(const QString& name) {
    static std::map<QString, QStyle*> styles;
    QStyle*& style = styles[name];
    if (!style) {
        QStyle* base = QStyleFactory::create(name);
        style = base ? new BranchStyle(base) : new BranchStyle;
    }
    return style;
}

} // namespace

void SetBranchStyle(QTreeView* tree) {
    QStyle* current = QApplication::style();
    if (!current)
        return;
    // A new style lays the items out again, and a visible header is measured
    // for that in a bold font of its own: a font file loaded at every start
    // for a header that views mostly hide. Measured when it is shown instead.
    QHeaderView* head = tree->header();
    const bool hidden = head->isHidden();
    head->hide();
    // A proxy over the application's style (the bars' one) goes by the name
    // of the style it wraps.
    QString name = current->name();
    if (const auto* proxy = qobject_cast<const QProxyStyle*>(current);
        name.isEmpty() && proxy && proxy->baseStyle())
        name = proxy->baseStyle()->name();
    tree->setStyle(BranchStyleFor(name));
    head->setHidden(hidden);
}

void SetDrawingFirstRoot(QTreeView* tree, bool first) {
    tree->setProperty(kFirstRootProperty, first ? QVariant(true) : QVariant());
}
