/*
 * Passes the parent to QTreeWidget; a non-null parent owns the tree.
 */
#include "framework/TreeView.h"

CTreeView::CTreeView(QWidget* parent) : QTreeWidget(parent) {}

CTreeView::~CTreeView() = default;
