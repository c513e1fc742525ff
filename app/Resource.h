// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The program's resource ids. The framework's standard command, string and
// control-bar ids (ID_FILE_OPEN 57601, AFX_IDW_TOOLBAR 59392, ...) come with
// the command builder.
#include "framework/CommandBuilder.h"

enum : int {
    IDD_ABOUTBOX = 100,
    // Document string, menu, accelerators, toolbar and its bitmap, and the
    // application icon of the main frame.
    IDR_MAINFRAME = 128,
    // The document type's icon.
    IDR_QORTYPE = 129,
    // The tree view's two item images.
    IDB_TREEIMAGES = 132,
};
