// SPDX-License-Identifier: GPL-3.0-or-later
// The main frame as the user meets it: layout, menus, accelerators, the
// toolbar with its tooltips and prompts, the status bar, the bar toggles and
// the About box.

#include "AppFixture.h"
#include "QorVersion.h"

#include "app/Resources.h"

#include "shell/FloatingBar.h"
#include "shell/KeyboardState.h"

#include <QClipboard>
#include <QDockWidget>
#include <QHelpEvent>
#include <QLabel>
#include <QProxyStyle>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>
#include <QtTest>

using namespace apptest;

namespace {

// One menu as written down for the program: item text, then "|" and its
// keys, then " (grayed)" when disabled; "---" for a separator.
using MenuRows = QStringList;

// Builds the row that menusMatchTheTable compares. The bar is written even when there are no keys,
// so Save As gives "Save &As...|", while Undo with two keys and disabled gives
// "&Undo\tCtrl+Z|Ctrl+Z,Alt+Backspace (grayed)". The text before the bar is what the user reads,
// the text after it what the action answers to, so a label and a key that disagree show up.
QString Describe(QAction* action) {
    if (action->isSeparator())
        return "---";
    QStringList keys;
    // PortableText keeps the names the same in every locale and on every platform. The order of
    // the shortcuts counts too, as the rows are compared as plain strings.
    for (const QKeySequence& key : action->shortcuts())
        keys << key.toString(QKeySequence::PortableText);
    return action->text() + "|" + keys.join(",") + (action->isEnabled() ? "" : " (grayed)");
}

// value() gives a null pointer for an index past the end, which operator[] may not be asked for,
// so a menu that does not exist comes back as nullptr. So does an entry of the bar that has no
// menu.
QMenu* MenuAt(CMainFrame* frame, int index) {
    return frame->menuBar()->actions().value(index) ? frame->menuBar()->actions()[index]->menu()
                                                    : nullptr;
}

// Opens the menu through the bar, as a user does, so the bar's highlight and the popup agree.
// Callers go on to use actionGeometry() and send mouse events, which need the popup on screen,
// hence the wait. nullptr means either no such menu or one that was not shown in time; callers
// check it before use.
QMenu* OpenMenu(CMainFrame* frame, int index) {
    QMenu* menu = MenuAt(frame, index);
    if (!menu)
        return nullptr;
    frame->menuBar()->setActiveAction(frame->menuBar()->actions()[index]);
    if (!QTest::qWaitForWindowExposed(menu))
        return nullptr;
    return menu;
}

} // namespace

// All tests share one running application, started in initTestCase, and Qt Test runs the slots in
// the order declared here. A test that changes the frame, its bars or the style must put them
// back, as the next one starts from what it finds; init() and cleanup() only restore visibility,
// focus, popups and the file dialog hook. A slot ending in _data fills the table for the slot of
// the same name, which then runs once a row.
class TestAppCommands : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void frameLayoutTopToBottom();
    void toolbarButtonsInOrder();
    void barsTooNarrowShowTheStylesOverflowButton();
    void menusMatchTheTable_data();
    void menusMatchTheTable();
    void keys_data();
    void keys();
    void menuMnemonics_data();
    void menuMnemonics();
    void secondF10LeavesTheMenus();
    void keyboardOnlyMenuCommands_data();
    void keyboardOnlyMenuCommands();
    void editCommandsDisabledEverywhere();
    void promptOfHighlightedMenuItem_data();
    void promptOfHighlightedMenuItem();
    void promptAndTooltipOfToolbarButton_data();
    void promptAndTooltipOfToolbarButton();
    void barTogglesHideShowAndCheck_data();
    void barTogglesHideShowAndCheck();
    void toolbarHiddenFromItsOwnMenuUnchecksItsToggle();
    void floatingToolbarWrapsAndDocksOnAnySide_data();
    void floatingToolbarWrapsAndDocksOnAnySide();
    void aboutBox_data();
    void aboutBox();
    void messageBoxesLookAlike_data();
    void messageBoxesLookAlike();
    void twoAboutCommandsShowTwoFreshDialogs();

private:
    // Declared before the application so that it is destroyed after it: ending the application
    // writes its settings back, and they must still land in the sandbox.
    std::unique_ptr<Sandbox> m_pSandbox;
    std::unique_ptr<RunningApp> m_pApp;
    // Goes through m_pApp without a check, so it may be used only between initTestCase and
    // cleanupTestCase.
    CMainFrame* Frame() const { return m_pApp->Frame(); }
};

// The sandbox redirects the settings and data folders, so it has to stand before the application
// reads them. The settings are cleared so that the recent-file list starts empty: the File menu
// table expects the grayed "Recent File" entry.
void TestAppCommands::initTestCase() {
    m_pSandbox = std::make_unique<Sandbox>();
    m_pSandbox->ClearSettings();
    m_pApp = std::make_unique<RunningApp>();
    QVERIFY(m_pApp->started);
}

// Runs before each test and each data row. It brings back a frame that an earlier row left hidden,
// as the Exit rows and the message boxes over no window do, and gives the tree the focus, because
// Type() sends keys to the focus widget when no menu is open.
void TestAppCommands::init() {
    QVERIFY(m_pApp->ShowAndActivate());
    m_pApp->View()->setFocus();
    QTRY_VERIFY(m_pApp->View()->hasFocus());
}

