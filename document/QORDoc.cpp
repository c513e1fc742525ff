#include "document/QORDoc.h"

#include "document/ImageFile.h"
#include "document/SafeSave.h"
#include "framework/File.h"
#include "framework/MessageBox.h"

#include <QFile>

CQORDoc::CQORDoc() = default;

CQORDoc::~CQORDoc() = default;

bool CQORDoc::OnOpenDocument(const QString& path) {
    if (!CDocument::OnOpenDocument(path))
        return false;

    // The image is opened for reading and writing; a file that only reads
    // (read-only, for example) is not taken as the document.
    const std::string native = QFile::encodeName(path).toStdString();
    CFile file;
    CFileException error(CFileException::Operation::Open, native, 0);
    if (!file.Open(native, CFile::modeReadWrite | CFile::typeBinary, &error)) {
        AfxMessageBox(" File Open Failed ", MB_OK);
        return false;
    }
    // All or nothing: an incomplete image or a read error raises a
    // CFileException with the banks untouched; the caller reports it.
    LoadImageFile(file, m_Banks);
    file.Close();
    return true;
}

bool CQORDoc::OnSaveDocument(const QString& path) {
    SaveImageFile(QFile::encodeName(path).toStdString(), m_Banks);
    SetModifiedFlag(false);
    return true;
}
