// SPDX-License-Identifier: GPL-3.0-or-later
#include "framework/FrameWnd.h"

#include "framework/CommandBuilder.h"
#include "framework/Document.h"
#include "framework/KeyboardState.h"
#include "framework/MessageBox.h"
#include "framework/NativePath.h"
#include "framework/RecentFileList.h"
#include "framework/View.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QScreen>
#include <QShortcut>
#include <QStatusTipEvent>
#include <QStyle>
#include <QWindow>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QSessionManager>
#include <QTimer>
#include <QUrl>

#include <array>

namespace {

const char kWindowIdProperty[] = "qorWindowId";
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
        return AfxFromNative(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
    }
    return QString();
}

// Commands that save, print or replace the document and do something
// first (a dialog, a look at the file). New and a replacing open end the
// edit in the template's OpenDocumentFile, Exit in CanCloseFrame.
bool IsDocumentCommand(int id) {
    switch (id) {
    case ID_FILE_OPEN:
    case ID_FILE_SAVE:
    case ID_FILE_SAVE_AS:
    case ID_FILE_PRINT:
    case ID_FILE_PRINT_DIRECT:
    case ID_FILE_PRINT_PREVIEW:
        return true;
    default:
        return id >= ID_FILE_MRU_FILE1 && id <= ID_FILE_MRU_FILE16;
    }
}

} // namespace

CFrameWnd::CFrameWnd(QWidget* parent) : QMainWindow(parent) {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::commitDataRequest, this, &CFrameWnd::OnCommitDataRequest);
}

CFrameWnd::~CFrameWnd() {
    if (m_pIndicatorTimer)
        qApp->removeEventFilter(this);
}

bool CFrameWnd::LoadFrame(int resourceId, const CCreateContext& context) {
    resize(640, 480);
    m_pNextTarget = context.m_pNextTarget;
    m_strTitle = context.m_strTitle;
    const CResources* resources = AfxGetResources();
    if (resources && resources->frameId == resourceId) {
        m_pCommands = new CCommandBuilder(*resources, this);
        connect(m_pCommands, &CCommandBuilder::command, this, &CFrameWnd::OnCommand);
        QMenuBar* bar = m_pCommands->CreateMenuBar();
        for (QMenu* menu : bar->findChildren<QMenu*>())
            menu->installEventFilter(this);
        auto* menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
        connect(menuKey, &QShortcut::activated, this, &CFrameWnd::OnMenuKey);
        const QIcon icon = resources->LoadIcon(resourceId);
        if (!icon.isNull())
            setWindowIcon(icon);
        if (context.m_pRecentFiles)
            m_pCommands->SetRecentFiles(*context.m_pRecentFiles);
    }
    setWindowTitle(AfxGetAppTitle());
    if (OnCreate() == -1)
        return false;

    if (m_pCommands &&
        (m_pCommands->IndicatorPane(ID_INDICATOR_CAPS) ||
         m_pCommands->IndicatorPane(ID_INDICATOR_NUM) ||
         m_pCommands->IndicatorPane(ID_INDICATOR_SCRL)) &&
        CKeyboardState::Read()) {
        m_pIndicatorTimer = new QTimer(this);
        m_pIndicatorTimer->setInterval(kIndicatorPollMs);
        connect(m_pIndicatorTimer, &QTimer::timeout, this, &CFrameWnd::OnUpdateKeyIndicators);
        connect(qApp, &QApplication::focusChanged, this, &CFrameWnd::OnUpdateKeyIndicators);
        qApp->installEventFilter(this);
    }
    OnUpdateKeyIndicators();
    OnUpdateCmdUI();
    return true;
}

int CFrameWnd::OnCreate() {
    return 0;
}

void CFrameWnd::SetActiveView(CView* view) {
    if (m_pActiveView && m_pActiveView->GetWidget())
        m_pActiveView->GetWidget()->removeEventFilter(this);
    m_pActiveView = view;
    if (view) {
        if (view->GetWidget() != centralWidget())
            setCentralWidget(view->GetWidget());
        if (view->GetWidget())
            view->GetWidget()->installEventFilter(this);
    }
    // The view and its document are the first on the route.
    OnUpdateCmdUI();
}

CDocument* CFrameWnd::GetActiveDocument() const {
    return m_pActiveView ? m_pActiveView->GetDocument() : nullptr;
}

