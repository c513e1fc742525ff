// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "document/core/SafeSave.h"
#include "framework/Document.h"
#include "model/Bank.h"

#include <optional>
#include <string>

// The one document: owns both user banks for the whole run. New keeps the
// banks as they are; Open replaces them only from a complete image.
class CQORDoc : public CDocument {
    Q_OBJECT
public:
    CQORDoc();
    ~CQORDoc() override;

    bool OnOpenDocument(const QString& path) override;
    bool OnSaveDocument(const QString& path) override;

    CBankArray m_Banks;

private:
    // The file the banks came from (or were last saved to) as it was then,
    // to notice before a save that another program changed it since.
    std::optional<CFileStamp> m_LoadedStamp;
    std::string m_LoadedPath;
};
