// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/MainFrm.h"

#include "app/Resources.h"
#include "base/FileException.h"
#include "shell/FloatingBar.h"
#include "shell/KeyboardState.h"
#include "shell/NativePath.h"
#include "shell/Prompts.h"
#include "shell/RecentFileList.h"
#include "view/QORView.h"
#include "view/print/PrintSupport.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QDir>
#include <QIconEngine>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QSessionManager>
#include <QShortcut>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyleOption>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <new>
#include <optional>
#include <sys/stat.h>

namespace {

// Disabled menu items can be highlighted too, so the status bar tells what
// they would do.
class MenuStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_Menu_AllowActiveAndDisabled)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QStyle* MenusStyle() {
    // Lives for the whole run: menus may outlive any owner given to it.
    static QStyle* style = new MenuStyle;
    return style;
}

// An icon made only when it is first drawn or measured. Until then it counts
// as an icon (the style's own are never null).
class DeferredIconEngine : public QIconEngine {
public:
    explicit DeferredIconEngine(std::function<QIcon()> make) : m_Make(std::move(make)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Icon().pixmap(size, 1.0, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return Icon().availableSizes(mode, state);
    }
    bool isNull() override { return m_Icon && m_Icon->isNull(); }
    QIconEngine* clone() const override { return new DeferredIconEngine(*this); }

private:
    QIcon& Icon() {
        if (!m_Icon)
            m_Icon = m_Make();
        return *m_Icon;
    }

    std::function<QIcon()> m_Make;
    std::optional<QIcon> m_Icon;
};

// Every menu bar and toolbar makes the button that shows what does not fit,
// and asks the style for its icon at once; a style that reads it from a file
// has Qt load every image format plugin there is to recognise it. The bars
// of this program rarely overflow: the icon is asked for when it is shown.
class DeferredBarIconsStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QIcon standardIcon(StandardPixmap which, const QStyleOption* option,
                       const QWidget* widget) const override {
        // Only a plain option can be kept for later as it is.
        if ((option && option->type != QStyleOption::SO_Default) ||
            (which != SP_ToolBarHorizontalExtensionButton &&
             which != SP_ToolBarVerticalExtensionButton))
            return QProxyStyle::standardIcon(which, option, widget);
        std::optional<QStyleOption> kept;
        if (option) {
            kept = *option;
            kept->styleObject = nullptr; // may be gone by then
        }
        return QIcon(new DeferredIconEngine([style = QPointer<const QStyle>(baseStyle()), which,
                                             kept, on = QPointer<const QWidget>(widget)] {
            return style ? style->standardIcon(which, kept ? &*kept : nullptr, on) : QIcon();
        }));
    }
};

// The application's style, whatever it is, under the one above; once, and
// not under a style sheet, whose own style must stay outermost.
void DeferBarIcons() {
    QStyle* current = QApplication::style();
    if (!qApp->styleSheet().isEmpty() || dynamic_cast<DeferredBarIconsStyle*>(current))
        return;
    QApplication::setStyle(new DeferredBarIconsStyle(current));
}

// A command: its id, menu text (after a tab, the keys the menu shows), its
// keys, the short text of its tooltip, the status bar's prompt and what it
// does (none: disabled). A save or a print runs after the open edit ends.
struct CommandEntry {
    int id;
    const char* text; // nullptr: the short text
    std::initializer_list<QKeyCombination> keys;
    const char* tip;
    const char* prompt;
    std::function<void(CMainFrame&)> run;
    bool afterEdit = false;
};

// How many recent files the File menu lists.
constexpr int kRecentFiles = 4;

