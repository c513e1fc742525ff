// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>
#include <QPixmap>

struct CFileFilter;

// The document type: window title, document name, New name, filter name,
// filter extension, type id and type name, one a line.
extern const char kDocString[];
// The documents' files, as the dialogs offer them: "QOR Files (*.kx)", suffix KX.
const CFileFilter& DocumentFilter();

// The program's images, decoded once for the run: the window, the message
// boxes and the desktop registration all ask for the same icons.
QIcon AppIcon();           // every size
QPixmap AppIcon(int size); // 16 or 32; null for another size
QPixmap DocIcon(int size); // the document type's, 16 or 32
QPixmap ToolBarStrip();    // one 16 x 15 image per toolbar button