// Runs after each row, also when a check failed halfway, so it cannot assume that the test closed
// what it opened.
void TestAppCommands::cleanup() {
    // activePopupWidget() gives only the topmost popup, so nested ones are closed one by one from
    // the top.
    while (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    Frame()->menuBar()->setActiveAction(nullptr);
    // The hook that keys() installs refers to a local variable of that test, so it must be gone
    // before anything else can ask for a file.
    SetFileDialogHook({});
    // The tooltip belongs to the whole application; left showing, its text could be taken for that
    // of the next button.
    QToolTip::hideText();
    Frame()->statusBar()->clearMessage();
}

// The application goes first, as its end calls ExitInstance, which writes the settings into the
// sandbox.
void TestAppCommands::cleanupTestCase() {
    m_pApp.reset();
    m_pSandbox.reset();
}

// The comparisons are strict and still hold for bars that touch, because QRect::bottom() is the
// last row inside the rectangle: a menu bar at top 0 with height 22 has bottom 21, and a toolbar
// right below it has top 22.
void TestAppCommands::frameLayoutTopToBottom() {
    CMainFrame* frame = Frame();
    const int menuBottom = frame->menuBar()->geometry().bottom();
    const QRect toolbar = frame->m_ToolBar->geometry();
    const QRect view = m_pApp->View()->geometry();
    const QRect status = frame->statusBar()->geometry();
    QVERIFY(menuBottom < toolbar.top());
    QVERIFY(toolbar.bottom() < view.top());
    QVERIFY(view.bottom() < status.top());
    QCOMPARE(frame->toolBarArea(frame->m_ToolBar), Qt::TopToolBarArea);
    QVERIFY(frame->m_ToolBar->isMovable());
    QVERIFY(frame->m_ToolBar->isFloatable());
    QCOMPARE(frame->m_ToolBar->allowedAreas(), Qt::AllToolBarAreas);
    // The bars are looked up by the id of the command that toggles them. While the toolbar floats,
    // the same id gives the floating window instead, as floatingToolbarWrapsAndDocksOnAnySide
    // checks.
    QCOMPARE(frame->GetControlBar(ID_VIEW_TOOLBAR), frame->m_ToolBar);
    QCOMPARE(frame->GetControlBar(ID_VIEW_STATUS_BAR), frame->statusBar());

    // The message pane, then the three lock-key panes, left to right. The
    // offscreen platform tells no lock state: the panes stay empty.
    CMainFrame* commands = frame;
    QCOMPARE(commands->IdlePane()->text(), QString("Ready"));
    QVERIFY(commands->IdlePane()->isVisible());
    QVERIFY(!CKeyboardState::Read());
    // The right edge of the pane before. Each indicator must start beyond it, which proves both
    // the order and that no two panes overlap.
    int left = commands->IdlePane()->geometry().right();
    for (int id : {ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL}) {
        QLabel* pane = commands->IndicatorPane(id);
        QVERIFY(pane);
        QVERIFY(pane->geometry().left() > left);
        left = pane->geometry().right();
        QCOMPARE(pane->text(), QString());
    }
    // Wide enough for their texts once they show.
    for (const auto& [id, text] :
         {std::pair{ID_INDICATOR_CAPS, "CAP"}, std::pair{ID_INDICATOR_NUM, "NUM"},
          std::pair{ID_INDICATOR_SCRL, "SCRL"}}) {
        QLabel* pane = commands->IndicatorPane(id);
        // The panes are empty here, yet each must already have the width of its text, so that a
        // lock key pressed later does not move its neighbours.
        QVERIFY(pane->width() >= pane->fontMetrics().horizontalAdvance(text));
    }
}

// A 0 in the list stands for a separator, so the ten entries are eight buttons and two separators.
void TestAppCommands::toolbarButtonsInOrder() {
    const QList<int> expected = {ID_FILE_NEW,   ID_FILE_OPEN, ID_FILE_SAVE,  0,
                                 ID_EDIT_CUT,   ID_EDIT_COPY, ID_EDIT_PASTE, 0,
                                 ID_FILE_PRINT, ID_APP_ABOUT};
    const QList<QAction*> actions = Frame()->m_ToolBar->actions();
    QCOMPARE(actions.size(), expected.size());
    // Holds the buttons' pictures only, so the numbers in a failure message below skip the
    // separators: picture 3 is Cut, though Cut is entry 4 of the toolbar.
    QList<QImage> images;
    for (int i = 0; i < actions.size(); ++i) {
        if (expected[i] == 0) {
            QVERIFY2(actions[i]->isSeparator(), qPrintable(QString::number(i)));
            continue;
        }
        // Compares pointers: the toolbar must hold the very action the frame keeps for the
        // command, so that enabling it or changing its check mark reaches menu, key and button
        // together.
        QCOMPARE(actions[i], Frame()->Action(expected[i]));
        const QPixmap pixmap = actions[i]->icon().pixmap(QSize(16, 15));
        // QIcon does not scale a picture up, so one that was cut too small would come back smaller
        // than asked and fail here.
        QCOMPARE(pixmap.size(), QSize(16, 15));
        images << pixmap.toImage();
    }
    QCOMPARE(Frame()->m_ToolBar->iconSize(), QSize(16, 15));
    // Eight different pictures: the strip was cut at the right places.
    for (int i = 0; i < images.size(); ++i)
        for (int j = i + 1; j < images.size(); ++j)
            QVERIFY2(images[i] != images[j], qPrintable(QString("%1 == %2").arg(i).arg(j)));
}

// A window too narrow for its bars shows each bar's button for the rest,
// with the icon the style has for it, though it was asked for only then.
void TestAppCommands::barsTooNarrowShowTheStylesOverflowButton() {
    CMainFrame* frame = Frame();
    const QSize before = frame->size();
    // The status bar keeps the window wide enough for the menus: one more.
    QAction* wide = frame->menuBar()->addAction(QStringLiteral("A menu that cannot fit here"));
    // A failing check returns from the test at once; the guard still takes the extra menu away and
    // restores the width for the tests that follow. It refers to locals declared above it, which
    // therefore outlive it.
    const auto restore = qScopeGuard([&] {
        frame->menuBar()->removeAction(wide);
        delete wide;
        frame->resize(before);
    });
    frame->resize(90, before.height());
    // The application's style wraps another one. The expected icons are taken from the wrapped
    // style, so the test does not compare the wrapper with itself.
    auto* proxy = qobject_cast<QProxyStyle*>(QApplication::style());
    QVERIFY(proxy && proxy->baseStyle());
    for (const char* name : {"qt_menubar_ext_button", "qt_toolbar_ext_button"}) {
        // These are the object names Qt itself gives to the overflow buttons of a menu bar and a
        // toolbar; no code of the program sets them.
        auto* button = frame->findChild<QToolButton*>(QString::fromLatin1(name));
        QVERIFY2(button, name);
        // The bars are laid out again only after the resize has been processed, so the button may
        // take a moment to appear.
        QTRY_VERIFY2(button->isVisible(), name);
        const QImage shown = button->icon().pixmap(QSize(16, 16)).toImage();
        QVERIFY2(!shown.isNull(), name);
        // Which of the two icons applies depends on how the bar lies, so either is accepted. The
        // pictures are compared pixel by pixel.
        QList<QImage> ofTheStyle;
        for (QStyle::StandardPixmap which :
             {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton})
            ofTheStyle << proxy->baseStyle()->standardIcon(which, nullptr, button)
                              .pixmap(QSize(16, 16)).toImage();
        QVERIFY2(ofTheStyle.contains(shown), name);
    }
}

// Each row lists a menu in full and in order, so an item added, removed, renamed or moved in the
// program needs the same change here. The "&" marks the mnemonic that the keyboard tests rely on:
// "E&xit" is why Alt+F, X reaches Exit.
void TestAppCommands::menusMatchTheTable_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("title");
    QTest::addColumn<MenuRows>("items");

    QTest::newRow("File") << 0 << "&File"
                          << MenuRows{"&Open...\tCtrl+O|Ctrl+O",
                                      "&Save\tCtrl+S|Ctrl+S",
                                      "Save &As...|",
                                      "---",
                                      "&Print...\tCtrl+P|Ctrl+P",
                                      "Print Pre&view|",
                                      "P&rint Setup...|",
                                      "---",
                                      "Recent File| (grayed)",
                                      "---",
                                      "E&xit|"};
    // Each Edit command answers to its Ctrl key and to an older second one, listed in that order.
    // All are grayed; keys() checks that none of these keys carries anything out.
    QTest::newRow("Edit") << 1 << "&Edit"
                          << MenuRows{"&Undo\tCtrl+Z|Ctrl+Z,Alt+Backspace (grayed)", "---",
                                      "Cu&t\tCtrl+X|Ctrl+X,Shift+Del (grayed)",
                                      "&Copy\tCtrl+C|Ctrl+C,Ctrl+Ins (grayed)",
                                      "&Paste\tCtrl+V|Ctrl+V,Shift+Ins (grayed)"};
    QTest::newRow("View") << 2 << "&View" << MenuRows{"&Toolbar|", "&Status Bar|"};
    QTest::newRow("Help") << 3 << "&Help" << MenuRows{"&About QOR...|"};
}