const CommandEntry kCommands[] = {
    {ID_FILE_NEW, nullptr, {Qt::CTRL | Qt::Key_N}, "New", "Create a new document",
     &CMainFrame::OnFileNew},
    {ID_FILE_OPEN, "&Open...\tCtrl+O", {Qt::CTRL | Qt::Key_O}, "Open", "Open an existing document",
     &CMainFrame::OnFileOpen, true},
    {ID_FILE_SAVE, "&Save\tCtrl+S", {Qt::CTRL | Qt::Key_S}, "Save", "Save the active document",
     &CMainFrame::OnFileSave, true},
    {ID_FILE_SAVE_AS, "Save &As...", {}, "Save As", "Save the active document with a new name",
     &CMainFrame::OnFileSaveAs, true},
    {ID_FILE_PRINT, "&Print...\tCtrl+P", {Qt::CTRL | Qt::Key_P}, "Print",
     "Print the active document", [](CMainFrame& f) { AfxFilePrint(*f.GetActiveView()); }, true},
    {ID_FILE_PRINT_PREVIEW, "Print Pre&view", {}, "Print Preview", "Display full pages",
     [](CMainFrame& f) { AfxFilePrintPreview(*f.GetActiveView()); }, true},
    {ID_FILE_PRINT_SETUP, "P&rint Setup...", {}, "Print Setup",
     "Change the printer and printing options", [](CMainFrame& f) { AfxPrintSetup(&f); }},
    {ID_APP_EXIT, "E&xit", {}, "Exit", "Quit the application; prompts to save documents",
     &CMainFrame::close},
    {ID_EDIT_UNDO, "&Undo\tCtrl+Z", {Qt::CTRL | Qt::Key_Z, Qt::ALT | Qt::Key_Backspace}, "Undo",
     "Undo the last action", nullptr},
    {ID_EDIT_CUT, "Cu&t\tCtrl+X", {Qt::CTRL | Qt::Key_X, Qt::SHIFT | Qt::Key_Delete}, "Cut",
     "Cut the selection and put it on the Clipboard", nullptr},
    {ID_EDIT_COPY, "&Copy\tCtrl+C", {Qt::CTRL | Qt::Key_C, Qt::CTRL | Qt::Key_Insert}, "Copy",
     "Copy the selection and put it on the Clipboard", nullptr},
    {ID_EDIT_PASTE, "&Paste\tCtrl+V", {Qt::CTRL | Qt::Key_V, Qt::SHIFT | Qt::Key_Insert}, "Paste",
     "Insert Clipboard contents", nullptr},
    {ID_VIEW_TOOLBAR, "&Toolbar", {}, "Toggle ToolBar", "Show or hide the toolbar",
     [](CMainFrame& f) { f.ToggleBar(ID_VIEW_TOOLBAR); }},
    {ID_VIEW_STATUS_BAR, "&Status Bar", {}, "Toggle StatusBar", "Show or hide the status bar",
     [](CMainFrame& f) { f.ToggleBar(ID_VIEW_STATUS_BAR); }},
    {ID_APP_ABOUT, "&About QOR...", {}, "About",
     "Display program information, version number and copyright",
     [](CMainFrame& f) { emit f.aboutRequested(); }},
    // A single pane: nothing to switch to.
    {ID_NEXT_PANE, nullptr, {QKeyCombination(Qt::Key_F6)}, "Next Pane",
     "Switch to the next window pane", [](CMainFrame&) {}},
    {ID_PREV_PANE, nullptr, {Qt::SHIFT | Qt::Key_F6}, "Previous Pane",
     "Switch back to the previous window pane", [](CMainFrame&) {}},
};

// The commands that show and hide a bar: checked while it shows.
constexpr int kBars[] = {ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR};

// The menus, by command id (0: a separator). The File menu has no New item:
// Ctrl+N and the toolbar carry it out.
struct MenuEntry {
    const char* title;
    std::initializer_list<int> ids;
};
const MenuEntry kMenus[] = {
    {"&File",
     {ID_FILE_OPEN, ID_FILE_SAVE, ID_FILE_SAVE_AS, 0, ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW,
      ID_FILE_PRINT_SETUP, 0, ID_FILE_MRU_FILE1, ID_FILE_MRU_FILE2, ID_FILE_MRU_FILE3,
      ID_FILE_MRU_FILE4, 0, ID_APP_EXIT}},
    {"&Edit", {ID_EDIT_UNDO, 0, ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE}},
    {"&View", {ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR}},
    {"&Help", {ID_APP_ABOUT}},
};

