// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QTreeView;

// Gives tree its branch lines and expand/collapse boxes drawn the same way
// under every style.
void SetBranchStyle(QTreeView* tree);
// Set while the branches of the tree's first root item are drawn: that item
// has nothing above it to join, so no line goes up from it.
void SetDrawingFirstRoot(QTreeView* tree, bool first);