void TestAppCommands::menusMatchTheTable() {
    QFETCH(int, index);
    QFETCH(QString, title);
    QFETCH(MenuRows, items);
    // The table has four rows, one a menu; without this count a fifth menu would go unnoticed.
    QCOMPARE(Frame()->menuBar()->actions().size(), 4);

    QMenu* menu = OpenMenu(Frame(), index);
    QVERIFY(menu);
    QCOMPARE(menu->title(), title);
    // Items that are hidden are left out, as the table tells what the user sees. The rows are read
    // while the menu is open, so anything the program brings up to date on opening is included.
    MenuRows shown;
    for (QAction* action : menu->actions())
        if (action->isVisible())
            shown << Describe(action);
    menu->hide();
    QCOMPARE(shown, items);
}

// The columns are plain ints, and Qt Test wants the type of each value to match its column
// exactly, hence the int() around the key codes and the int constants for the modifiers.
void TestAppCommands::keys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("command"); // 0: none is carried out
    QTest::addColumn<int>("fileDialogs");
    QTest::addColumn<int>("dialogs"); // other modal dialogs, closed with Cancel

    const int ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier, alt = Qt::AltModifier;
    QTest::newRow("Ctrl+N: New, with no menu item") << int(Qt::Key_N) << ctrl << 57600 << 0 << 0;
    QTest::newRow("Ctrl+O: Open") << int(Qt::Key_O) << ctrl << 57601 << 1 << 0;
    // An untitled document has no path to save to, so Save is carried out as one command and asks
    // for a file name once.
    QTest::newRow("Ctrl+S on untitled: Save as") << int(Qt::Key_S) << ctrl << 57603 << 1 << 0;
    QTest::newRow("Ctrl+P: Print") << int(Qt::Key_P) << ctrl << 57607 << 0 << 1;
    QTest::newRow("F6: next pane") << int(Qt::Key_F6) << 0 << 57680 << 0 << 0;
    QTest::newRow("Shift+F6: previous pane") << int(Qt::Key_F6) << shift << 57681 << 0 << 0;
    // From here on come the keys of the disabled Edit commands, both keys of each: command 0 means
    // that the spy must record nothing.
    QTest::newRow("Ctrl+Z") << int(Qt::Key_Z) << ctrl << 0 << 0 << 0;
    QTest::newRow("Ctrl+X") << int(Qt::Key_X) << ctrl << 0 << 0 << 0;
    QTest::newRow("Ctrl+C") << int(Qt::Key_C) << ctrl << 0 << 0 << 0;
    QTest::newRow("Ctrl+V") << int(Qt::Key_V) << ctrl << 0 << 0 << 0;
    QTest::newRow("Alt+Backspace") << int(Qt::Key_Backspace) << alt << 0 << 0 << 0;
    QTest::newRow("Shift+Delete") << int(Qt::Key_Delete) << shift << 0 << 0 << 0;
    QTest::newRow("Ctrl+Insert") << int(Qt::Key_Insert) << ctrl << 0 << 0 << 0;
    QTest::newRow("Shift+Insert") << int(Qt::Key_Insert) << shift << 0 << 0 << 0;
}

// Presses one key in the tree and checks both what it set off and that nothing else changed: the
// selection, the clipboard, the focus and the title are compared with what was set up before.
void TestAppCommands::keys() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, command);
    QFETCH(int, fileDialogs);
    QFETCH(int, dialogs);

    CQORView* view = m_pApp->View();
    // The second item rather than the first, so that a selection that moved or was reset to the
    // top would be noticed.
    QTreeWidgetItem* current = view->topLevelItem(1);
    view->setCurrentItem(current);
    const int itemsBefore = view->topLevelItemCount();
    QGuiApplication::clipboard()->setText("sentinel");
    int asked = 0;
    // Counts the request and returns an empty name, which is what a Qt file dialog gives on
    // Cancel. Open and Save are thus started but leave the document untitled, as the title check
    // at the end expects.
    SetFileDialogHook([&](bool, const QString&) {
        ++asked;
        return QString();
    });
    DialogAnswerer answers;
    // One answer is queued for each dialog the row expects, before the key is pressed, since the
    // key click may not return while a modal dialog waits for its answer.
    for (int i = 0; i < dialogs; ++i)
        answers.Then([](QWidget* widget) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            QVERIFY(dialog);
            dialog->reject();
        });
    CommandSpy carried(Frame());

    QTest::keyClick(view, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // Most rows expect that nothing happens, and there is no condition to wait for in that case;
    // the short wait gives a late effect the time to show.
    QTest::qWait(20);

    QList<int> ids;
    ids = carried.ids;
    QCOMPARE(ids, command ? QList<int>{command} : QList<int>{});
    QCOMPARE(asked, fileDialogs);
    QCOMPARE(answers.Seen(), dialogs);
    // Nothing else happened to the tree, the clipboard or the document (New
    // fills the tree again).
    QCOMPARE(view->topLevelItemCount(), itemsBefore);
    // New fills the tree again, so the item that current points to may no longer exist and must
    // not be read in that row.
    if (command != ID_FILE_NEW) {
        QCOMPARE(view->currentItem(), current);
        QCOMPARE(current->text(0), QString("User 2"));
    }
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("sentinel"));
    if (dialogs == 0)
        QVERIFY(view->hasFocus()); // F6 keeps the focus where it is
    QCOMPARE(Frame()->windowTitle(), QString("Untitled - QOR"));
}

