/*
 * Ties a main window to one view and, through that view, to its document. Caption and close
 * handling reach the document by way of the active view, so SetActiveView must come before
 * InitialUpdateFrame. With no document the caption is the bare application title.
 */
#include "framework/FrameWnd.h"

#include "framework/Document.h"
#include "framework/MessageBox.h"
#include "framework/View.h"

#include <QCloseEvent>

CFrameWnd::CFrameWnd(QWidget* parent) : QMainWindow(parent) {}

CFrameWnd::~CFrameWnd() = default;

bool CFrameWnd::LoadFrame(int /*resourceId*/) {
    return OnCreate() != -1;
}

int CFrameWnd::OnCreate() {
    return 0;
}

void CFrameWnd::SetActiveView(CView* view) {
    m_pActiveView = view;
    // Qt deletes a central widget it replaces; a null view leaves the old one in place.
    if (view && view->GetWidget() != centralWidget())
        setCentralWidget(view->GetWidget());
}

CDocument* CFrameWnd::GetActiveDocument() const {
    return m_pActiveView ? m_pActiveView->GetDocument() : nullptr;
}

void CFrameWnd::InitialUpdateFrame(CDocument* document, bool makeVisible) {
    if (m_pActiveView)
        m_pActiveView->OnInitialUpdate();
    // Drops the earlier document's link, so repeated calls don't stack title updates.
    QObject::disconnect(m_TitleConnection);
    if (document)
        m_TitleConnection =
            connect(document, &CDocument::titleChanged, this, [this] { OnUpdateFrameTitle(); });
    OnUpdateFrameTitle();
    if (makeVisible)
        show();
}

void CFrameWnd::OnUpdateFrameTitle() {
    CDocument* document = GetActiveDocument();
    QString title = AfxGetAppTitle();
    if (document)
        title = document->GetTitle() + " - " + title;
    setWindowTitle(title);
}

void CFrameWnd::closeEvent(QCloseEvent* event) {
    CDocument* document = GetActiveDocument();
    // False from SaveModified keeps the window open.
    if (document && !document->SaveModified()) {
        event->ignore();
        return;
    }
    event->accept();
}
