#pragma once

#include "framework/Document.h"
#include "model/Bank.h"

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
};