// A QKeySequence holds up to four key presses, separated by commas, and Type() sends them one
// after the other: "Alt+H, Right" opens Help, menu 3, then moves right past the end, which brings
// up File, menu 0.
void TestAppCommands::menuMnemonics_data() {
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<int>("menu");
    QTest::newRow("Alt+F: File") << QKeySequence("Alt+F") << 0;
    QTest::newRow("Alt+E: Edit, all of it grayed") << QKeySequence("Alt+E") << 1;
    QTest::newRow("Alt+V: View") << QKeySequence("Alt+V") << 2;
    QTest::newRow("Alt+H: Help") << QKeySequence("Alt+H") << 3;
    QTest::newRow("Alt+F then Right: Edit") << QKeySequence("Alt+F, Right") << 1;
    QTest::newRow("Alt+H then Right: round to File") << QKeySequence("Alt+H, Right") << 0;
    QTest::newRow("F10: File") << QKeySequence("F10") << 0;
    QTest::newRow("F10 then Right: Edit") << QKeySequence("F10, Right") << 1;
}

// F10 in an open menu leaves the menus, as a second F10 does on desktops.
void TestAppCommands::secondF10LeavesTheMenus() {
    Type(QKeySequence("F10"));
    QTRY_COMPARE(QApplication::activePopupWidget(), static_cast<QWidget*>(MenuAt(Frame(), 0)));
    // With the File menu open, Type() sends this F10 to the popup and not to the tree, so it is
    // the open menu that has to deal with it.
    Type(QKeySequence("F10"));
    QTRY_VERIFY(!QApplication::activePopupWidget());
    // Closing the popup alone is not enough: the bar must drop its highlight as well, or the arrow
    // keys would still move among the menus.
    QCOMPARE(Frame()->menuBar()->activeAction(), nullptr);
    QTRY_VERIFY(m_pApp->View()->hasFocus());
}

void TestAppCommands::menuMnemonics() {
    QFETCH(QKeySequence, keys);
    QFETCH(int, menu);
    QMenu* expected = MenuAt(Frame(), menu);
    QVERIFY(expected);

    Type(keys);
    QTRY_COMPARE(QApplication::activePopupWidget(), static_cast<QWidget*>(expected));
    // The popup and the bar's highlight are separate state; after a move to the next menu both
    // must have followed.
    QCOMPARE(Frame()->menuBar()->activeAction(), expected->menuAction());
    // Escape closes the menu; a second one leaves the bar.
    QTest::keyClick(expected, Qt::Key_Escape);
    QTRY_VERIFY(!QApplication::activePopupWidget());
    // With the popup gone Escape goes to the bar itself, which must hand the focus back to the
    // tree without closing the window.
    QTest::keyClick(Frame()->menuBar(), Qt::Key_Escape);
    QTRY_VERIFY(m_pApp->View()->hasFocus());
    QVERIFY(Frame()->isVisible());
}

// A menu opened with the keyboard has its first item highlighted. So Return alone picks Toolbar,
// one Down reaches Status Bar, and one Up in File goes round from Open to Exit, the last item.
void TestAppCommands::keyboardOnlyMenuCommands_data() {
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("Alt+F X: Exit") << QKeySequence("Alt+F, X") << "exit";
    QTest::newRow("Alt+F Up Enter: Exit, the last item")
        << QKeySequence("Alt+F, Up, Return") << "exit";
    QTest::newRow("Alt+V S: Status Bar") << QKeySequence("Alt+V, S") << "statusbar";
    QTest::newRow("Alt+V Down Enter: Status Bar")
        << QKeySequence("Alt+V, Down, Return") << "statusbar";
    QTest::newRow("Alt+V Enter: Toolbar, the first item")
        << QKeySequence("Alt+V, Return") << "toolbar";
    QTest::newRow("Alt+H A: About box") << QKeySequence("Alt+H, A") << "about";
    QTest::newRow("Alt+H Enter: About box") << QKeySequence("Alt+H, Return") << "about";
    QTest::newRow("Alt+E C: grayed Copy does nothing") << QKeySequence("Alt+E, C") << "nothing";
}

