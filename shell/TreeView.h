// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "framework/View.h"

#include <QTreeWidget>

// A view whose window is itself the tree control. It draws its branch lines
// and expand/collapse boxes the same way under every style.
class CTreeView : public QTreeWidget, public CView {
    Q_OBJECT
public:
    explicit CTreeView(QWidget* parent = nullptr);
    ~CTreeView() override;

    QTreeWidget& GetTreeCtrl() { return *this; }
    QWidget* GetWidget() override { return this; }

protected:
    // The first root item has nothing above it to join: no line up from it.
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
};
