// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "framework/CmdTarget.h"

#include <QIcon>
#include <QKeyCombination>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <span>

class CRecentFileList;
class QAction;
class QKeyEvent;
class QLabel;
class QMainWindow;
class QMenu;
class QMenuBar;
class QStatusBar;
class QToolBar;

// The framework's standard command, string and control-bar ids, with the
// numbers they have always had.
enum : int {
    ID_SEPARATOR = 0,

    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_CLOSE = 57602,
    ID_FILE_SAVE = 57603,
    ID_FILE_SAVE_AS = 57604,
    ID_FILE_PAGE_SETUP = 57605,
    ID_FILE_PRINT_SETUP = 57606,
    ID_FILE_PRINT = 57607,
    ID_FILE_PRINT_DIRECT = 57608,
    ID_FILE_PRINT_PREVIEW = 57609,
    ID_FILE_MRU_FILE1 = 57616,
    ID_FILE_MRU_FILE2 = 57617,
    ID_FILE_MRU_FILE3 = 57618,
    ID_FILE_MRU_FILE4 = 57619,
    ID_FILE_MRU_FILE16 = 57631,

    ID_EDIT_CLEAR = 57632,
    ID_EDIT_CLEAR_ALL = 57633,
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_FIND = 57636,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_REPEAT = 57640,
    ID_EDIT_REPLACE = 57641,
    ID_EDIT_SELECT_ALL = 57642,
    ID_EDIT_UNDO = 57643,
    ID_EDIT_REDO = 57644,
    ID_WINDOW_SPLIT = 57653,

    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,

    AFX_IDS_APP_TITLE = 57344,
    AFX_IDS_IDLEMESSAGE = 57345,

    ID_INDICATOR_EXT = 59136,
    ID_INDICATOR_CAPS = 59137,
    ID_INDICATOR_NUM = 59138,
    ID_INDICATOR_SCRL = 59139,
    ID_INDICATOR_OVR = 59140,
    ID_INDICATOR_REC = 59141,

    AFX_IDW_TOOLBAR = 59392,
    AFX_IDW_STATUS_BAR = 59393,
    ID_VIEW_TOOLBAR = AFX_IDW_TOOLBAR,
    ID_VIEW_STATUS_BAR = AFX_IDW_STATUS_BAR,

    AFX_IDS_SCSIZE = 61184,
    AFX_IDS_SCMOVE = 61185,
    AFX_IDS_SCMINIMIZE = 61186,
    AFX_IDS_SCMAXIMIZE = 61187,
    AFX_IDS_SCNEXTWINDOW = 61188,
    AFX_IDS_SCPREVWINDOW = 61189,
    AFX_IDS_SCCLOSE = 61190,
    AFX_IDS_SCRESTORE = 61202,
    AFX_IDS_SCTASKLIST = 61203,
    AFX_IDS_PREVIEW_CLOSE = 61445,
};

// How many recent-file entries the ids allow.
inline constexpr int kRecentFileIds = ID_FILE_MRU_FILE16 - ID_FILE_MRU_FILE1 + 1;

// The program's resources, as constant tables in code.
struct CStringEntry {
    int id;
    const char* text; // "long prompt\nshort text", or a plain string
};

enum : unsigned { MF_GRAYED = 0x1 };

struct CMenuItem {
    const char* text; // nullptr: a separator
    int id;
    unsigned flags = 0;
};

struct CPopupMenu {
    const char* title;
    std::span<const CMenuItem> items;
};

struct CAccelEntry {
    QKeyCombination key;
    int id;
};

struct CImageEntry {
    int id;
    const char* const* xpm;
};

struct CResources {
    std::span<const CStringEntry> strings;
    // Menu, accelerators and toolbar of the main frame.
    int frameId;
    std::span<const CPopupMenu> menu;
    std::span<const CAccelEntry> accelerators;
    std::span<const int> toolbar; // ID_SEPARATOR between groups
    std::span<const CImageEntry> bitmaps;
    std::span<const CImageEntry> icons; // one entry per size
    QSize toolbarButton;                // one image of the toolbar bitmap
    int documentIconId;                 // the document type's icon
    const char* fileMagic;              // what every document file starts with

    QString LoadString(int id) const; // empty when there is none
    QPixmap LoadBitmap(int id) const;
    QIcon LoadIcon(int id) const;             // every size of id
    QPixmap LoadIcon(int id, int size) const; // the size x size image of id
};

// The resources of the running program: the application object names its
// own, so that the frame, the views and the message boxes find them without
// reaching up to it. Null when there are none.
const CResources* AfxGetResources();
void AfxSetResources(const CResources* resources);

// Turns the resource tables into one QAction per command (menu text with
// mnemonic and accelerator text, every key of the accelerator table, the
// short text as tooltip, the long prompt as status tip), the menu bar, the
// toolbar buttons and the status-bar panes of a main window. Actions live on
// the window, so accelerators work whether a menu shows the command or not.
class CCommandBuilder : public QObject {
    Q_OBJECT
public:
    CCommandBuilder(const CResources& resources, QMainWindow* window);
    ~CCommandBuilder() override;

    const CResources& Resources() const { return m_Resources; }

    // The action of id, created on first use.
    QAction* Action(int id);
    QList<int> CommandIds() const;

    // Prompt string parts: the long prompt before the newline, the short text after it.
    QString Prompt(int id) const;
    QString ShortText(int id) const;

    // Builds the menu bar from the menu table and sets it on the window.
    QMenuBar* CreateMenuBar();
    // Fills bar with the toolbar table's buttons, images from bitmap
    // resourceId; false when the bitmap is missing or too small.
    bool LoadToolBar(QToolBar* bar, int resourceId);
    // Pane 0 shows the idle message; the others the indicator texts while on.
    bool SetIndicators(QStatusBar* bar, std::span<const int> indicators);
    // Shows indicator id's text (on) or nothing.
    void SetIndicator(int id, bool on);
    QLabel* IndicatorPane(int id) const;
    QLabel* IdlePane() const { return m_pIdlePane; }

    // The recent-file list in place of the placeholder, most recent first.
    void SetRecentFiles(const CRecentFileList& list);

    // Enables the actions of ids as enabled(id) says and checks the
    // checkable ones as checked(id) says; ids without an action are passed.
    void UpdateCommandUI(std::span<const int> ids, const std::function<bool(int)>& enabled,
                         const std::function<bool(int)>& checked);

    // True when event is the key of an accelerator whose command is disabled:
    // such a key carries out nothing and is not given to the focus widget.
    bool IsDisabledAccelerator(const QKeyEvent* event) const;

signals:
    void command(int id);

private:
    QString MenuText(int id) const;
    void InsertRecentFileActions(QMenu* menu, QAction* placeholder);

    const CResources& m_Resources;
    QMainWindow* m_pWindow;
    std::map<int, QAction*> m_Actions;
    std::map<int, QLabel*> m_Indicators;
    QLabel* m_pIdlePane = nullptr;
    QMenu* m_pRecentFileMenu = nullptr;
};