// Runs a command by menu keys alone and checks that just the expected one was carried out, by the
// spy's ids as well as by its visible result.
void TestAppCommands::keyboardOnlyMenuCommands() {
    QFETCH(QKeySequence, keys);
    QFETCH(QString, outcome);
    // Nothing to offer to save on Exit.
    m_pApp->Doc()->SetModifiedFlag(false);
    // A text that no command would put there: if the grayed Copy ran after all, the clipboard
    // would change.
    QGuiApplication::clipboard()->setText("sentinel");
    QWidget* statusBar = Frame()->GetControlBar(ID_VIEW_STATUS_BAR);
    QWidget* toolBar = Frame()->GetControlBar(ID_VIEW_TOOLBAR);
    // The toggle rows are judged by the bars being hidden afterwards, which says something only if
    // both were shown before.
    QVERIFY(statusBar && statusBar->isVisible() && toolBar && toolBar->isVisible());

    bool aboutSeen = false;
    DialogAnswerer answers;
    if (outcome == "about")
        answers.Then([&](QWidget* widget) {
            QVERIFY2(qobject_cast<CAboutDlg*>(widget), "expected the About box");
            aboutSeen = true;
            // The box keeps the keys: the main window's menus stay shut.
            Type(QKeySequence("Alt+F"));
            QTest::qWait(20);
            QVERIFY(!QApplication::activePopupWidget());
            // No popup is open, so Return goes to the widget with the focus in the box and closes
            // it through the default button.
            Type(QKeySequence("Return"));
        });
    CommandSpy carried(Frame());

    Type(keys);
    if (outcome == "nothing") {
        // The menu stays open on the grayed item.
        QCOMPARE(QApplication::activePopupWidget(), static_cast<QWidget*>(MenuAt(Frame(), 1)));
        Type(QKeySequence("Escape"));
    }
    // The menu, the queued answer and the dialog each end in their own time. All three are awaited
    // before the results are read.
    QTRY_VERIFY(!QApplication::activePopupWidget());
    QTRY_VERIFY(answers.Done());
    QTRY_VERIFY(!QApplication::activeModalWidget());

    QList<int> ids;
    ids = carried.ids;
    const std::map<QString, QList<int>> expected = {
        {"exit", {ID_APP_EXIT}},
        {"statusbar", {ID_VIEW_STATUS_BAR}},
        {"toolbar", {ID_VIEW_TOOLBAR}},
        {"about", {ID_APP_ABOUT}},
        {"nothing", {}},
    };
    QCOMPARE(ids, expected.at(outcome));
    // Exit takes the frame off the screen but the object stays alive, so it can still be asked
    // here and shown again by init().
    QCOMPARE(Frame()->isVisible(), outcome != "exit");
    // isHidden() tells whether the bar itself was hidden. isVisible() would be false for both bars
    // after Exit too, merely because the frame around them is gone.
    QCOMPARE(statusBar->isHidden(), outcome == "statusbar");
    QCOMPARE(toolBar->isHidden(), outcome == "toolbar");
    QCOMPARE(aboutSeen, outcome == "about");
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("sentinel"));

    // As it was for the next test.
    statusBar->show();
    toolBar->show();
    // show() runs no command, so the frame is told to bring the state of its commands in line with
    // the bars; barTogglesHideShowAndCheck starts by reading the check marks.
    Frame()->OnUpdateCmdUI();
}

void TestAppCommands::editCommandsDisabledEverywhere() {
    // After other commands have run and the menus were opened.
    QTest::keyClick(m_pApp->View(), Qt::Key_N, Qt::ControlModifier);
    // Opening the menu gives the program the occasion to update its items; they must still be
    // disabled afterwards.
    QMenu* edit = OpenMenu(Frame(), 1);
    QVERIFY(edit);
    edit->hide();
    for (int id : {ID_EDIT_UNDO, ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE}) {
        QVERIFY2(!Frame()->Action(id)->isEnabled(), qPrintable(QString::number(id)));
        // Undo has no toolbar button, so ButtonOf() gives nullptr for it and only its action is
        // checked.
        if (QToolButton* button = ButtonOf(Frame(), id))
            QVERIFY(!button->isEnabled());
    }
    // The counterpart: the other five buttons are enabled, so the Edit buttons are not gray merely
    // because the whole bar is.
    for (int id : {ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE, ID_FILE_PRINT, ID_APP_ABOUT})
        QVERIFY2(ButtonOf(Frame(), id)->isEnabled(), qPrintable(QString::number(id)));
}

// The Recent File and Undo rows are grayed in the menu table: a disabled item must show its prompt
// as well.
void TestAppCommands::promptOfHighlightedMenuItem_data() {
    QTest::addColumn<int>("menu");
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("prompt");

    QTest::newRow("Open") << 0 << 57601 << "Open an existing document";
    QTest::newRow("Save As") << 0 << 57604 << "Save the active document with a new name";
    QTest::newRow("Print Setup") << 0 << 57606 << "Change the printer and printing options";
    QTest::newRow("Recent File placeholder") << 0 << 57616 << "Open this document";
    QTest::newRow("Exit") << 0 << 57665 << "Quit the application; prompts to save documents";
    QTest::newRow("Undo") << 1 << 57643 << "Undo the last action";
    QTest::newRow("Status Bar") << 2 << 59393 << "Show or hide the status bar";
    QTest::newRow("About") << 3 << 57664
                           << "Display program information, version number and copyright";
}

void TestAppCommands::promptOfHighlightedMenuItem() {
    QFETCH(int, menu);
    QFETCH(int, command);
    QFETCH(QString, prompt);

    QLabel* pane = Frame()->IdlePane();
    // Taken before the menu opens, to prove later that the pane kept its place while its text
    // changed.
    const QRect ready = pane->geometry();
    QMenu* popup = OpenMenu(Frame(), menu);
    QVERIFY(popup);
    QAction* action = Frame()->Action(command);
    QTest::mouseMove(popup, popup->actionGeometry(action).center());
    // The prompt takes Ready's place in the same pane: nothing moves, and the
    // bar draws no message of its own elsewhere.
    QTRY_COMPARE(pane->text(), prompt);
    QVERIFY(pane->isVisible());
    QCOMPARE(pane->geometry(), ready);
    // Qt shows a status tip by default as a temporary message, which hides the bar's ordinary
    // panes. An empty message proves that the prompt went into the pane instead.
    QCOMPARE(Frame()->statusBar()->currentMessage(), QString());
    popup->hide();
    Frame()->menuBar()->setActiveAction(nullptr);
    // Nothing highlighted: the message pane says Ready again.
    QTRY_COMPARE(pane->text(), QString("Ready"));
    QVERIFY(pane->isVisible());
}

// The tooltip is the short name and the prompt the full sentence; both belong to the same command
// but appear in different places.
void TestAppCommands::promptAndTooltipOfToolbarButton_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<QString>("prompt");

    QTest::newRow("New") << 57600 << "New"
                         << "Create a new document";
    QTest::newRow("Open") << 57601 << "Open"
                          << "Open an existing document";
    QTest::newRow("Print") << 57607 << "Print"
                           << "Print the active document";
    QTest::newRow("About, the last button")
        << 57664 << "About"
        << "Display program information, version number and copyright";
}

