// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandTables.h"

#include "QorVersion.h"
#include "app/Resource.h"

#include "app/resources/qor16.xpm"
#include "app/resources/qor32.xpm"
#include "app/resources/qordoc16.xpm"
#include "app/resources/qordoc32.xpm"
#include "app/resources/toolbar.xpm"

// Constant tables that describe the program's user interface: prompts and tooltips, menus, keys,
// toolbar buttons, images and the About box's texts. The tables refer to each other by ID:
// ID_EDIT_CUT, for example, is a row in the strings, the Edit menu, the accelerators and the
// toolbar, so changing a command can mean changing several tables. The ones in the unnamed
// namespace can't be named from other files; they are reached through kQORResources, which gathers
// most of them, and kIndicators. Nothing here carries out a command.
const char kDocString[] = "QOR\n\nQOR\nQOR Files (*.kx)\n.KX\nQOR.Document\nQOR Document";

namespace {

// Every command's long prompt for the status bar, then after a newline the
// short text for its tooltip.
const CStringEntry kStrings[] = {
    {IDR_MAINFRAME, kDocString},
    {AFX_IDS_APP_TITLE, "QOR"},
    {AFX_IDS_IDLEMESSAGE, "Ready"},

    {ID_FILE_NEW, "Create a new document\nNew"},
    {ID_FILE_OPEN, "Open an existing document\nOpen"},
    {ID_FILE_CLOSE, "Close the active document\nClose"},
    {ID_FILE_SAVE, "Save the active document\nSave"},
    {ID_FILE_SAVE_AS, "Save the active document with a new name\nSave As"},
    {ID_FILE_PAGE_SETUP, "Change the printing options\nPage Setup"},
    {ID_FILE_PRINT_SETUP, "Change the printer and printing options\nPrint Setup"},
    {ID_FILE_PRINT, "Print the active document\nPrint"},
    {ID_FILE_PRINT_PREVIEW, "Display full pages\nPrint Preview"},
    {57616, "Open this document"},
    {57617, "Open this document"},
    {57618, "Open this document"},
    {57619, "Open this document"},
    {57620, "Open this document"},
    {57621, "Open this document"},
    {57622, "Open this document"},
    {57623, "Open this document"},
    {57624, "Open this document"},
    {57625, "Open this document"},
    {57626, "Open this document"},
    {57627, "Open this document"},
    {57628, "Open this document"},
    {57629, "Open this document"},
    {57630, "Open this document"},
    {57631, "Open this document"},

    {ID_EDIT_CLEAR, "Erase the selection\nErase"},
    {ID_EDIT_CLEAR_ALL, "Erase everything\nErase All"},
    {ID_EDIT_COPY, "Copy the selection and put it on the Clipboard\nCopy"},
    {ID_EDIT_CUT, "Cut the selection and put it on the Clipboard\nCut"},
    {ID_EDIT_FIND, "Find the specified text\nFind"},
    {ID_EDIT_PASTE, "Insert Clipboard contents\nPaste"},
    {ID_EDIT_REPEAT, "Repeat the last action\nRepeat"},
    {ID_EDIT_REPLACE, "Replace specific text with different text\nReplace"},
    {ID_EDIT_SELECT_ALL, "Select the entire document\nSelect All"},
    {ID_EDIT_UNDO, "Undo the last action\nUndo"},
    {ID_EDIT_REDO, "Redo the previously undone action\nRedo"},
    {ID_WINDOW_SPLIT, "Split the active window into panes\nSplit"},

    {ID_APP_ABOUT, "Display program information, version number and copyright\nAbout"},
    {ID_APP_EXIT, "Quit the application; prompts to save documents\nExit"},
    {ID_NEXT_PANE, "Switch to the next window pane\nNext Pane"},
    {ID_PREV_PANE, "Switch back to the previous window pane\nPrevious Pane"},

    {ID_INDICATOR_EXT, "EXT"},
    {ID_INDICATOR_CAPS, "CAP"},
    {ID_INDICATOR_NUM, "NUM"},
    {ID_INDICATOR_SCRL, "SCRL"},
    {ID_INDICATOR_OVR, "OVR"},
    {ID_INDICATOR_REC, "REC"},

    {ID_VIEW_TOOLBAR, "Show or hide the toolbar\nToggle ToolBar"},
    {ID_VIEW_STATUS_BAR, "Show or hide the status bar\nToggle StatusBar"},

    {AFX_IDS_SCSIZE, "Change the window size"},
    {AFX_IDS_SCMOVE, "Change the window position"},
    {AFX_IDS_SCMINIMIZE, "Reduce the window to an icon"},
    {AFX_IDS_SCMAXIMIZE, "Enlarge the window to full size"},
    {AFX_IDS_SCNEXTWINDOW, "Switch to the next document window"},
    {AFX_IDS_SCPREVWINDOW, "Switch to the previous document window"},
    {AFX_IDS_SCCLOSE, "Close the active window and prompts to save the documents"},
    {AFX_IDS_SCRESTORE, "Restore the window to normal size"},
    {AFX_IDS_SCTASKLIST, "Activate Task List"},
    {AFX_IDS_PREVIEW_CLOSE, "Close print preview mode\nCancel Preview"},
};

// Menu IDR_MAINFRAME. The File menu has no New item: Ctrl+N and the toolbar
// carry it out.
const CMenuItem kFileMenu[] = {
    {"&Open...\tCtrl+O", ID_FILE_OPEN},
    {"&Save\tCtrl+S", ID_FILE_SAVE},
    {"Save &As...", ID_FILE_SAVE_AS},
    {nullptr, 0},
    {"&Print...\tCtrl+P", ID_FILE_PRINT},
    {"Print Pre&view", ID_FILE_PRINT_PREVIEW},
    {"P&rint Setup...", ID_FILE_PRINT_SETUP},
    {nullptr, 0},
    // The recent-file list takes its place.
    {"Recent File", ID_FILE_MRU_FILE1, MF_GRAYED},
    {nullptr, 0},
    {"E&xit", ID_APP_EXIT},
};

// The text after the tab is only a label. The keys themselves are bound in kAccelerators, so a
// changed key must be changed in both places. Second keys, such as Alt+Backspace for Undo, stand
// only there.
const CMenuItem kEditMenu[] = {
    {"&Undo\tCtrl+Z", ID_EDIT_UNDO},   {nullptr, 0},
    {"Cu&t\tCtrl+X", ID_EDIT_CUT},     {"&Copy\tCtrl+C", ID_EDIT_COPY},
    {"&Paste\tCtrl+V", ID_EDIT_PASTE},
};

// No tab and key text here, because kAccelerators binds no key to either command.
const CMenuItem kViewMenu[] = {
    {"&Toolbar", ID_VIEW_TOOLBAR},
    {"&Status Bar", ID_VIEW_STATUS_BAR},
};

const CMenuItem kHelpMenu[] = {
    {"&About QOR...", ID_APP_ABOUT},
};

// The letters after the ampersands, F, E, V and H, differ, so each one picks a single menu. The
// same holds for the letters within a popup.
const CPopupMenu kMenu[] = {
    {"&File", kFileMenu},
    {"&Edit", kEditMenu},
    {"&View", kViewMenu},
    {"&Help", kHelpMenu},
};

// Accelerators IDR_MAINFRAME, all by virtual key.
const CAccelEntry kAccelerators[] = {
    {Qt::CTRL | Qt::Key_N, ID_FILE_NEW},         {Qt::CTRL | Qt::Key_O, ID_FILE_OPEN},
    {Qt::CTRL | Qt::Key_S, ID_FILE_SAVE},        {Qt::CTRL | Qt::Key_P, ID_FILE_PRINT},
    {Qt::CTRL | Qt::Key_Z, ID_EDIT_UNDO},        {Qt::CTRL | Qt::Key_X, ID_EDIT_CUT},
    {Qt::CTRL | Qt::Key_C, ID_EDIT_COPY},        {Qt::CTRL | Qt::Key_V, ID_EDIT_PASTE},
    {Qt::ALT | Qt::Key_Backspace, ID_EDIT_UNDO}, {Qt::SHIFT | Qt::Key_Delete, ID_EDIT_CUT},
    {Qt::CTRL | Qt::Key_Insert, ID_EDIT_COPY},   {Qt::SHIFT | Qt::Key_Insert, ID_EDIT_PASTE},
    {QKeyCombination(Qt::Key_F6), ID_NEXT_PANE}, {Qt::SHIFT | Qt::Key_F6, ID_PREV_PANE},
};

// Toolbar IDR_MAINFRAME: one image of bitmap IDR_MAINFRAME per button.
const int kToolBar[] = {
    ID_FILE_NEW,  ID_FILE_OPEN,  ID_FILE_SAVE, ID_SEPARATOR,  ID_EDIT_CUT,
    ID_EDIT_COPY, ID_EDIT_PASTE, ID_SEPARATOR, ID_FILE_PRINT, ID_APP_ABOUT,
};

// The strip must follow the order of kToolBar, with separators taking up no image. Cut is the
// fifth entry there but the fourth button, so its image starts at 3 * 16 = 48 pixels. The eight
// buttons need 128 pixels in all.
const CImageEntry kBitmaps[] = {
    {IDR_MAINFRAME, toolbar_xpm},
};

// An ID is not unique in this table: each has two rows with different images, so finding an icon
// takes more than its ID.
const CImageEntry kIcons[] = {
    {IDR_MAINFRAME, qor32_xpm},
    {IDR_MAINFRAME, qor16_xpm},
    {IDR_QORTYPE, qordoc32_xpm},
    {IDR_QORTYPE, qordoc16_xpm},
};

// The order is that of the panes, and the leading ID_SEPARATOR stands for the message pane. The
// other three have their texts in kStrings under the same IDs.
const int kIndicatorTable[] = {
    ID_SEPARATOR,
    ID_INDICATOR_CAPS,
    ID_INDICATOR_NUM,
    ID_INDICATOR_SCRL,
};

} // namespace

// A view of the array above, not a copy; the array lives for the whole run, so the view stays
// valid. The span also carries the count, 4 here, which an extern array of unknown size could not
// give to other files.
const std::span<const int> kIndicators = kIndicatorTable;

// QOR_VERSION has to be a macro for a string literal, since only adjacent literals are joined by
// the compiler. With "1.0" the text would be "QOR Version 1.0".
const char kAboutVersion[] = "QOR Version " QOR_VERSION;
const char kAboutLine[] = "Sound RAM image editor";
// Three literals joined into one text of two lines: only the \n breaks it, not the line ends in
// the source.
const char kAboutContact[] =
    "Names of sounds, groups and kits in both user banks, edited in place.\n"
    "Questions and reports: " QOR_CONTACT_EMAIL;

// Values are matched to the members of CResources by position, so a member added or moved there
// means a change here. QSize(16, 15) is the size of one toolbar image, not of the whole strip.
// This stands after the tables because it names them.
const CResources kQORResources = {
    kStrings, IDR_MAINFRAME, kMenu,         kAccelerators, kToolBar,
    kBitmaps, kIcons,        QSize(16, 15), IDR_QORTYPE,   "QOR SOUND RAM S0",
};
