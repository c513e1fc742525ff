// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "document/core/SafeSave.h"
#include "model/Bank.h"

#include <QObject>
#include <QString>
#include <optional>
#include <stdexcept>
#include <string>

// A refusal of the document's own, with the text the user is told as it is
// (a CFileException is the other kind a step raises).
class CDocumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one document: owns both user banks for the whole run, with the path
// and title of its file and its modified flag. New keeps the banks as they
// are; Open replaces them only from a complete image. A step that fails
// raises and changes nothing; the command that ran it reports it.
class CQORDoc : public QObject {
    Q_OBJECT
public:
    CQORDoc();
    ~CQORDoc() override;

    // The path keeps the bytes of a name that is not UTF-8 (NativePath.h):
    // it reaches the system only through AfxToNative.
    const QString& GetPathName() const { return m_strPathName; }
    // Sets the path and the title (the file's name, as shown).
    void SetPathName(const QString& path);
    const QString& GetTitle() const { return m_strTitle; }
    void SetTitle(const QString& title);
    bool IsModified() const { return m_bModified; }
    void SetModifiedFlag(bool modified = true);

    // New: untitled and unmodified, the banks as they are.
    void OnNewDocument();
    // Opens path once, for reading and writing, and reads the whole image;
    // then the document is path's, unmodified. A file that only reads
    // (read-only, for example) raises CDocumentError(" File Open Failed "),
    // any other failure its CFileException, the banks untouched.
    void OnOpenDocument(const QString& path);
    // Saves the banks to path. False when the user would not overwrite a file
    // another program changed since it was opened; raises CFileException when
    // the save failed (the file as it was). Clears the modified flag unless
    // the bytes are not known to be safe on the disk (told to the user).
    bool OnSaveDocument(const QString& path);

    CBankArray m_Banks;

signals:
    void modifiedChanged(bool modified);
    void titleChanged(const QString& title);

private:
    QString m_strPathName;
    QString m_strTitle;
    bool m_bModified = false;
    // The file the banks came from (or were last saved to) as it was then,
    // to notice before a save that another program changed it since.
    std::optional<CFileStamp> m_LoadedStamp;
    std::string m_LoadedPath;
};