void TestAppCommands::promptAndTooltipOfToolbarButton() {
    QFETCH(int, command);
    QFETCH(QString, tooltip);
    QFETCH(QString, prompt);

    QToolButton* button = ButtonOf(Frame(), command);
    QVERIFY(button);
    const QPoint center = button->rect().center();
    QLabel* pane = Frame()->IdlePane();
    const QRect ready = pane->geometry();
    QTest::mouseMove(button, center);
    QTRY_COMPARE(pane->text(), prompt);
    QCOMPARE(pane->geometry(), ready);
    QCOMPARE(Frame()->statusBar()->currentMessage(), QString());

    // Sent straight to the button, so the test need not wait for the delay before a tooltip shows.
    // The event wants the same point twice, in the button's coordinates and in the screen's.
    QHelpEvent help(QEvent::ToolTip, center, button->mapToGlobal(center));
    QApplication::sendEvent(button, &help);
    QTRY_COMPARE(QToolTip::text(), tooltip);

    // Away from the bar: Ready again.
    QTest::mouseMove(m_pApp->View()->viewport(), QPoint(200, 200));
    QTRY_COMPARE(pane->text(), QString("Ready"));
}

void TestAppCommands::barTogglesHideShowAndCheck_data() {
    QTest::addColumn<int>("command");
    QTest::newRow("Toolbar") << int(ID_VIEW_TOOLBAR);
    QTest::newRow("Status Bar") << int(ID_VIEW_STATUS_BAR);
}

void TestAppCommands::barTogglesHideShowAndCheck() {
    QFETCH(int, command);
    QWidget* bar = Frame()->GetControlBar(command);
    QVERIFY(bar);
    QAction* action = Frame()->Action(command);

    // The first pass hides the bar and the second shows it again, so the test ends with the frame
    // as it found it.
    for (const bool visibleAfter : {false, true}) {
        // Through the real View menu.
        QMenu* view = OpenMenu(Frame(), 2);
        QVERIFY(view);
        // Read before the click: in the first pass visibleAfter is false, so the item must be
        // checked, as the bar is still shown.
        QCOMPARE(action->isChecked(), !visibleAfter);
        QTest::mouseClick(view, Qt::LeftButton, {}, view->actionGeometry(action).center());
        QTRY_VERIFY(!view->isVisible());
        QCOMPARE(bar->isVisible(), visibleAfter);
        QCOMPARE(action->isChecked(), visibleAfter);
    }
}

// The window's own menu of bars (a right click on the toolbar) hides and
// shows the toolbar without the View menu: its toggle follows at once,
// before any menu of the program is opened.
void TestAppCommands::toolbarHiddenFromItsOwnMenuUnchecksItsToggle() {
    QToolBar* bar = Frame()->m_ToolBar;
    QAction* toggle = Frame()->Action(ID_VIEW_TOOLBAR);
    QVERIFY(bar->isVisible() && toggle->isChecked());

    for (const bool visibleAfter : {false, true}) {
        if (!visibleAfter) {
            const QPoint at = bar->rect().center();
            QContextMenuEvent click(QContextMenuEvent::Mouse, at, bar->mapToGlobal(at));
            // The toolbar leaves the event to its window, which opens its own menu of bars.
            QApplication::sendEvent(bar, &click);
        } else {
            // Hidden, it has no place to click: the frame's menu of bars,
            // as the same click on the menu bar's area would give.
            QMenu* bars = Frame()->createPopupMenu();
            QVERIFY(bars);
            // createPopupMenu() hands the menu to its caller; with this attribute it deletes
            // itself once the click below has closed it.
            bars->setAttribute(Qt::WA_DeleteOnClose);
            bars->popup(Frame()->mapToGlobal(QPoint(10, 10)));
        }
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        // Qt's own action for showing the toolbar, a different object from the program's View
        // command in toggle. Clicking it does not trigger that command, so the command's check
        // mark can be right only if it follows the bar's visibility.
        QAction* entry = bar->toggleViewAction();
        QVERIFY(menu->actions().contains(entry));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QCOMPARE(bar->isVisible(), visibleAfter);
        QCOMPARE(toggle->isChecked(), visibleAfter);
    }
}

// The floating window is a dock widget while the docked bar is a toolbar, and Qt has a separate
// type of area for each, hence two columns for one side.
void TestAppCommands::floatingToolbarWrapsAndDocksOnAnySide_data() {
    QTest::addColumn<int>("side"); // Qt::DockWidgetArea it is docked back at
    QTest::addColumn<int>("area"); // the toolbar's area then
    QTest::newRow("left") << int(Qt::LeftDockWidgetArea) << int(Qt::LeftToolBarArea);
    QTest::newRow("right") << int(Qt::RightDockWidgetArea) << int(Qt::RightToolBarArea);
    QTest::newRow("bottom") << int(Qt::BottomDockWidgetArea) << int(Qt::BottomToolBarArea);
    QTest::newRow("top") << int(Qt::TopDockWidgetArea) << int(Qt::TopToolBarArea);
}

