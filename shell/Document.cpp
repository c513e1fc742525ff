// SPDX-License-Identifier: GPL-3.0-or-later
#include "framework/Document.h"

#include "base/File.h"
#include "framework/FileDialog.h"
#include "framework/MessageBox.h"
#include "framework/NativePath.h"

#include <QFile>
#include <QFileInfo>

// Keeps a document's path, title and modified flag, and signals when the title or flag really
// changes. SaveModified and DoFileSave both end in DoSave, which settles a name, runs the virtual
// OnSaveDocument and then emits saved. DoSave itself leaves the modified flag as that step left
// it.
CDocument::CDocument() = default;

CDocument::~CDocument() = default;

void CDocument::SetPathName(const QString& path) {
    m_strPathName = path;
    SetTitle(AfxForDisplay(QFileInfo(path).fileName()));
}

void CDocument::SetTitle(const QString& title) {
    // Saving a/x.kx as b/x.kx changes the path but not the title, so titleChanged stays silent.
    if (title == m_strTitle)
        return;
    m_strTitle = title;
    emit titleChanged(m_strTitle);
}

void CDocument::SetModifiedFlag(bool modified) {
    if (modified == m_bModified)
        return;
    m_bModified = modified;
    emit modifiedChanged(m_bModified);
}

bool CDocument::OnNewDocument() {
    DeleteContents();
    SetModifiedFlag(false);
    return true;
}

bool CDocument::OnOpenDocument(const QString& /*path*/) {
    return true;
}

bool CDocument::OnSaveDocument(const QString& /*path*/) {
    return true;
}

void CDocument::DeleteContents() {}

bool CDocument::SaveModified() {
    if (!IsModified())
        return true;
    switch (AfxMessageBox(tr("Save changes to %1?").arg(m_strTitle),
                          MB_YESNOCANCEL | MB_ICONEXCLAMATION)) {
    case IDYES:
        // A failed save or a cancelled name prompt also gives false, so the asking command stops
        // before the changes are lost.
        return DoFileSave();
    case IDNO:
        return true;
    default:
        return false;
    }
}

bool CDocument::DoFileSave() {
    return DoSave(m_strPathName);
}

bool CDocument::DoSave(const QString& path, bool replace) {
    QString newName = path;
    if (newName.isEmpty()) {
        const QString initial = m_strPathName.isEmpty() ? m_strTitle : m_strPathName;
        newName = AfxPromptFileName(false, initial, m_FileFilter);
        if (newName.isEmpty())
            return false; // cancelled
    }

    try {
        if (!OnSaveDocument(newName))
            return false;
    } catch (const CFileException& e) {
        AfxMessageBox(AfxFromNative(QByteArray(e.what())), MB_OK | MB_ICONEXCLAMATION);
        return false;
    } catch (const std::bad_alloc&) {
        AfxMessageBox(tr("Cannot save %1: not enough memory.").arg(newName),
                      MB_OK | MB_ICONEXCLAMATION);
        return false;
    }

    // Reached only after the step succeeds, so a failed Save As keeps the old path and title. With
    // replace false they stay too, while saved still carries newName.
    if (replace)
        SetPathName(newName);
    emit saved(newName);
    return true;
}
