// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "framework/FrameWnd.h"

class CFloatingBar;
class QStatusBar;
class QToolBar;

// The main window: menu bar, a dockable toolbar at the top, the status bar
// with the message pane and the lock-key indicators, and the tree view.

class CMainFrame : public CFrameWnd {
    Q_OBJECT
public:
    CMainFrame();
    ~CMainFrame() override;

    // Builds the toolbar, then the status bar; -1 when either fails.
    int OnCreate() override;

    // Children of the frame, created by OnCreate.
    QStatusBar* m_StatusBar = nullptr;
    QToolBar* m_ToolBar = nullptr;
    // The toolbar while it floats (owned by the frame).
    CFloatingBar* m_pFloatingBar = nullptr;
};