// Dragged off by its handle, the toolbar floats as a window that takes any
// shape: narrowed, its buttons wrap into rows, all of them shown and working;
// its toggle hides and shows it; docked on a side, it is the toolbar there.
void TestAppCommands::floatingToolbarWrapsAndDocksOnAnySide() {
    QFETCH(int, side);
    QFETCH(int, area);
    CMainFrame* frame = Frame();
    QToolBar* bar = frame->m_ToolBar;
    QAction* toggle = frame->Action(ID_VIEW_TOOLBAR);
    QVERIFY(bar->isVisible() && toggle->isChecked());

    // The handle, at the bar's start, dragged well away from the window.
    const QPoint start(3, bar->height() / 2);
    QTest::mousePress(bar, Qt::LeftButton, {}, start);
    // Moves in ten small steps, as a hand does, because a drag begins only after the mouse has
    // travelled some distance. The last step, 20 * 10 and 30 * 10, is the point where the button
    // is released.
    for (int step = 1; step <= 10; ++step)
        QTest::mouseMove(bar, start + QPoint(20 * step, 30 * step));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, start + QPoint(200, 300));
    if (!frame->m_pFloatingBar->FloatingWindow())
        frame->m_pFloatingBar->Float(); // where the platform does not unplug on a drag
    QDockWidget* floating = nullptr;
    // The pointer is fetched again on each try, since the window may not exist at first.
    QTRY_VERIFY((floating = frame->m_pFloatingBar->FloatingWindow()) && floating->isVisible());
    QVERIFY(floating->isFloating());
    // The floating window stands in for the toolbar, which is itself hidden meanwhile. The toggle
    // must stay checked all the same, and the toolbar's id must now give the window.
    QVERIFY(!bar->isVisible());
    QCOMPARE(frame->GetControlBar(ID_VIEW_TOOLBAR), static_cast<QWidget*>(floating));
    QVERIFY(toggle->isChecked());

    // Narrowed to three buttons' width: rows, every button inside.
    QList<QToolButton*> buttons = floating->widget()->findChildren<QToolButton*>();
    // The toolbar's ten entries less its two separators.
    QCOMPARE(buttons.size(), 8);
    const int buttonWidth = buttons.first()->sizeHint().width();
    // Room for three buttons and 30 pixels for what surrounds them. Eight buttons at three a row
    // make rows of 3, 3 and 2, hence at least three rows below.
    floating->resize(3 * buttonWidth + 30, floating->height());
    QApplication::processEvents();
    QSet<int> rows;
    for (QToolButton* button : buttons) {
        // Buttons in one row share their top edge, so the number of different tops is the number
        // of rows.
        rows.insert(button->geometry().top());
        QVERIFY(button->isVisible());
        QVERIFY(floating->widget()->rect().contains(button->geometry()));
    }
    QVERIFY2(rows.size() >= 3, qPrintable(QString::number(rows.size())));
    // Its buttons carry out the toolbar's commands: About.
    QToolButton* about = nullptr;
    for (QToolButton* button : buttons)
        if (button->defaultAction() == frame->Action(ID_APP_ABOUT))
            about = button;
    QVERIFY(about);
    DialogAnswerer answers;
    answers.Then([](QWidget* widget) {
        QVERIFY(qobject_cast<CAboutDlg*>(widget));
        QTest::keyClick(widget, Qt::Key_Escape);
    });
    QTest::mouseClick(about, Qt::LeftButton);
    QTRY_VERIFY(answers.Done());

    // The View menu's toggle hides and shows it.
    toggle->trigger();
    QVERIFY(floating->isHidden());
    QVERIFY(!toggle->isChecked());
    toggle->trigger();
    QVERIFY(floating->isVisible());
    QVERIFY(toggle->isChecked());

    // Docked at a side: the toolbar there, with its id and toggle.
    frame->addDockWidget(static_cast<Qt::DockWidgetArea>(side), floating);
    floating->setFloating(false);
    // Docking swaps the window for the toolbar, possibly a moment later. From here on the pointer
    // in floating may be stale and is not used again.
    QTRY_VERIFY(!frame->m_pFloatingBar->FloatingWindow());
    QTRY_VERIFY(bar->isVisible());
    QCOMPARE(frame->toolBarArea(bar), static_cast<Qt::ToolBarArea>(area));
    QVERIFY(!bar->isFloating());
    QCOMPARE(frame->GetControlBar(ID_VIEW_TOOLBAR), static_cast<QWidget*>(bar));
    QVERIFY(toggle->isChecked());
    // Back to the top, where the next row and the tests after this one expect the toolbar.
    frame->addToolBar(Qt::TopToolBarArea, bar);
}

void TestAppCommands::aboutBox_data() {
    QTest::addColumn<QString>("close");
    QTest::newRow("OK clicked") << "ok";
    QTest::newRow("Enter") << "enter";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("close box") << "closebox";
}

// The dialog is examined from within the queued answer, while it is open, and then closed in the
// way the row names. What has to be true after it closed is checked at the end.
void TestAppCommands::aboutBox() {
    QFETCH(QString, close);
    // A QPointer turns null when its object is destroyed, which is how the last check can tell
    // that the dialog is gone.
    QPointer<QDialog> seen;
    // A failed check inside the answer leaves only the lambda; this flag, set after the last of
    // them, shows that it got through them all.
    bool checked = false;
    DialogAnswerer answers;
    answers.Then([&](QWidget* widget) {
        auto* dialog = qobject_cast<CAboutDlg*>(widget);
        QVERIFY2(dialog, "expected the About box");
        seen = dialog;
        QCOMPARE(dialog->windowTitle(), QString("About QOR"));
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->parentWidget(), static_cast<QWidget*>(Frame()));
        QStringList texts;
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            texts << label->text();
            // Every text fits its control, and every control the dialog.
            if (!label->text().isEmpty() && !label->wordWrap())
                QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->text()));
            QVERIFY(dialog->rect().contains(label->geometry()));
        }
        QVERIFY(texts.contains("QOR Version 0.0.2"));
        // The contact address wraps as a whole, never at its hyphen or dots:
        // it stands on one line of the text as laid out in its control.
        auto* contact = dialog->findChild<QLabel*>("contact");
        QVERIFY(contact);
        // Lays the text out again with the label's font and width, since a QLabel does not tell
        // where it breaks its lines. The margin is set to 0 because a text document has one by
        // default, which would narrow the lines and move the breaks.
        QTextDocument laidOut;
        laidOut.setDefaultFont(contact->font());
        laidOut.setPlainText(contact->text());
        laidOut.setDocumentMargin(0);
        laidOut.setTextWidth(contact->contentsRect().width());
        QVERIFY(laidOut.size().height() <= contact->height());
        const QString address = QStringLiteral(QOR_CONTACT_EMAIL);
        // The label may use the non-breaking hyphen, U+2011, to keep the address together. It is
        // turned back into a plain one before comparing; one character replaces one.
        const auto asTyped = [](QString text) { return text.replace(QChar(0x2011), u'-'); };
        QVERIFY(asTyped(laidOut.toPlainText()).contains(address));
        bool whole = false;
        // Goes through the lines as laid out, not as typed. An address split over two lines is in
        // neither of them as a whole, so whole stays false even though the full text contains it.
        for (QTextBlock block = laidOut.begin(); block.isValid(); block = block.next()) {
            const QTextLayout* layout = block.layout();
            for (int i = 0; layout && i < layout->lineCount(); ++i) {
                const QTextLine textLine = layout->lineAt(i);
                whole = whole || asTyped(block.text().mid(textLine.textStart(),
                                                          textLine.textLength()))
                                     .contains(address);
            }
        }
        QVERIFY2(whole, qPrintable(laidOut.toPlainText()));
        auto* icon = dialog->findChild<QLabel*>("icon");
        QVERIFY(icon && !icon->pixmap().isNull());
        auto* ok = dialog->findChild<QPushButton*>("IDOK");
        QVERIFY(ok && ok->isDefault());
        QCOMPARE(ok->text(), QString("OK"));
        // The button at the top right, the version text left of it.
        QVERIFY(ok->geometry().right() < dialog->width());
        QVERIFY(ok->geometry().top() < dialog->findChild<QLabel*>("version")->geometry().top());
        // Together with the check above it puts the button to the right of the version text and
        // higher up.
        QVERIFY(ok->geometry().left() > dialog->findChild<QLabel*>("version")->geometry().right());
        QVERIFY(dialog->width() > dialog->height());
        // Set before the dialog is closed, so that it stands for the checks alone, whichever way
        // of closing follows.
        checked = true;

        if (close == "ok")
            QTest::mouseClick(ok, Qt::LeftButton);
        else if (close == "enter")
            QTest::keyClick(dialog, Qt::Key_Return);
        else if (close == "escape")
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            dialog->close();
    });
    // The toolbar's last button.
    QTest::mouseClick(ButtonOf(Frame(), ID_APP_ABOUT), Qt::LeftButton);
    QTRY_VERIFY(answers.Done());
    QVERIFY(checked);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QVERIFY2(!seen, "the About box outlived its command");
}

