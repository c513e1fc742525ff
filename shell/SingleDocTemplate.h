// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "framework/FileDialog.h"
#include "framework/FrameWnd.h"
#include "base/Object.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class CDocument;
class CView;
class QWidget;

// The one document template of a single-document program: it creates the
// document, the frame and the view the first time and reuses them for every
// New and Open, runs the document's steps, and reports file errors.
class CSingleDocTemplate : public QObject, public CObject {
    Q_OBJECT
public:
    // Fields of the newline-separated document string.
    enum DocStringIndex {
        windowTitle,
        docName,
        fileNewName,
        filterName,
        filterExt,
        regFileTypeId,
        regFileTypeName,
    };

    using DocumentFactory = std::function<CDocument*()>;
    using FrameFactory = std::function<CFrameWnd*()>;
    using ViewFactory = std::function<CView*(QWidget* parent)>;

    CSingleDocTemplate(int resourceId, const QString& docString, DocumentFactory createDocument,
                       FrameFactory createFrame, ViewFactory createView);
    ~CSingleDocTemplate() override;

    int GetResourceId() const { return m_nIDResource; }
    QString GetDocString(DocStringIndex index) const;

    // What the frames it creates are given (their caption's name is the
    // document string's window title).
    void SetCreateContext(const CCreateContext& context) { m_Context = context; }

    // Empty path: New. Otherwise Open. Ends the view's open edit, then
    // offers to save a modified document; creates the frame and view on
    // first use; returns the document, or nullptr when refused, cancelled or
    // failed (a frame created for a failed first open is destroyed again,
    // never shown).
    CDocument* OpenDocumentFile(const QString& path, bool makeVisible = true);

    CDocument* GetDocument() const { return m_pDocument; }
    CFrameWnd* GetFrame() const { return m_pFrame; }
    CView* GetView() const { return m_pView; }

    // The documents' files for the file dialogs: the filter name and the
    // default extension.
    CFileFilter GetFileFilter() const;
    // Name filters for the file dialogs: "QOR Files (*.kx)" then all files.
    QStringList GetFilters() const;
    // The default extension without its dot, as given (".KX" -> "KX").
    QString GetDefaultSuffix() const;
    // True when path ends in the filter extension, in any case.
    bool MatchesExtension(const QString& path) const;

signals:
    void documentOpened(const QString& path); // after a successful open
    void documentSaved(const QString& path);  // after a successful save

private:
    int m_nIDResource;
    QStringList m_DocStrings;
    DocumentFactory m_CreateDocument;
    FrameFactory m_CreateFrame;
    ViewFactory m_CreateView;
    CCreateContext m_Context;
    CDocument* m_pDocument = nullptr;
    CFrameWnd* m_pFrame = nullptr;
    CView* m_pView = nullptr;
};
