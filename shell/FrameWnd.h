// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "framework/CmdTarget.h"
#include "base/Object.h"

#include <QMainWindow>
#include <span>

class CCommandBuilder;
class CDocument;
class CRecentFileList;
class CView;
class QSessionManager;
class QTimer;

// What the creator of a frame gives it: where commands go that the frame's
// route does not handle, the recent files its menu starts with, and the
// name its caption gives after the document's title.
struct CCreateContext {
    CCmdTarget* m_pNextTarget = nullptr;
    const CRecentFileList* m_pRecentFiles = nullptr;
    QString m_strTitle; // empty: the application title
};

// The main frame: a QMainWindow whose central widget is the one view and
// whose caption is "<document title> - <application title>".
class CFrameWnd : public QMainWindow, public CObject, public CCmdTarget {
    Q_OBJECT
public:
    explicit CFrameWnd(QWidget* parent = nullptr);
    ~CFrameWnd() override;

    // Creates the frame's contents for resource id (menu, bars, icon) by
    // running OnCreate; false when OnCreate returns -1. The menu, the
    // accelerators and the icon come from the program's resources.
    virtual bool LoadFrame(int resourceId, const CCreateContext& context = {});
    // Builds bars and menus; 0 on success, -1 makes the creation fail.
    virtual int OnCreate();

    void SetActiveView(CView* view);
    CView* GetActiveView() const { return m_pActiveView; }
    CDocument* GetActiveDocument() const;

    // Gives the view its initial update, follows the document's title and
    // shows the frame when makeVisible.
    virtual void InitialUpdateFrame(CDocument* document, bool makeVisible);
    // Recomputes the caption from the active document's title.
    virtual void OnUpdateFrameTitle();

    // Command routing: the active view's print commands, the document's Save
    // and Save As, the frame's bar toggles and panes, then the context's next
    // target (the application).
    Handler OnCmdMsg(int id) override;
    // A command chosen by the user (menu, accelerator, toolbar), routed once.
    // One that saves, prints, replaces or closes the document first ends the
    // view's open edit; a refused edit stops it.
    void OnCommand(int id);
    // Whether the document may go with the window: the view's open edit is
    // ended, then a modified document is offered for saving. Every way of
    // closing asks this (close box, Exit, the window manager, the session).
    bool CanCloseFrame();
    // The desktop session is ending: false when the user kept the document.
    bool OnQueryEndSession();
    // Enables every command that has a handler and checks the bar toggles
    // of visible bars. The frame runs it when the route changes (a view or
    // document comes, the next target is set); a bar shown or hidden updates
    // its toggle, new recent files their entries.
    void OnUpdateCmdUI();
    // The lock-key panes of the status bar from the keyboard's state.
    void OnUpdateKeyIndicators();

    // The actions, menus and panes built from the resources (null without).
    CCommandBuilder* GetCommands() const { return m_pCommands; }
    // The control bar with child-window id (AFX_IDW_TOOLBAR, ...), or null.
    QWidget* GetControlBar(int id) const;
    void SetControlBarId(QWidget* bar, int id);
    void ShowControlBar(QWidget* bar, bool show);

    // The File menu's recent-file entries, most recent first.
    void SetRecentFiles(const CRecentFileList& list);

    // Files dropped on the window are announced by fileDropped, once the
    // drop is over, for the application to open as the Open command would.
    void DragAcceptFiles(bool accept = true);

    // Shrinks the window, with room for the window manager's frame, to the
    // available area of its screen when it would not fit there.
    void FitToScreen();
    // F10: the menu bar takes the keyboard with its first menu open, as
    // desktops do; F10 again in a menu closes it.
    void OnMenuKey();

signals:
    void fileDropped(const QString& path);

protected:
    void closeEvent(QCloseEvent* event) override; // offers to save first
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Prompts show in the status bar's message pane itself, where "Ready"
    // stands, so that the text does not move when one replaces the other.
    bool event(QEvent* event) override;
    // Keys of disabled accelerators reach no widget; key presses refresh
    // the lock-key panes; a control bar shown or hidden updates its toggle.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The session manager's request to save before the session ends.
    void OnCommitDataRequest(QSessionManager& manager);
    // The enabled and checked states of the commands of ids.
    void UpdateCommandUI(std::span<const int> ids);

    CView* m_pActiveView = nullptr;
    CCmdTarget* m_pNextTarget = nullptr;
    QString m_strTitle;
    QMetaObject::Connection m_TitleConnection;
    CCommandBuilder* m_pCommands = nullptr;
    QTimer* m_pIndicatorTimer = nullptr;
};