// Marks the first dialog by renaming it. If the command kept one dialog and showed it again, the
// second answer would find "visited" in place of the original object name.
void TestAppCommands::twoAboutCommandsShowTwoFreshDialogs() {
    DialogAnswerer answers;
    QList<QString> names;
    for (int i = 0; i < 2; ++i)
        answers.Then([&names](QWidget* widget) {
            QVERIFY(qobject_cast<CAboutDlg*>(widget));
            // A fresh dialog each time: nothing left from the one before.
            QCOMPARE(widget->objectName(), QString("IDD_ABOUTBOX"));
            widget->setObjectName("visited");
            names << widget->findChild<QLabel*>("version")->text();
            static_cast<QDialog*>(widget)->accept();
        });
    QAction* about = Frame()->Action(ID_APP_ABOUT);
    about->trigger();
    about->trigger();
    // Read right after the second trigger() without waiting, so each trigger() must return only
    // once its dialog has been answered.
    QCOMPARE(answers.Seen(), 2);
    QCOMPARE(names, (QList<QString>{"QOR Version 0.0.2", "QOR Version 0.0.2"}));
}

// A desktop whose standard buttons carry icons.
class ButtonIconsStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        // Changes this one hint and leaves all others to the style underneath, so a difference in
        // the message box can come only from the button icons.
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// typeIcon is true in each row whose icon is not NoIcon. The rows with overWindow false hide the
// frame first, as at start-up, when no window can lend the box its icon.
void TestAppCommands::messageBoxesLookAlike_data() {
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("icon");
    QTest::addColumn<bool>("overWindow");  // else none is shown (start-up)
    QTest::addColumn<bool>("buttonIcons"); // the desktop gives buttons icons
    QTest::addColumn<bool>("typeIcon");
    const int ok = QMessageBox::Ok;
    const int yesNoCancel = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    QTest::newRow("OK") << ok << int(QMessageBox::NoIcon) << true << false << false;
    QTest::newRow("OK, exclamation") << ok << int(QMessageBox::Warning) << true << false << true;
    QTest::newRow("OK, over no window")
        << ok << int(QMessageBox::Warning) << false << false << true;
    QTest::newRow("OK, desktop with button icons")
        << ok << int(QMessageBox::Warning) << true << true << true;
    QTest::newRow("Yes/No/Cancel, desktop with button icons")
        << yesNoCancel << int(QMessageBox::Question) << false << true << true;
}

// Every box carries the program's icon, whether a window is there to lend
// it or not, its type's icon only when it has a type, and buttons of text
// alone, whatever the desktop gives standard buttons.
void TestAppCommands::messageBoxesLookAlike() {
    QFETCH(int, buttons);
    QFETCH(int, icon);
    QFETCH(bool, overWindow);
    QFETCH(bool, buttonIcons);
    QFETCH(bool, typeIcon);
    // Kept by name, because setStyle() deletes the style it replaces and a pointer to the old one
    // could not be given back.
    const QString style = QApplication::style()->name();
    if (buttonIcons)
        QApplication::setStyle(new ButtonIconsStyle);
    // Puts the style back even when a check fails. The hidden frame needs no such care, as init()
    // shows it before the next row.
    const auto restore = qScopeGuard([&] {
        if (buttonIcons)
            QApplication::setStyle(style);
    });
    if (!overWindow)
        Frame()->hide();

    // The answer only collects what it sees and the checks follow once the box is closed: one that
    // failed inside would return before the click and leave the box open.
    QImage windowIcon;
    QStringList iconButtons;
    bool hasTypeIcon = false;
    int buttonCount = 0;
    qortest::WhenModal<QMessageBox>([&](QMessageBox* box) {
        windowIcon = box->windowIcon().pixmap(32, 32).toImage();
        hasTypeIcon = !box->iconPixmap().isNull();
        for (QAbstractButton* button : box->buttons()) {
            ++buttonCount;
            if (!button->icon().isNull())
                iconButtons << button->text();
        }
        // Any button would do, as the answer is not looked at; the click is there to end the box
        // so that AskUser returns.
        QTest::mouseClick(box->buttons().first(), Qt::LeftButton);
    });
    // Waits for the answer, so the one above has to be in place before this call.
    AskUser("A message", QMessageBox::StandardButtons(buttons), QMessageBox::Icon(icon));

    const QImage program = AppIcon().pixmap(32, 32).toImage();
    // Without this check two missing icons would count as equal and the comparison below would
    // pass for nothing.
    QVERIFY(!program.isNull());
    QCOMPARE(windowIcon, program);
    QCOMPARE(hasTypeIcon, typeIcon);
    // A box without buttons would have no button icons either; this makes sure that the empty list
    // below means something.
    QVERIFY(buttonCount >= 1);
    QVERIFY2(iconButtons.isEmpty(), qPrintable(iconButtons.join(", ")));
}

// Creates the QApplication before the test object's slots run, so the program's own application
// object finds one when initTestCase starts it. The include below is needed because a class with
// Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(TestAppCommands)
#include "tst_appcommands.moc"
