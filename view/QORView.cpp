// SPDX-License-Identifier: GPL-3.0-or-later
#include "view/QORView.h"

#include "document/QORDoc.h"
#include "document/core/RamImage.h"
#include "shell/NativePath.h"
#include "shell/Prompts.h"
#include "view/BranchStyle.h"
#include "model/Bank.h"
#include "model/ItemName.h"
#include "view/BankPrinter.h"
#include "view/LabelEditDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QTreeWidgetItem>
#include <optional>

namespace {

constexpr int kImageSize = 14;
constexpr int kSoundImage = 0;
constexpr int kFolderImage = 1;

// Splits the strip into 14-pixel images; pure red is transparent, and an
// item looks the same selected as not.
QList<QIcon> CreateImageList(const QString& file, int width, const QColor& mask) {
    QPixmap strip(file);
    strip.setMask(strip.createMaskFromColor(mask, Qt::MaskInColor));
    QList<QIcon> images;
    for (int x = 0; x + width <= strip.width(); x += width) {
        const QPixmap image = strip.copy(x, 0, width, strip.height());
        QIcon icon;
        icon.addPixmap(image, QIcon::Normal);
        icon.addPixmap(image, QIcon::Selected);
        images.append(icon);
    }
    return images;
}

// Why a name was refused, in the words the command-line tool uses.
QString RefusalText(const std::string& why) {
    return QStringLiteral("The name cannot be stored: it %1. Names hold printable Latin-1 "
                          "characters only. The name was not changed.")
        .arg(QString::fromStdString(why));
}

} // namespace

CQORView::CQORView(QWidget* parent) : QTreeWidget(parent) {
    SetBranchStyle(this);
    // Bitmap 132: both tree images side by side.
    m_ImageList =
        CreateImageList(QStringLiteral(":/view/treeimages.xpm"), kImageSize, QColor(255, 0, 0));
    m_pLabelDelegate = new CLabelEditDelegate(
        [this](const QModelIndex& index, const QString& text) {
            if (!OnEndLabelEdit(itemFromIndex(index), text))
                m_bEditRefused = true;
        },
        this);
    m_pLabelDelegate->SetMaxLength([this](const QModelIndex& index) {
        return NameWidth(ItemData(itemFromIndex(index)));
    });
    setItemDelegate(m_pLabelDelegate);
    connect(this, &QTreeWidget::itemCollapsed, this, &CQORView::OnItemCollapsed);
    PreCreateWindow();
}

CQORView::~CQORView() = default;

void CQORView::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const {
    const bool first = index.isValid() && !index.parent().isValid() && index.row() == 0;
    auto* self = const_cast<CQORView*>(this);
    if (first)
        SetDrawingFirstRoot(self, true);
    QTreeWidget::drawBranches(painter, rect, index);
    if (first)
        SetDrawingFirstRoot(self, false);
}

bool CQORView::PreCreateWindow() {
    // Expand/collapse buttons and branch lines, also at the root (the tree
    // draws both itself, under every style).
    setItemsExpandable(true);
    setRootIsDecorated(true);
    // Labels edit in place: F2, or a click on the selected item.
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Drags are tracked by the view itself; nothing is ever dropped.
    setDragEnabled(false);
    setAcceptDrops(false);
    setDragDropMode(QAbstractItemView::NoDragDrop);

    setColumnCount(1);
    // What a screen reader says the tree is; the hidden header's one column
    // is named the same rather than "1".
    setAccessibleName(QStringLiteral("Banks"));
    setAccessibleDescription(QStringLiteral("The sounds, groups and kits of both user banks"));
    setHeaderLabels({QStringLiteral("Banks")});
    setHeaderHidden(true);
    setIconSize(QSize(kImageSize, kImageSize));
    setUniformRowHeights(true);
    return true;
}

