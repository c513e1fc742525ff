// SPDX-License-Identifier: GPL-3.0-or-later
#include "document/QORDoc.h"

#include "document/core/ImageFile.h"
#include "document/core/SafeSave.h"
#include "base/File.h"
#include "shell/NativePath.h"
#include "shell/Prompts.h"

#include <QFileInfo>

#include <cctype>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

CQORDoc::CQORDoc() = default;

CQORDoc::~CQORDoc() = default;

void CQORDoc::SetPathName(const QString& path) {
    m_strPathName = path;
    SetTitle(AfxForDisplay(QFileInfo(path).fileName()));
}

void CQORDoc::SetTitle(const QString& title) {
    if (title == m_strTitle)
        return;
    m_strTitle = title;
    emit titleChanged(m_strTitle);
}

void CQORDoc::SetModifiedFlag(bool modified) {
    if (modified == m_bModified)
        return;
    m_bModified = modified;
    emit modifiedChanged(m_bModified);
}

void CQORDoc::OnNewDocument() {
    m_strPathName.clear();
    SetTitle(tr("Untitled"));
    SetModifiedFlag(false);
}

void CQORDoc::OnOpenDocument(const QString& path) {
    // The image is opened once, for reading and writing; a file that only
    // reads (read-only, for example) is not taken as the document. Any other
    // failure (missing, unreadable, a folder) is the open's own report.
    const std::string native = AfxToNative(path).toStdString();
    CFile file;
    CFileException error(CFileException::Operation::Open, native, 0);
    if (!file.Open(native, CFile::modeReadWrite | CFile::typeBinary, &error)) {
        const int cause = error.GetError();
        if ((cause == EACCES || cause == EPERM || cause == EROFS || cause == ETXTBSY) &&
            ::access(native.c_str(), R_OK) == 0) {
            throw CDocumentError(" File Open Failed ");
        }
        throw error;
    }
    // All or nothing: an incomplete image or a read error raises a
    // CFileException with the banks untouched; the caller reports it.
    std::string restored;
    LoadImageFile(file, m_Banks, nullptr, &restored);
    // Only now the banks are another file's: a failed open leaves the check
    // for the document's own file as it was.
    m_LoadedStamp.reset();
    if (!restored.empty()) {
        restored[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(restored[0])));
        TellUser(AfxFromNative(QByteArray::fromStdString(restored)) + ".");
    }
    struct stat st;
    if (::fstat(file.GetHandle(), &st) == 0) {
        m_LoadedStamp = CFileStamp::Of(st);
        m_LoadedPath = native;
    }
    file.Close();
    SetPathName(path);
    SetModifiedFlag(false);
}

bool CQORDoc::OnSaveDocument(const QString& path) {
    const std::string native = AfxToNative(path).toStdString();
    // Held from the check to the rename, so no other save slips in between.
    CImageLock lock(native, CImageLock::Wait::Briefly, false);
    if (lock.IsHeld() && m_LoadedStamp &&
        (native == m_LoadedPath || lock.Stamp().SameFile(*m_LoadedStamp)) &&
        lock.Stamp() != *m_LoadedStamp &&
        AskUser(tr("%1 has been changed by another program since it was opened.\n"
                   "Overwrite it?")
                    .arg(path),
                QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return false;
    CFileStamp saved;
    bool onDisk = true;
    try {
        SaveImageFile(native, m_Banks, &lock, &saved);
    } catch (const CFileException& e) {
        if (e.GetOperation() != CFileException::Operation::Written)
            throw;
        // The file holds the document, but a crash could still lose it: it
        // stays modified, so closing offers to save it again.
        onDisk = false;
        TellUser(AfxFromNative(QByteArray(e.what())) + tr("\nSave again to be sure."));
    }
    m_LoadedStamp.reset();
    if (saved.inode != 0)
        m_LoadedStamp = saved;
    m_LoadedPath = native;
    if (onDisk)
        SetModifiedFlag(false);
    return true;
}
