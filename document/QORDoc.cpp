// SPDX-License-Identifier: GPL-3.0-or-later
#include "document/QORDoc.h"

#include "document/core/ImageFile.h"
#include "document/core/SafeSave.h"
#include "framework/core/File.h"
#include "framework/MessageBox.h"
#include "framework/NativePath.h"

#include <cctype>
#include <sys/stat.h>

CQORDoc::CQORDoc() = default;

CQORDoc::~CQORDoc() = default;

bool CQORDoc::OnOpenDocument(const QString& path) {
    if (!CDocument::OnOpenDocument(path))
        return false;

    // The image is opened for reading and writing; a file that only reads
    // (read-only, for example) is not taken as the document.
    const std::string native = AfxToNative(path).toStdString();
    m_LoadedStamp.reset();
    CFile file;
    CFileException error(CFileException::Operation::Open, native, 0);
    if (!file.Open(native, CFile::modeReadWrite | CFile::typeBinary, &error)) {
        AfxMessageBox(" File Open Failed ", MB_OK);
        return false;
    }
    // All or nothing: an incomplete image or a read error raises a
    // CFileException with the banks untouched; the caller reports it.
    std::string restored;
    LoadImageFile(file, m_Banks, nullptr, &restored);
    if (!restored.empty()) {
        restored[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(restored[0])));
        AfxMessageBox(AfxFromNative(QByteArray::fromStdString(restored)) + ".",
                      MB_OK | MB_ICONEXCLAMATION);
    }
    struct stat st;
    if (::fstat(file.GetHandle(), &st) == 0) {
        m_LoadedStamp = CFileStamp::Of(st);
        m_LoadedPath = native;
    }
    file.Close();
    return true;
}

bool CQORDoc::OnSaveDocument(const QString& path) {
    const std::string native = AfxToNative(path).toStdString();
    // Held from the check to the rename, so no other save slips in between.
    CImageLock lock(native, CImageLock::Wait::Briefly, false);
    if (lock.IsHeld() && m_LoadedStamp &&
        (native == m_LoadedPath || lock.Stamp().SameFile(*m_LoadedStamp)) &&
        lock.Stamp() != *m_LoadedStamp &&
        AfxMessageBox(tr("%1 has been changed by another program since it was opened.\n"
                         "Overwrite it?")
                          .arg(path),
                      MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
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
        AfxMessageBox(AfxFromNative(QByteArray(e.what())) + tr("\nSave again to be sure."),
                      MB_OK | MB_ICONEXCLAMATION);
    }
    m_LoadedStamp.reset();
    if (saved.inode != 0)
        m_LoadedStamp = saved;
    m_LoadedPath = native;
    if (onDisk)
        SetModifiedFlag(false);
    return true;
}
