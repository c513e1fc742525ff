// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "document/QORDoc.h"
#include <QMainWindow>
#include <QString>

class CFloatingBar;
class CQORView;
class CRecentFileList;
class QAction;
class QLabel;
class QSessionManager;
class QTimer;
class QToolBar;

// The commands, by the ids they have always had.
enum : int {
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_SAVE = 57603,
    ID_FILE_SAVE_AS = 57604,
    ID_FILE_PRINT_SETUP = 57606,
    ID_FILE_PRINT = 57607,
    ID_FILE_PRINT_PREVIEW = 57609,
    ID_FILE_MRU_FILE1 = 57616, // the recent files
    ID_FILE_MRU_FILE2 = 57617,
    ID_FILE_MRU_FILE3 = 57618,
    ID_FILE_MRU_FILE4 = 57619,
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_UNDO = 57643,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
    ID_INDICATOR_CAPS = 59137,
    ID_INDICATOR_NUM = 59138,
    ID_INDICATOR_SCRL = 59139,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
};

// The main window: menu bar, a dockable toolbar, the status bar with the
// message pane and the lock-key indicators, and the tree view of the one
// document, which it owns. Caption: "<document title> - QOR".
class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    // recentFiles: the application's list, shown in the File menu.
    explicit CMainFrame(CRecentFileList& recentFiles);
    ~CMainFrame() override;

    CQORDoc* GetDocument() { return &m_Doc; }
    CQORView* GetActiveView() const { return m_pView; }
    // The action of command id, or null.
    QAction* Action(int id) const;
    // What the command id shows and hides: the toolbar (or the window it
    // floats in) or the status bar; else null.
    QWidget* GetControlBar(int id) const;
    QLabel* IdlePane() const { return m_pIdlePane; }
    QLabel* IndicatorPane(int id) const;

    // Empty path: New. After maybeSave(), reads path; a failure is told
    // once. False when refused, cancelled or failed.
    bool OpenDocumentFile(const QString& path, bool makeVisible = true);
    // The File menu shows the recent-file list as it now is.
    void UpdateRecentFileMenu();
    // Whether the document may go: the view's open edit is ended, then a
    // modified document is offered for saving. Every way of closing asks this.
    bool maybeSave();
    bool OnQueryEndSession() { return maybeSave(); }
    // The enabled and checked states of the bars' commands.
    void OnUpdateCmdUI();

    void OnFileNew();
    void OnFileOpen();
    bool OnFileSave();
    bool OnFileSaveAs();
    // Saves to path, or to a name asked for when path is empty; a failure
    // is told once. True when saved.
    bool DoSave(const QString& path);
    void OnOpenRecentFile(int index);
    void ToggleBar(int id);

    QToolBar* m_ToolBar = nullptr;
    // The toolbar while it floats (owned by the frame).
    CFloatingBar* m_pFloatingBar = nullptr;

signals:
    void aboutRequested();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateCommands();
    void CreateBars();
    void OnUpdateKeyIndicators();
    void OnCommitDataRequest(QSessionManager& manager);
    void FitToScreen();

    CRecentFileList& m_RecentFiles;
    CQORDoc m_Doc;
    CQORView* m_pView = nullptr;
    QLabel* m_pIdlePane = nullptr;
    QTimer* m_pIndicatorTimer = nullptr;
};