// The toolbar: one image of the strip per button, in order (0: a separator).
const int kToolBar[] = {
    ID_FILE_NEW,  ID_FILE_OPEN,  ID_FILE_SAVE, 0,  ID_EDIT_CUT,
    ID_EDIT_COPY, ID_EDIT_PASTE, 0, ID_FILE_PRINT, ID_APP_ABOUT,
};
const QSize kButtonImage(16, 15);

// The status bar's lock-key panes: their texts and keys.
const struct {
    int id;
    const char* text;
    CKeyboardState::Lock lock;
} kIndicators[] = {{ID_INDICATOR_CAPS, "CAP", CKeyboardState::CapsLock},
                   {ID_INDICATOR_NUM, "NUM", CKeyboardState::NumLock},
                   {ID_INDICATOR_SCRL, "SCRL", CKeyboardState::ScrollLock}};

// The lock keys can change while another window has the keyboard, and not
// every change arrives as a key event: look again now and then while active.
constexpr int kIndicatorPollMs = 500;

QString FirstLocalFile(const QMimeData* data) {
    if (!data || !data->hasUrls())
        return QString();
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile() || url.toLocalFile().isEmpty())
            continue;
        // toLocalFile() would replace the bytes of a name that is not UTF-8;
        // the percent-encoded path still has them.
        if (!url.host().isEmpty())
            return url.toLocalFile(); // a share: not a path of bytes here
        return AfxFromNative(
            QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
    }
    return QString();
}

// The one boundary of a command that reads or writes the file: what the
// core raised is told once; false then.
template <typename Step> bool Reported(Step step, const QString& memoryText) {
    try {
        return step();
    } catch (const CFileException& e) {
        TellUser(AfxFromNative(QByteArray(e.what())));
    } catch (const CDocumentError& e) {
        TellUser(QString::fromUtf8(e.what()), QMessageBox::NoIcon);
    } catch (const std::bad_alloc&) {
        TellUser(memoryText);
    }
    return false;
}

} // namespace

CMainFrame::CMainFrame(CRecentFileList& recentFiles) : m_RecentFiles(recentFiles) {
    resize(640, 480);
    setWindowIcon(AppIcon());
    setWindowTitle(AppTitle());
    connect(qApp, &QGuiApplication::commitDataRequest, this, &CMainFrame::OnCommitDataRequest);
    CreateCommands();
    CreateBars();
    m_pView = new CQORView(this);
    m_pView->SetDocument(&m_Doc);
    m_pView->installEventFilter(this);
    setCentralWidget(m_pView);
    connect(&m_Doc, &CQORDoc::titleChanged, this, [this](const QString& title) {
        setWindowTitle(title + QStringLiteral(" - ") + AppTitle());
    });
    UpdateRecentFileMenu();

    if (CKeyboardState::Read()) {
        m_pIndicatorTimer = new QTimer(this);
        m_pIndicatorTimer->setInterval(kIndicatorPollMs);
        connect(m_pIndicatorTimer, &QTimer::timeout, this, &CMainFrame::OnUpdateKeyIndicators);
        connect(qApp, &QApplication::focusChanged, this, &CMainFrame::OnUpdateKeyIndicators);
        qApp->installEventFilter(this);
    }
    OnUpdateKeyIndicators();
    OnUpdateCmdUI();
}

CMainFrame::~CMainFrame() {
    if (m_pIndicatorTimer)
        qApp->removeEventFilter(this);
    // The view's items point into the document.
    delete m_pView;
}

