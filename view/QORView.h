// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/ItemAddress.h"
#include "base/Object.h"
#include "base/String.h"
#include "view/print/PrintSupport.h"

#include <QTreeWidget>

#include <QAbstractItemDelegate>
#include <QIcon>
#include <QList>
#include <QMetaType>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QPointer>
#include <memory>

class CBankPrinter;
class CLabelEditDelegate;
class CQORDoc;
class QTreeWidgetItem;

// Item data of group, sound and kit items (Qt::UserRole); bank items have none.
Q_DECLARE_METATYPE(CObject*)

// The tree of the open image: two banks, each with sixteen groups of eight
// sounds and then two kits. Items keep a CObject* to their record; renaming a
// label renames the record, and a drag is tracked and reported.
class CQORView : public QTreeWidget, public CPrintView {
    Q_OBJECT
public:
    CQORView(QWidget* parent = nullptr);
    ~CQORView() override;

    CQORDoc* GetDocument() const { return m_pDocument; }
    // The frame attaches its one document; tests may attach their own.
    void SetDocument(CQORDoc* document) { m_pDocument = document; }

    // Sets up the tree: buttons and lines, buttons at the root, editable
    // labels, one column without a header, 14 x 14 icons.
    bool PreCreateWindow();
    // The document was newly created or opened into the window: rebuild.
    void OnInitialUpdate();
    // Makes the item current, selected and scrolled into view; a drum, which
    // the tree does not show, selects its kit.
    void SelectItem(const CItemAddress& item);
    void OnDraw(QPainter* painter, CPrintInfo* pInfo) override;
    bool OnPreparePrinting(CPrintInfo* pInfo) override;
    void OnBeginPrinting(QPainter* painter, CPrintInfo* pInfo) override;
    void OnEndPrinting(QPainter* painter, CPrintInfo* pInfo) override;
    QWidget* GetWidget() override { return this; }
    QString GetJobTitle() const override;

    // A confirmed in-place edit of item's label. The editor never writes the
    // item: a group, sound or kit takes text as its name and label and marks
    // the document modified; a bank item keeps its label. Text that an 8-bit
    // name cannot hold is refused with a message: false, and the editor
    // stays open with the text so that it can be corrected.
    bool OnEndLabelEdit(QTreeWidgetItem* item, const QString& text);

    // An open label editor ends as Enter ends it; false when its text was
    // refused (the editor stays open).
    // An edit still open in the view belongs to the document: before it is
    // saved, printed, replaced or closed, the edit ends as a confirmed one
    // would.
    bool CommitPendingEdit();

    // Drag tracking: a drag begins on item; moves record the item under the
    // cursor; the left-button release ends it and reports it when that item
    // was not null.
    void OnBeginDrag(QTreeWidgetItem* item);
    void OnMouseMove(const QPoint& point);
    void OnLButtonUp(const QPoint& point);

    // The item at point (viewport coordinates), null over empty space or
    // outside the viewport.
    QTreeWidgetItem* HitTest(const QPoint& point) const;

    // The item's record, or nullptr for a bank item.
    static CObject* ItemData(const QTreeWidgetItem* item);

    // The bytes the image stores of record's name (16, 13 for a drum); 0
    // for no record.
    static int NameWidth(const CObject* record);

    // Names are 8-bit bytes, shown one character per byte (Latin-1).
    static QString NameToText(const CString& name);

    // Images 0 (sound) and 1 (bank, group, kit), from bitmap 132.
    QList<QIcon> m_ImageList;
    int m_bDragging = 0;
    // Handles only: a rebuild may leave them pointing at deleted items, so
    // they are compared with null and never followed.
    QTreeWidgetItem* m_hDropItem = nullptr;
    QTreeWidgetItem* m_hDragItem = nullptr;

protected:
    // The first root item has nothing above it to join: no line up from it.
    void drawBranches(QPainter* painter, const QRect& rect,
                      const QModelIndex& index) const override;
    // Every ending of an edit (Enter, Tab, focus lost, another item made
    // current, CommitPendingEdit) passes here: a refused text keeps its editor.
    void commitData(QWidget* editor) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // A collapsed item takes the current item from a descendant it hid, so
    // that F2 and the selection stay on what the user sees.
    void OnItemCollapsed(QTreeWidgetItem* item);
    // Closes an open editor without applying its text: the records it
    // would write belong to the document being replaced.
    void CancelPendingEdit();

    CQORDoc* m_pDocument = nullptr;
    CLabelEditDelegate* m_pLabelDelegate = nullptr;
    // Set by OnEndLabelEdit's refusal while its editor is being committed.
    bool m_bEditRefused = false;
    // The editor whose text was just refused: its close is not carried out.
    QPointer<QWidget> m_pRefusedEditor;
    // A refusal message is queued or up: further refusals of the same edit
    // (the box itself takes the focus from the editor) add no other.
    bool m_bRefusalShowing = false;
    std::unique_ptr<CBankPrinter> m_pPrinter;
    // A left-button press on an item that may still become a drag.
    QPersistentModelIndex m_PressIndex;
    QPoint m_PressPos;
};