void CFrameWnd::InitialUpdateFrame(CDocument* document, bool makeVisible) {
    if (m_pActiveView)
        m_pActiveView->OnInitialUpdate();
    QObject::disconnect(m_TitleConnection);
    if (document)
        m_TitleConnection =
            connect(document, &CDocument::titleChanged, this, [this] { OnUpdateFrameTitle(); });
    OnUpdateFrameTitle();
    OnUpdateCmdUI();
    if (makeVisible) {
        if (!isVisible())
            FitToScreen();
        show();
    }
}

void CFrameWnd::FitToScreen() {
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
    if (room.isEmpty())
        return;
    // The window manager places a window that fits; where there is none,
    // it opens at the top left.
    const QSize fitted = size().boundedTo(room);
    if (fitted != size())
        resize(fitted);
}

void CFrameWnd::OnMenuKey() {
    QMenuBar* bar = menuBar();
    if (!bar || bar->actions().isEmpty())
        return;
    bar->setActiveAction(bar->actions().first());
}

bool CFrameWnd::event(QEvent* event) {
    if (event->type() == QEvent::StatusTip && m_pCommands && m_pCommands->IdlePane()) {
        const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
        m_pCommands->IdlePane()->setText(
            tip.isEmpty() ? m_pCommands->Resources().LoadString(AFX_IDS_IDLEMESSAGE) : tip);
        return true;
    }
    return QMainWindow::event(event);
}

void CFrameWnd::OnUpdateFrameTitle() {
    CDocument* document = GetActiveDocument();
    QString title = AfxGetAppTitle();
    if (document && !m_strTitle.isEmpty())
        title = m_strTitle;
    if (document)
        title = document->GetTitle() + " - " + title;
    setWindowTitle(title);
}

CCmdTarget::Handler CFrameWnd::OnCmdMsg(int id) {
    // The view's standard print commands.
    if (CView* view = GetActiveView()) {
        switch (id) {
        case ID_FILE_PRINT:
            return [view] { view->OnFilePrint(); };
        case ID_FILE_PRINT_DIRECT:
            return [view] { view->OnFilePrint(true); };
        case ID_FILE_PRINT_PREVIEW:
            return [view] { view->OnFilePrintPreview(); };
        default:
            break;
        }
    }
    // The document's Save and Save As.
    if (CDocument* document = GetActiveDocument()) {
        switch (id) {
        case ID_FILE_SAVE:
            return [document] { document->DoFileSave(); };
        case ID_FILE_SAVE_AS:
            return [document] { document->DoSave(QString()); };
        default:
            break;
        }
    }
    // The frame's own.
    switch (id) {
    case ID_VIEW_TOOLBAR:
    case ID_VIEW_STATUS_BAR:
        if (QWidget* bar = GetControlBar(id))
            return [this, bar] { ShowControlBar(bar, bar->isHidden()); };
        break;
    case ID_NEXT_PANE:
    case ID_PREV_PANE:
        // A single pane: nothing to switch to.
        return [] {};
    default:
        break;
    }
    return m_pNextTarget ? m_pNextTarget->OnCmdMsg(id) : Handler();
}

void CFrameWnd::OnCommand(int id) {
    // A key may arrive for a command that has no handler (any more).
    const Handler handler = OnCmdMsg(id);
    if (!handler)
        return;
    // A name still being typed is what the user means to save or print; the
    // same ending as Enter, so a refused name stops the command and stays
    // in its editor.
    if (IsDocumentCommand(id) && m_pActiveView && !m_pActiveView->CommitPendingEdit())
        return;
    handler();
}

void CFrameWnd::OnUpdateCmdUI() {
    if (!m_pCommands)
        return;
    const QList<int> ids = m_pCommands->CommandIds();
    UpdateCommandUI(ids);
}

void CFrameWnd::UpdateCommandUI(std::span<const int> ids) {
    if (!m_pCommands)
        return;
    m_pCommands->UpdateCommandUI(
        ids, [this](int id) { return static_cast<bool>(OnCmdMsg(id)); },
        [this](int id) {
            QWidget* bar = GetControlBar(id);
            return bar && !bar->isHidden();
        });
}

