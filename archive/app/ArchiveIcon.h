// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>
#include <QImage>

// The program's icon, painted: a stack of image pages under a magnifier.
QImage ArchiveIconImage(int size);
QIcon ArchiveIcon();