QString CQORView::NameToText(const CString& name) {
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

CObject* CQORView::ItemData(const QTreeWidgetItem* item) {
    return item ? item->data(0, Qt::UserRole).value<CObject*>() : nullptr;
}

int CQORView::NameWidth(const CObject* record) {
    if (dynamic_cast<const CDrum*>(record))
        return static_cast<int>(RamLayout::kDrumNameWidth);
    if (dynamic_cast<const CGroup*>(record) || dynamic_cast<const CSound*>(record) ||
        dynamic_cast<const CKit*>(record))
        return static_cast<int>(RamLayout::kNameWidth);
    return 0;
}

void CQORView::OnItemCollapsed(QTreeWidgetItem* item) {
    QTreeWidgetItem* current = currentItem();
    if (!item || !current || current == item)
        return;
    for (QTreeWidgetItem* p = current->parent(); p; p = p->parent()) {
        if (p == item) {
            setCurrentItem(item);
            return;
        }
    }
}

void CQORView::OnInitialUpdate() {
    // Clearing the tree would end an open edit as a confirmed one (its item
    // stops being current) and write the typed name into whatever the
    // record now holds: the next document's contents.
    CancelPendingEdit();
    m_PressIndex = QPersistentModelIndex();
    clear();
    CQORDoc* document = GetDocument();
    if (!document)
        return;

    const Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
    const auto addItem = [&](QTreeWidgetItem* parent, const QString& label, int image,
                             CObject* record) {
        auto* item = new QTreeWidgetItem(parent);
        item->setText(0, label);
        item->setIcon(0, m_ImageList.value(image));
        item->setFlags(flags);
        if (record)
            item->setData(0, Qt::UserRole, QVariant::fromValue(record));
        return item;
    };

    QList<QTreeWidgetItem*> banks;
    for (std::size_t b = 0; b < document->m_Banks.size(); ++b) {
        CBank& bank = document->m_Banks[b];
        auto* bankItem =
            addItem(nullptr, QStringLiteral("User %1").arg(b + 1), kFolderImage, nullptr);
        for (CGroup& group : bank.m_Groups) {
            QTreeWidgetItem* groupItem =
                addItem(bankItem, NameToText(group.m_Name), kFolderImage, &group);
            for (CSound& sound : group.m_Sounds)
                addItem(groupItem, NameToText(sound.m_Name), kSoundImage, &sound);
        }
        for (CKit& kit : bank.m_Kits)
            addItem(bankItem, NameToText(kit.m_Name), kFolderImage, &kit);
        banks.append(bankItem);
    }
    addTopLevelItems(banks);
    setCurrentItem(nullptr);
    clearSelection();
}

void CQORView::SelectItem(const CItemAddress& item) {
    QTreeWidgetItem* bank = topLevelItem(static_cast<int>(item.GetBank()));
    if (!bank)
        return;
    QTreeWidgetItem* target = nullptr;
    const int major = static_cast<int>(item.GetMajor());
    switch (item.GetKind()) {
    case CItemAddress::Kind::Group:
        target = bank->child(major);
        break;
    case CItemAddress::Kind::Sound:
        if (QTreeWidgetItem* group = bank->child(major))
            target = group->child(static_cast<int>(item.GetMinor()));
        break;
    case CItemAddress::Kind::Kit:
    case CItemAddress::Kind::Drum:
        target = bank->child(static_cast<int>(CBank::kGroupCount) + major);
        break;
    }
    if (!target)
        return;
    for (QTreeWidgetItem* parent = target->parent(); parent; parent = parent->parent())
        parent->setExpanded(true);
    setCurrentItem(target);
    target->setSelected(true);
    scrollToItem(target, QAbstractItemView::PositionAtCenter);
}

bool CQORView::OnEndLabelEdit(QTreeWidgetItem* item, const QString& text) {
    CQORDoc* document = GetDocument();
    if (!item || !document)
        return true;

    CObject* record = ItemData(item);
    CString* name = nullptr;
    if (auto* group = dynamic_cast<CGroup*>(record))
        name = &group->m_Name;
    else if (auto* sound = dynamic_cast<CSound*>(record))
        name = &sound->m_Name;
    else if (auto* kit = dynamic_cast<CKit*>(record))
        name = &kit->m_Name;
    if (!name)
        return true; // a bank item: its label stays as it was

    ItemName::Conversion bytes = ItemName::FromUtf8(text.toStdString());
    if (!bytes) {
        // Shown from the event loop, so the box never runs inside the key
        // press, click or focus change that ended the edit. The box takes
        // the focus from the editor, which ends the edit once more: that
        // refusal is the same and is not told twice.
        if (!m_bRefusalShowing) {
            m_bRefusalShowing = true;
            const QString message = RefusalText(bytes.why);
            QTimer::singleShot(0, this, [this, message] {
                TellUser(message);
                m_bRefusalShowing = false;
                // Back to the text to correct.
                if (QWidget* editor = m_pLabelDelegate->OpenEditor())
                    editor->setFocus();
            });
        }
        return false;
    }

    // Only a new name is an edit: an editor that opened and closed on the
    // same text (a slow second click, then another item) changes nothing.
    if (bytes.bytes == *name) {
        item->setText(0, text);
        return true;
    }
    *name = std::move(bytes.bytes);
    item->setText(0, text);
    document->SetModifiedFlag(true);
    return true;
}

void CQORView::commitData(QWidget* editor) {
    m_bEditRefused = false;
    QTreeWidget::commitData(editor);
    m_pRefusedEditor = m_bEditRefused ? editor : nullptr;
    m_bEditRefused = false;
}

void CQORView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // Every close that follows a commit (Enter, Tab, focus lost) is held
    // after a refusal; Escape still closes.
    const bool keep = editor && editor == m_pRefusedEditor &&
                      hint != QAbstractItemDelegate::RevertModelCache;
    m_pRefusedEditor = nullptr;
    if (keep)
        return;
    QTreeWidget::closeEditor(editor, hint);
}

