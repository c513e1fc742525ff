#pragma once

#include "framework/TreeView.h"

#include <QIcon>
#include <QList>

class CQORDoc;
class QTreeWidgetItem;

// The tree of the open image: two banks, each with sixteen groups of eight
// sounds and then two kits. Items keep a CObject* to their record; renaming a
// label renames the record, and a drag is tracked and reported.
class CQORView : public CTreeView {
    Q_OBJECT
public:
    CQORView(QWidget* parent = nullptr);
    ~CQORView() override;

    CQORDoc* GetDocument() const;

    void OnInitialUpdate() override;
    void OnDraw(QPainter* painter, CPrintInfo* pInfo) override;
    bool OnPreparePrinting(CPrintInfo* pInfo) override;
    void OnBeginPrinting(QPainter* painter, CPrintInfo* pInfo) override;
    void OnEndPrinting(QPainter* painter, CPrintInfo* pInfo) override;

    // The item's record, or nullptr for a bank item.
    static class CObject* ItemData(const QTreeWidgetItem* item);

    // Images 0 (sound) and 1 (bank, group, kit), from bitmap 132.
    QList<QIcon> m_ImageList;
    int m_bDragging = 0;
    QTreeWidgetItem* m_hDropItem = nullptr;
    QTreeWidgetItem* m_hDragItem = nullptr;
};
