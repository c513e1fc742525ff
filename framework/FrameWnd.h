#pragma once

#include "framework/Object.h"

#include <QMainWindow>

class CDocument;
class CView;

// The main frame: a QMainWindow whose central widget is the one view and
// whose caption is "<document title> - <application title>".
class CFrameWnd : public QMainWindow, public CObject {
    Q_OBJECT
public:
    explicit CFrameWnd(QWidget* parent = nullptr);
    ~CFrameWnd() override;

    // Creates the frame's contents for resource id (menu, bars, icon) by
    // running OnCreate; false when OnCreate returns -1.
    virtual bool LoadFrame(int resourceId);
    // Builds bars and menus; 0 on success, -1 makes the creation fail.
    virtual int OnCreate();

    void SetActiveView(CView* view);
    CView* GetActiveView() const { return m_pActiveView; }
    CDocument* GetActiveDocument() const;

    // Gives the view its initial update, follows the document's title and
    // shows the frame when makeVisible.
    virtual void InitialUpdateFrame(CDocument* document, bool makeVisible);
    // Recomputes the caption from the active document's title.
    virtual void OnUpdateFrameTitle();

protected:
    void closeEvent(QCloseEvent* event) override; // offers to save first

private:
    CView* m_pActiveView = nullptr;
    QMetaObject::Connection m_TitleConnection;
};