void CMainFrame::CreateCommands() {
    const auto add = [this](const CommandEntry& entry) {
        auto* action = new QAction(this);
        action->setObjectName(QStringLiteral("command%1").arg(entry.id));
        const QString tip = QString::fromUtf8(entry.tip ? entry.tip : "");
        // The menu shows the part after the tab as the keys' text.
        const QString text = entry.text ? QString::fromUtf8(entry.text) : tip;
        action->setText(text);
        const QString plain =
            QString(text).section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'));
        action->setIconText(tip.isEmpty() ? plain : tip);
        action->setToolTip(tip.isEmpty() ? plain : tip);
        action->setStatusTip(QString::fromUtf8(entry.prompt));
        action->setShortcuts(QList<QKeySequence>(entry.keys.begin(), entry.keys.end()));
        action->setCheckable(std::ranges::find(kBars, entry.id) != std::end(kBars));
        action->setEnabled(bool(entry.run));
        // A name still being typed is what the user means to save or print;
        // ended as by Enter, so a refused name stops the command.
        if (entry.run)
            connect(action, &QAction::triggered, this,
                    [this, run = entry.run, afterEdit = entry.afterEdit] {
                        if (!afterEdit || m_pView->CommitPendingEdit())
                            run(*this);
                    });
        // Keys work whether a menu shows the command or not.
        addAction(action);
    };
    for (const CommandEntry& entry : kCommands)
        add(entry);
    for (int i = 0; i < kRecentFiles; ++i)
        add({ID_FILE_MRU_FILE1 + i, i == 0 ? "Recent File" : "", {}, nullptr, "Open this document",
             [i](CMainFrame& f) { f.OnOpenRecentFile(i); }, true});

    DeferBarIcons();
    auto* bar = new QMenuBar(this);
    for (const MenuEntry& entry : kMenus) {
        QMenu* menu = bar->addMenu(QString::fromUtf8(entry.title));
        menu->setStyle(MenusStyle());
        menu->installEventFilter(this);
        for (int id : entry.ids) {
            if (id == 0)
                menu->addSeparator();
            else
                menu->addAction(Action(id));
        }
    }
    setMenuBar(bar);
    auto* menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(menuKey, &QShortcut::activated, this, [this] {
        if (!menuBar()->actions().isEmpty())
            menuBar()->setActiveAction(menuBar()->actions().first());
    });
}

void CMainFrame::CreateBars() {
    // Tooltips and status-bar prompts come with the buttons' actions.
    m_ToolBar = addToolBar(tr("Toolbar"));
    m_ToolBar->setObjectName(QStringLiteral("ToolBar"));
    m_ToolBar->setIconSize(kButtonImage);
    const QPixmap strip = ToolBarStrip();
    int image = 0;
    for (int id : kToolBar) {
        if (id == 0) {
            m_ToolBar->addSeparator();
            continue;
        }
        QAction* action = Action(id);
        action->setIcon(QIcon(strip.copy(image++ * kButtonImage.width(), 0, kButtonImage.width(),
                                         kButtonImage.height())));
        // The images belong to the buttons; menus show text only.
        action->setIconVisibleInMenu(false);
        m_ToolBar->addAction(action);
    }
    // Dragged off, it floats as a window that can be reshaped.
    m_pFloatingBar = new CFloatingBar(this, m_ToolBar);
    connect(m_pFloatingBar, &CFloatingBar::changed, this, &CMainFrame::OnUpdateCmdUI);

    QStatusBar* status = statusBar();
    status->setObjectName(QStringLiteral("StatusBar"));
    // The stretching message pane: prompts cover it while shown.
    m_pIdlePane = new QLabel(tr("Ready"), status);
    m_pIdlePane->setObjectName(QStringLiteral("messagePane"));
    status->addWidget(m_pIdlePane, 1);
    for (const auto& [id, text, lock] : kIndicators) {
        auto* pane = new QLabel(status);
        pane->setObjectName(QStringLiteral("indicator%1").arg(id));
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        pane->setAlignment(Qt::AlignCenter);
        // As wide as its text, whether shown or not.
        pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(QString::fromLatin1(text)) +
                              2 * pane->fontMetrics().averageCharWidth());
        status->addPermanentWidget(pane);
    }
    status->installEventFilter(this);
}

