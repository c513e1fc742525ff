// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "framework/FileDialog.h"
#include "base/Object.h"

#include <QObject>
#include <QString>

// The document base: path, title, modified flag and the virtual steps the
// template runs for New, Open and Save. Contents belong to the derived class.
class CDocument : public QObject, public CObject {
    Q_OBJECT
public:
    CDocument();
    ~CDocument() override;

    // The path keeps the bytes of a name that is not UTF-8 (NativePath.h):
    // it reaches the system only through AfxToNative.
    const QString& GetPathName() const { return m_strPathName; }
    // Sets the path and the title (the file's name, as shown).
    virtual void SetPathName(const QString& path);
    const QString& GetTitle() const { return m_strTitle; }
    virtual void SetTitle(const QString& title);

    bool IsModified() const { return m_bModified; }
    void SetModifiedFlag(bool modified = true);

    // Steps. The base new step runs DeleteContents (nothing, unless a derived
    // class replaces it) and clears the flag. The open step belongs to the
    // derived document, which opens the file once and reads it: the base one
    // does nothing. A step reports what it refuses and returns false; a
    // CFileException it raises is reported by the command that ran it. The
    // base save step does nothing and returns true.
    virtual bool OnNewDocument();
    virtual bool OnOpenDocument(const QString& path);
    virtual bool OnSaveDocument(const QString& path);
    virtual void DeleteContents();

    // While modified: "Save changes to <title>?" Yes / No / Cancel. Yes saves
    // (as Save would); false means the command that asked must stop.
    virtual bool SaveModified();
    // Save: under the path, or as Save As when there is none.
    bool DoFileSave();
    // Save As when path is empty (prompts for a name), else saves to path.
    // Reports a CFileException in a message box; true when saved.
    bool DoSave(const QString& path, bool replace = true);

    // The files Save As offers; the template gives its own.
    const CFileFilter& GetFileFilter() const { return m_FileFilter; }
    void SetFileFilter(const CFileFilter& filter) { m_FileFilter = filter; }

signals:
    void modifiedChanged(bool modified);
    void titleChanged(const QString& title);
    void saved(const QString& path); // after a successful save

private:
    friend class CSingleDocTemplate;
    QString m_strPathName;
    QString m_strTitle;
    bool m_bModified = false;
    CFileFilter m_FileFilter;
};
