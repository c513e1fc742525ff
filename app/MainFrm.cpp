// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/MainFrm.h"

#include "app/CommandTables.h"
#include "app/Resource.h"
#include "framework/CommandBuilder.h"
#include "framework/FloatingBar.h"

#include <QDebug>
#include <QStatusBar>
#include <QToolBar>

CMainFrame::CMainFrame() = default;

CMainFrame::~CMainFrame() = default;

int CMainFrame::OnCreate() {
    if (CFrameWnd::OnCreate() == -1)
        return -1;
    CCommandBuilder* commands = GetCommands();

    m_ToolBar = new QToolBar(this);
    m_ToolBar->setObjectName(QStringLiteral("ToolBar"));
    m_ToolBar->setWindowTitle(tr("Toolbar"));
    if (!commands || !commands->LoadToolBar(m_ToolBar, IDR_MAINFRAME)) {
        qWarning("Failed to create toolbar");
        delete m_ToolBar;
        m_ToolBar = nullptr;
        return -1;
    }
    SetControlBarId(m_ToolBar, AFX_IDW_TOOLBAR);

    m_StatusBar = new QStatusBar(this);
    m_StatusBar->setObjectName(QStringLiteral("StatusBar"));
    if (!commands->SetIndicators(m_StatusBar, kIndicators)) {
        qWarning("Failed to create status bar");
        delete m_StatusBar;
        m_StatusBar = nullptr;
        return -1;
    }
    SetControlBarId(m_StatusBar, AFX_IDW_STATUS_BAR);
    setStatusBar(m_StatusBar);

    // Tooltips and status-bar prompts come with the buttons' actions; the
    // bar floats and docks on every side, starting at the top.
    m_ToolBar->setMovable(true);
    m_ToolBar->setFloatable(true);
    m_ToolBar->setAllowedAreas(Qt::AllToolBarAreas);
    addToolBar(Qt::TopToolBarArea, m_ToolBar);
    // Dragged off, it floats as a window that can be reshaped.
    m_pFloatingBar = new CFloatingBar(this, m_ToolBar, AFX_IDW_TOOLBAR);
    return 0;
}
