// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "framework/CommandBuilder.h"

#include <span>

// The program's resources: string table, menu, accelerators, toolbar,
// status-bar indicators, bitmaps and icons.
extern const CResources kQORResources;

// Document string IDR_MAINFRAME: window title, document name, New name,
// filter name, filter extension, type id, type name.
extern const char kDocString[];

// The status bar's panes: the message pane, then Caps, Num and Scroll Lock.
extern const std::span<const int> kIndicators;

// The About box's texts.
extern const char kAboutVersion[];
extern const char kAboutLine[];
extern const char kAboutContact[];