QAction* CMainFrame::Action(int id) const {
    return findChild<QAction*>(QStringLiteral("command%1").arg(id), Qt::FindDirectChildrenOnly);
}

QWidget* CMainFrame::GetControlBar(int id) const {
    if (id == ID_VIEW_STATUS_BAR)
        return findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly);
    QDockWidget* floating = m_pFloatingBar ? m_pFloatingBar->FloatingWindow() : nullptr;
    return id != ID_VIEW_TOOLBAR ? nullptr : floating ? floating : static_cast<QWidget*>(m_ToolBar);
}

QLabel* CMainFrame::IndicatorPane(int id) const {
    return findChild<QLabel*>(QStringLiteral("indicator%1").arg(id));
}

void CMainFrame::OnUpdateCmdUI() {
    for (int id : kBars) {
        QWidget* bar = GetControlBar(id);
        if (QAction* action = Action(id)) {
            action->setEnabled(bar != nullptr);
            action->setChecked(bar && !bar->isHidden());
        }
    }
}

void CMainFrame::ToggleBar(int id) {
    if (QWidget* bar = GetControlBar(id))
        bar->setVisible(bar->isHidden());
}

bool CMainFrame::OpenDocumentFile(const QString& path, bool makeVisible) {
    if (!maybeSave())
        return false;
    if (path.isEmpty()) {
        m_Doc.OnNewDocument();
    } else {
        const auto open = [&] {
            m_Doc.OnOpenDocument(path);
            return true;
        };
        if (!Reported(open, tr("Cannot open %1: not enough memory.").arg(path)))
            return false;
        m_RecentFiles.Add(path);
        UpdateRecentFileMenu();
    }
    m_pView->OnInitialUpdate();
    if (makeVisible) {
        if (!isVisible())
            FitToScreen();
        show();
    }
    return true;
}

void CMainFrame::OnFileNew() {
    OpenDocumentFile(QString());
}

void CMainFrame::OnFileOpen() {
    const QString path = PromptFileName(true, m_Doc.GetPathName(), DocumentFilter());
    if (!path.isEmpty())
        OpenDocumentFile(path);
}

bool CMainFrame::OnFileSave() {
    return DoSave(m_Doc.GetPathName());
}

bool CMainFrame::OnFileSaveAs() {
    return DoSave(QString());
}

bool CMainFrame::DoSave(const QString& path) {
    QString name = path;
    if (name.isEmpty()) {
        name = PromptFileName(false, m_Doc.GetPathName().isEmpty() ? m_Doc.GetTitle()
                                                                   : m_Doc.GetPathName(),
                              DocumentFilter());
        if (name.isEmpty())
            return false; // cancelled
    }
    if (!Reported([&] { return m_Doc.OnSaveDocument(name); },
                  tr("Cannot save %1: not enough memory.").arg(name)))
        return false;
    m_Doc.SetPathName(name);
    m_RecentFiles.Add(name);
    UpdateRecentFileMenu();
    return true;
}

