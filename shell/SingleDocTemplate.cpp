// SPDX-License-Identifier: GPL-3.0-or-later
#include "framework/SingleDocTemplate.h"

#include "framework/Document.h"
#include "base/FileException.h"
#include "framework/FrameWnd.h"
#include "framework/MessageBox.h"
#include "framework/NativePath.h"
#include "framework/View.h"

#include <QWidget>
#include <new>

namespace {

// A file error raised by a document step ends the command with one report.
template <typename Step> bool RunStep(Step step, const QString& path) {
    // Exception types other than these two pass on to the caller. A step that returns false is
    // passed through with no message from here.
    try {
        return step();
    } catch (const CFileException& e) {
        AfxMessageBox(AfxFromNative(QByteArray(e.what())), MB_OK | MB_ICONEXCLAMATION);
    } catch (const std::bad_alloc&) {
        AfxMessageBox(QObject::tr("Cannot open %1: not enough memory.").arg(path),
                      MB_OK | MB_ICONEXCLAMATION);
    }
    return false;
}

} // namespace

// Empty fields are kept when the string is split, so that each field stays at its DocStringIndex:
// "A\n\nB" gives "A", an empty docName and "B".
CSingleDocTemplate::CSingleDocTemplate(int resourceId, const QString& docString,
                                       DocumentFactory createDocument, FrameFactory createFrame,
                                       ViewFactory createView)
    : m_nIDResource(resourceId), m_DocStrings(docString.split(QLatin1Char('\n'))),
      m_CreateDocument(std::move(createDocument)), m_CreateFrame(std::move(createFrame)),
      m_CreateView(std::move(createView)) {}

CSingleDocTemplate::~CSingleDocTemplate() {
    // The frame owns the view; the view may still look at the document.
    delete m_pFrame;
    // Neither pointer can be stale here: the destroyed handlers set in OpenDocumentFile clear them
    // when someone else deletes the objects.
    delete m_pDocument;
}

QString CSingleDocTemplate::GetDocString(DocStringIndex index) const {
    // A document string with fewer fields gives an empty string for those it lacks.
    return index < m_DocStrings.size() ? m_DocStrings.at(index) : QString();
}

CFileFilter CSingleDocTemplate::GetFileFilter() const {
    return {GetDocString(filterName), GetDefaultSuffix()};
}

QStringList CSingleDocTemplate::GetFilters() const {
    return GetFileFilter().NameFilters();
}

QString CSingleDocTemplate::GetDefaultSuffix() const {
    QString ext = GetDocString(filterExt);
    // One leading dot goes, not more: "..kx" becomes ".kx".
    if (ext.startsWith(QLatin1Char('.')))
        ext.remove(0, 1);
    return ext;
}

bool CSingleDocTemplate::MatchesExtension(const QString& path) const {
    const QString suffix = GetDefaultSuffix();
    // Without this test an empty suffix would match every path that ends in a dot.
    if (suffix.isEmpty())
        return false;
    // The dot is part of the comparison: with the suffix "KX", "a.kx" matches and "akx" does not.
    return path.endsWith(QLatin1Char('.') + suffix, Qt::CaseInsensitive);
}

CDocument* CSingleDocTemplate::OpenDocumentFile(const QString& path, bool makeVisible) {
    // A name still being typed is part of the document that goes: it is
    // taken (or refused) before the offer to save, whatever asked for the
    // replacement (a command, a recent file, a drop).
    if (m_pView && !m_pView->CommitPendingEdit())
        return nullptr;
    // Both refusals come before anything is created or reset, so the current document stays as it
    // is.
    if (m_pDocument && !m_pDocument->SaveModified())
        return nullptr;

    bool created = false;
    // The members are set only once document, frame and view all exist. A failure halfway deletes
    // what was made and leaves them null, so the next call tries again.
    if (!m_pDocument) {
        CDocument* document = m_CreateDocument ? m_CreateDocument() : nullptr;
        if (!document)
            return nullptr;
        CFrameWnd* frame = m_CreateFrame ? m_CreateFrame() : nullptr;
        // A copy, so that setting the title does not alter the context kept for later frames.
        CCreateContext context = m_Context;
        context.m_strTitle = GetDocString(windowTitle);
        if (!frame || !frame->LoadFrame(m_nIDResource, context)) {
            delete frame;
            delete document;
            return nullptr;
        }
        CView* view = m_CreateView ? m_CreateView(frame) : nullptr;
        if (!view) {
            delete frame;
            delete document;
            return nullptr;
        }
        view->m_pDocument = document;
        frame->SetActiveView(view);
        document->SetFileFilter(GetFileFilter());
        connect(document, &CDocument::saved, this, &CSingleDocTemplate::documentSaved);
        m_pDocument = document;
        m_pFrame = frame;
        m_pView = view;
        // Someone else may delete them (closing the program): forget them then.
        connect(frame, &QObject::destroyed, this, [this, frame] {
            // The address is compared so that a signal from an earlier frame cannot clear the
            // pointers to a newer one. The view is owned by the frame and is forgotten with it.
            if (m_pFrame == frame) {
                m_pFrame = nullptr;
                m_pView = nullptr;
            }
        });
        connect(document, &QObject::destroyed, this, [this, document] {
            if (m_pDocument == document)
                m_pDocument = nullptr;
        });
        created = true;
    }

    CDocument* document = m_pDocument;
    bool ok;
    if (path.isEmpty()) {
        document->m_strPathName.clear();
        document->SetTitle(tr("Untitled"));
        ok = RunStep([document] { return document->OnNewDocument(); }, path);
    } else {
        ok = RunStep([document, &path] { return document->OnOpenDocument(path); }, path);
    }

    if (!ok) {
        // Only objects made by this call are deleted; a document that was there before stays, with
        // its frame and view.
        if (created) {
            // Never shown: the next command starts afresh.
            CFrameWnd* frame = m_pFrame;
            // Cleared before the deletes, so that the destroyed handlers find no match.
            m_pFrame = nullptr;
            m_pView = nullptr;
            m_pDocument = nullptr;
            delete frame;
            delete document;
        }
        return nullptr;
    }

    // Path, unmodified state and signal wait for success, so a failed open does not reach the
    // listeners of documentOpened.
    if (!path.isEmpty()) {
        document->SetPathName(path);
        document->SetModifiedFlag(false);
        emit documentOpened(path);
    }
    if (m_pFrame)
        m_pFrame->InitialUpdateFrame(document, makeVisible);
    return document;
}