void CFrameWnd::SetRecentFiles(const CRecentFileList& list) {
    if (!m_pCommands)
        return;
    m_pCommands->SetRecentFiles(list);
    static constexpr auto kEntries = [] {
        std::array<int, kRecentFileIds> ids{};
        for (int i = 0; i < kRecentFileIds; ++i)
            ids[i] = ID_FILE_MRU_FILE1 + i;
        return ids;
    }();
    UpdateCommandUI(kEntries);
}

void CFrameWnd::OnUpdateKeyIndicators() {
    if (!m_pCommands)
        return;
    const unsigned locks = CKeyboardState::Read().value_or(0);
    m_pCommands->SetIndicator(ID_INDICATOR_CAPS, locks & CKeyboardState::CapsLock);
    m_pCommands->SetIndicator(ID_INDICATOR_NUM, locks & CKeyboardState::NumLock);
    m_pCommands->SetIndicator(ID_INDICATOR_SCRL, locks & CKeyboardState::ScrollLock);
}

QWidget* CFrameWnd::GetControlBar(int id) const {
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->property(kWindowIdProperty).toInt() == id)
            return child;
    return nullptr;
}

void CFrameWnd::SetControlBarId(QWidget* bar, int id) {
    bar->setProperty(kWindowIdProperty, id);
    // However it is shown or hidden (its toggle, the toolbar's own menu).
    bar->installEventFilter(this);
    const int ids[] = {id};
    UpdateCommandUI(ids);
}

void CFrameWnd::ShowControlBar(QWidget* bar, bool show) {
    if (bar)
        bar->setVisible(show);
}

void CFrameWnd::DragAcceptFiles(bool accept) {
    setAcceptDrops(accept);
}

bool CFrameWnd::CanCloseFrame() {
    // The edit first: the offer to save must know about the typed name.
    if (m_pActiveView && !m_pActiveView->CommitPendingEdit())
        return false;
    CDocument* document = GetActiveDocument();
    return !document || document->SaveModified();
}

bool CFrameWnd::OnQueryEndSession() {
    return CanCloseFrame();
}

void CFrameWnd::OnCommitDataRequest(QSessionManager& manager) {
    // Without leave to interact nothing can be offered or refused.
    if (!manager.allowsInteraction())
        return;
    const bool ok = OnQueryEndSession();
    manager.release();
    if (!ok)
        manager.cancel();
}

void CFrameWnd::closeEvent(QCloseEvent* event) {
    if (!CanCloseFrame()) {
        event->ignore();
        return;
    }
    event->accept();
}

void CFrameWnd::dragEnterEvent(QDragEnterEvent* event) {
    if (!FirstLocalFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CFrameWnd::dragMoveEvent(QDragMoveEvent* event) {
    if (!FirstLocalFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CFrameWnd::dropEvent(QDropEvent* event) {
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
        emit fileDropped(path);
    });
}

void CFrameWnd::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && m_pIndicatorTimer) {
        if (isActiveWindow())
            m_pIndicatorTimer->start();
        else
            m_pIndicatorTimer->stop();
        OnUpdateKeyIndicators();
    }
    QMainWindow::changeEvent(event);
}

bool CFrameWnd::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::ShowToParent || type == QEvent::HideToParent) {
        const int id = watched->property(kWindowIdProperty).toInt();
        if (id != 0 && watched->parent() == this) {
            const int ids[] = {id};
            UpdateCommandUI(ids);
        }
    }
    if (type == QEvent::KeyPress && qobject_cast<QMenu*>(watched)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::NoModifier) {
            // F10 again: out of the menus, back to where the keyboard was.
            static_cast<QMenu*>(watched)->hide();
            if (QMenuBar* bar = menuBar())
                bar->setActiveAction(nullptr);
            return true;
        }
    }
    if ((type == QEvent::KeyPress || type == QEvent::ShortcutOverride) && m_pCommands &&
        m_pActiveView && watched == m_pActiveView->GetWidget() &&
        m_pCommands->IsDisabledAccelerator(static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && m_pIndicatorTimer &&
        isActiveWindow()) {
        const auto key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_CapsLock || key == Qt::Key_NumLock || key == Qt::Key_ScrollLock)
            QTimer::singleShot(0, this, &CFrameWnd::OnUpdateKeyIndicators);
    }
    return QMainWindow::eventFilter(watched, event);
}