bool CMainFrame::maybeSave() {
    // The edit first: the offer to save must know about the typed name.
    if (!m_pView->CommitPendingEdit())
        return false;
    if (!m_Doc.IsModified())
        return true;
    const auto answer = AskUser(tr("Save changes to %1?").arg(m_Doc.GetTitle()),
                                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    return answer == QMessageBox::Yes ? OnFileSave() : answer == QMessageBox::No;
}

void CMainFrame::OnOpenRecentFile(int index) {
    if (index < 0 || index >= m_RecentFiles.GetCount())
        return;
    const QString path = m_RecentFiles.Paths().at(index);
    struct stat st;
    if (::stat(AfxToNative(path).constData(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        TellUser(tr("Cannot open %1: the file no longer exists.\nIt has been removed from "
                    "the recent-file list.")
                     .arg(QDir::toNativeSeparators(path)));
        m_RecentFiles.Remove(index);
        UpdateRecentFileMenu();
        return;
    }
    OpenDocumentFile(path);
}

void CMainFrame::UpdateRecentFileMenu() {
    for (int i = 0; i < kRecentFiles; ++i) {
        QAction* action = Action(ID_FILE_MRU_FILE1 + i);
        const bool listed = i < m_RecentFiles.GetCount();
        // The first entry stays, greyed, while the list is empty.
        action->setText(listed   ? m_RecentFiles.GetDisplayName(i)
                        : i == 0 ? QStringLiteral("Recent File")
                                 : QString());
        action->setVisible(listed || i == 0);
        action->setEnabled(listed);
    }
}

void CMainFrame::FitToScreen() {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // The window manager's frame is known only once the window shows: until
    // then, leave room for a title bar and borders.
    QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (frame.isNull()) {
        const int border = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
        const int title = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
        frame = QMargins(border, title + border, border, border);
    }
    const QSize room = available.size().shrunkBy(frame);
    // The window manager places a window that fits; where there is none,
    // it opens at the top left.
    if (!room.isEmpty() && size().boundedTo(room) != size())
        resize(size().boundedTo(room));
}

bool CMainFrame::event(QEvent* event) {
    if (event->type() == QEvent::StatusTip && m_pIdlePane) {
        const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
        m_pIdlePane->setText(tip.isEmpty() ? tr("Ready") : tip);
        return true;
    }
    return QMainWindow::event(event);
}

void CMainFrame::OnUpdateKeyIndicators() {
    const unsigned locks = CKeyboardState::Read().value_or(0);
    for (const auto& [id, text, lock] : kIndicators)
        if (QLabel* pane = IndicatorPane(id))
            pane->setText((locks & lock) ? QString::fromLatin1(text) : QString());
}

void CMainFrame::OnCommitDataRequest(QSessionManager& manager) {
    // Without leave to interact nothing can be offered or refused.
    if (!manager.allowsInteraction())
        return;
    const bool ok = OnQueryEndSession();
    manager.release();
    if (!ok)
        manager.cancel();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    event->setAccepted(maybeSave());
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    dragMoveEvent(event);
}

void CMainFrame::dragMoveEvent(QDragMoveEvent* event) {
    if (!FirstLocalFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CMainFrame::dropEvent(QDropEvent* event) {
    const QString path = FirstLocalFile(event->mimeData());
    if (path.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Opened once the drop is over: the save offer is modal, and the source
    // of the drag is still waiting for its answer.
    QTimer::singleShot(0, this, [this, path] {
        activateWindow();
        raise();
        OpenDocumentFile(path);
    });
}

void CMainFrame::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && m_pIndicatorTimer) {
        if (isActiveWindow())
            m_pIndicatorTimer->start();
        else
            m_pIndicatorTimer->stop();
        OnUpdateKeyIndicators();
    }
    QMainWindow::changeEvent(event);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type == QEvent::ShowToParent || type == QEvent::HideToParent) &&
        watched == GetControlBar(ID_VIEW_STATUS_BAR))
        OnUpdateCmdUI();
    if (type == QEvent::KeyPress && qobject_cast<QMenu*>(watched)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::NoModifier) {
            // F10 again: out of the menus, back to where the keyboard was.
            static_cast<QMenu*>(watched)->hide();
            menuBar()->setActiveAction(nullptr);
            return true;
        }
    }
    if ((type == QEvent::KeyPress || type == QEvent::ShortcutOverride) && watched == m_pView) {
        // The key of a disabled command carries out nothing and is not
        // given to the tree (Ctrl+C copies nothing there either).
        const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
        for (const QAction* action : actions())
            if (!action->isEnabled() && action->shortcuts().contains(pressed)) {
                event->accept();
                return true;
            }
    }
    if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && m_pIndicatorTimer &&
        isActiveWindow()) {
        const auto key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_CapsLock || key == Qt::Key_NumLock || key == Qt::Key_ScrollLock)
            QTimer::singleShot(0, this, &CMainFrame::OnUpdateKeyIndicators);
    }
    return QMainWindow::eventFilter(watched, event);
}