bool CQORView::CommitPendingEdit() {
    QWidget* editor = m_pLabelDelegate->OpenEditor();
    if (!editor)
        return true;
    // What Enter does: the text through OnEndLabelEdit, then the close.
    commitData(editor);
    const bool refused = editor == m_pRefusedEditor;
    closeEditor(editor, QAbstractItemDelegate::SubmitModelCache);
    return !refused;
}

void CQORView::CancelPendingEdit() {
    if (QWidget* editor = m_pLabelDelegate->OpenEditor()) {
        m_pRefusedEditor = nullptr;
        closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
    }
}

QTreeWidgetItem* CQORView::HitTest(const QPoint& point) const {
    if (!viewport()->rect().contains(point))
        return nullptr;
    return itemAt(point);
}

void CQORView::OnBeginDrag(QTreeWidgetItem* item) {
    m_hDragItem = item;
    m_bDragging = 1;
    // Mouse events reach the view through its viewport.
    viewport()->grabMouse();
}

void CQORView::OnMouseMove(const QPoint& point) {
    if (m_bDragging == 1)
        m_hDropItem = HitTest(point);
}

void CQORView::OnLButtonUp(const QPoint&) {
    if (m_bDragging != 1)
        return;
    m_bDragging = 0;
    viewport()->releaseMouse();
    if (m_hDropItem)
        TellUser(QStringLiteral(" Drag Completed "), QMessageBox::NoIcon);
}

void CQORView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint point = event->position().toPoint();
        QTreeWidgetItem* item = HitTest(point);
        m_PressIndex = item ? QPersistentModelIndex(indexFromItem(item)) : QPersistentModelIndex();
        m_PressPos = point;
    }
    QTreeWidget::mousePressEvent(event);
}

void CQORView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    if (!(event->buttons() & Qt::LeftButton))
        m_PressIndex = QPersistentModelIndex();

    if (m_bDragging == 1) {
        // The item view's own handling of a held button (drag selection,
        // hover) stays out of a drag: nothing but the tracking happens.
        OnMouseMove(point);
        event->accept();
        return;
    }
    if (m_PressIndex.isValid()) {
        if ((point - m_PressPos).manhattanLength() > QApplication::startDragDistance()) {
            QTreeWidgetItem* item = itemFromIndex(m_PressIndex);
            m_PressIndex = QPersistentModelIndex();
            if (item)
                OnBeginDrag(item);
        }
        // A press that may become a drag must not move the selection.
        event->accept();
        return;
    }
    QTreeWidget::mouseMoveEvent(event);
}

void CQORView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_PressIndex = QPersistentModelIndex();
        if (m_bDragging == 1) {
            // A drag is not a click: the item view does not see this
            // release, so it cannot start an edit on the item under it.
            OnLButtonUp(event->position().toPoint());
            event->accept();
            return;
        }
    }
    QTreeWidget::mouseReleaseEvent(event);
}

bool CQORView::OnPreparePrinting(CPrintInfo* pInfo) {
    return AfxDoPreparePrinting(*this, pInfo);
}

void CQORView::OnBeginPrinting(QPainter* painter, CPrintInfo* pInfo) {
    const CQORDoc* document = GetDocument();
    if (!document || !painter || !pInfo)
        return;
    m_pPrinter = std::make_unique<CBankPrinter>(*document);
    pInfo->m_nMaxPage = m_pPrinter->Paginate(*painter, CBankPrinter::PageRect(*painter));
}

void CQORView::OnDraw(QPainter* painter, CPrintInfo* pInfo) {
    if (m_pPrinter && painter && pInfo)
        m_pPrinter->DrawPage(*painter, CBankPrinter::PageRect(*painter), pInfo->m_nCurPage);
}

void CQORView::OnEndPrinting(QPainter*, CPrintInfo*) {
    m_pPrinter.reset();
}

QString CQORView::GetJobTitle() const {
    return m_pDocument ? m_pDocument->GetTitle() : QString();
}
