// SPDX-License-Identifier: GPL-3.0-or-later
// Drag tracking with real mouse events on the tree's viewport: the report
// when released over an item, silence over empty space or outside, the end
// of the drag before the report, the earlier drop item deciding a release
// without movement, and events outside a drag.

#include "ViewFixture.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

using namespace viewtest;

namespace {

// Where a row points: a named item, the empty space below the last item, or
// outside the viewport.
enum class Spot { A, B, C, Empty, Below, Above, Right };

struct Spots {
    QTreeWidgetItem* a = nullptr; // the pressed item
    QTreeWidgetItem* b = nullptr;
    QTreeWidgetItem* c = nullptr;
    QPoint empty;
};

QPoint Center(CQORView& view, QTreeWidgetItem* item) {
    return view.visualItemRect(item).center();
}

QPoint PointOf(CQORView& view, const Spots& s, Spot spot) {
    const QRect r = view.viewport()->rect();
    switch (spot) {
    case Spot::A:
        return Center(view, s.a);
    case Spot::B:
        return Center(view, s.b);
    case Spot::C:
        return Center(view, s.c);
    case Spot::Empty:
        return s.empty;
    case Spot::Below:
        return QPoint(20, r.bottom() + 12);
    case Spot::Above:
        return QPoint(20, -6);
    case Spot::Right:
        return QPoint(r.right() + 12, Center(view, s.b).y());
    }
    return {};
}

QTreeWidgetItem* ItemAtSpot(const Spots& s, Spot spot) {
    switch (spot) {
    case Spot::A:
        return s.a;
    case Spot::B:
        return s.b;
    case Spot::C:
        return s.c;
    default:
        return nullptr;
    }
}

// tall: the tree is longer than the viewport (items beyond its bottom
// edge); otherwise it ends above empty space.
Spots Prepare(CQORView& view, bool tall) {
    view.collapseAll();
    BankItem(view, 0)->setExpanded(true);
    if (tall) {
        for (int g = 0; g < 6; ++g)
            GroupItem(view, 0, g)->setExpanded(true);
        BankItem(view, 1)->setExpanded(true);
    }
    view.scrollToTop();
    Spots s;
    s.a = GroupItem(view, 0, 1);
    s.b = GroupItem(view, 0, 3);
    s.c = tall ? SoundItem(view, 0, 0, 4) : KitItem(view, 0, 1);
    const QRect last = view.visualItemRect(BankItem(view, 1));
    s.empty = QPoint(20, last.bottom() + 15);
    return s;
}

// Press on from, move beyond the drag distance (the drag begins), then
// track each of moves.
void BeginDrag(CQORView& view, QPoint from) {
    QWidget* vp = view.viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, from);
    QTest::mouseMove(vp, from + QPoint(QApplication::startDragDistance() + 3, 0));
}

void SendMouse(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
    QMouseEvent event(type, pos, target->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

Q_DECLARE_METATYPE(Spot)
Q_DECLARE_METATYPE(QList<Spot>)

class ViewDragTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void dragIsReportedOnlyOverAnItem_data();
    void dragIsReportedOnlyOverAnItem();
    void releaseWithoutMovementDecidesByEarlierDropItem_data();
    void releaseWithoutMovementDecidesByEarlierDropItem();
    void eventsOutsideADragChangeNothing();
    void dragEndingOnTheSelectedItemOpensNoEditor();
    void pressThenMoveKeepsTheSelectionOnThePressedItem();
    void dragSurvivesAnotherWidgetTakingTheMouse();

private:
    std::unique_ptr<ViewFixture> m_f;
};

void ViewDragTest::init() {
    m_f = std::make_unique<ViewFixture>();
    NameEveryRecord(*m_f->doc);
    QVERIFY(m_f->Show(320, 560));
}

void ViewDragTest::cleanup() {
    m_f.reset();
}

void ViewDragTest::dragIsReportedOnlyOverAnItem_data() {
    QTest::addColumn<bool>("tall");
    QTest::addColumn<QList<Spot>>("moves");
    QTest::addColumn<Spot>("release");
    QTest::addColumn<bool>("reported");

    using L = QList<Spot>;
    QTest::newRow("over another item") << false << L{Spot::B} << Spot::B << true;
    QTest::newRow("over the dragged item itself")
        << false << L{Spot::B, Spot::A} << Spot::A << true;
    QTest::newRow("over a sound") << true << L{Spot::C} << Spot::C << true;
    QTest::newRow("over empty space") << false << L{Spot::B, Spot::Empty} << Spot::Empty << false;
    QTest::newRow("from empty space back onto an item")
        << false << L{Spot::Empty, Spot::C} << Spot::C << true;
    QTest::newRow("outside, right of the view")
        << false << L{Spot::B, Spot::Right} << Spot::Right << false;
    QTest::newRow("outside, below the view with items beyond it")
        << true << L{Spot::B, Spot::Below} << Spot::Below << false;
    QTest::newRow("outside, above the view")
        << true << L{Spot::B, Spot::Above} << Spot::Above << false;
    QTest::newRow("from outside back onto an item")
        << true << L{Spot::Below, Spot::B} << Spot::B << true;
    QTest::newRow("the last move decides, not the release point")
        << false << L{Spot::B} << Spot::Empty << true;
}

void ViewDragTest::dragIsReportedOnlyOverAnItem() {
    QFETCH(bool, tall);
    QFETCH(QList<Spot>, moves);
    QFETCH(Spot, release);
    QFETCH(bool, reported);

    CQORView& view = *m_f->view;
    CQORDoc& doc = *m_f->doc;
    const Spots spots = Prepare(view, tall);
    if (tall)
        QVERIFY(view.itemAt(PointOf(view, spots, Spot::Below))); // the hit test must refuse it
    else
        QVERIFY(!view.itemAt(spots.empty) && view.viewport()->rect().contains(spots.empty));
    const std::vector<CString> names = AllNames(doc);
    const QStringList labels = AllLabels(view);

    int draggingInBox = -1;
    QWidget* grabberInBox = view.viewport();
    ModalWatcher boxes([&] {
        draggingInBox = view.m_bDragging;
        grabberInBox = QWidget::mouseGrabber();
    });

    BeginDrag(view, Center(view, spots.a));
    QCOMPARE(view.m_bDragging, 1);
    QCOMPARE(view.m_hDragItem, spots.a);
    QCOMPARE(view.m_hDropItem, nullptr); // the start of a drag does not touch it
    QCOMPARE(QWidget::mouseGrabber(), view.viewport());

    for (Spot spot : moves) {
        QTest::mouseMove(view.viewport(), PointOf(view, spots, spot));
        QCOMPARE(view.m_hDropItem, ItemAtSpot(spots, spot));
        QCOMPARE(view.m_bDragging, 1);
        QCOMPARE(view.currentItem(), spots.a); // no selection follows the cursor
    }
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, PointOf(view, spots, release));

    QCOMPARE(boxes.Count(), reported ? 1 : 0);
    if (reported) {
        const ModalWatcher::Box& box = boxes.Boxes().front();
        QCOMPARE(box.text, QStringLiteral(" Drag Completed "));
        QCOMPARE(box.caption, QStringLiteral("QOR"));
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(draggingInBox, 0);
        QCOMPARE(grabberInBox, nullptr);
    }
    QCOMPARE(view.m_bDragging, 0);
    QCOMPARE(QWidget::mouseGrabber(), nullptr);
    QCOMPARE(view.m_hDragItem, spots.a);
    QCOMPARE(view.m_hDropItem, ItemAtSpot(spots, moves.last())); // the end does not clear it

    // Nothing moved or changed.
    QVERIFY(AllNames(doc) == names);
    QCOMPARE(AllLabels(view), labels);
    QCOMPARE(AllItems(view).size(), std::size_t(294));
    QVERIFY(!doc.IsModified());
    QCOMPARE(view.currentItem(), spots.a);
    QCOMPARE(view.selectedItems(), QList<QTreeWidgetItem*>{spots.a});
}

void ViewDragTest::releaseWithoutMovementDecidesByEarlierDropItem_data() {
    QTest::addColumn<bool>("earlierDrag");
    QTest::addColumn<Spot>("earlierEnd");
    QTest::addColumn<bool>("rebuild");
    QTest::addColumn<bool>("reported");

    QTest::newRow("no move tracked yet in the view's life") << false << Spot::A << false << false;
    QTest::newRow("earlier drag ended over an item") << true << Spot::C << false << true;
    QTest::newRow("earlier drag ended over empty space") << true << Spot::Empty << false << false;
    QTest::newRow("earlier drag over an item, then the tree rebuilt")
        << true << Spot::B << true << true;
}

void ViewDragTest::releaseWithoutMovementDecidesByEarlierDropItem() {
    QFETCH(bool, earlierDrag);
    QFETCH(Spot, earlierEnd);
    QFETCH(bool, rebuild);
    QFETCH(bool, reported);

    CQORView& view = *m_f->view;
    Spots spots = Prepare(view, false);
    ModalWatcher boxes;
    int before = 0;
    if (earlierDrag) {
        BeginDrag(view, Center(view, spots.a));
        QTest::mouseMove(view.viewport(), PointOf(view, spots, earlierEnd));
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, PointOf(view, spots, earlierEnd));
        before = boxes.Count();
        QCOMPARE(before, ItemAtSpot(spots, earlierEnd) ? 1 : 0);
    }
    if (rebuild) {
        view.OnInitialUpdate(); // the old drop item is gone; only its handle is left
        spots = Prepare(view, false);
    }

    // Two drags in a row, neither with a tracked move: both decide alike.
    for (Spot at : {Spot::B, Spot::C}) {
        const int count = boxes.Count();
        const QPoint from = PointOf(view, spots, at);
        BeginDrag(view, from);
        QCOMPARE(view.m_bDragging, 1);
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, {},
                            from + QPoint(QApplication::startDragDistance() + 3, 0));
        QCOMPARE(view.m_bDragging, 0);
        QCOMPARE(QWidget::mouseGrabber(), nullptr);
        QCOMPARE(boxes.Count() - count, reported ? 1 : 0);
        if (reported)
            QCOMPARE(boxes.Boxes().back().text, QStringLiteral(" Drag Completed "));
    }
}

void ViewDragTest::eventsOutsideADragChangeNothing() {
    CQORView& view = *m_f->view;
    CQORDoc& doc = *m_f->doc;
    const Spots spots = Prepare(view, false);
    const std::vector<CString> names = AllNames(doc);
    const QStringList labels = AllLabels(view);
    QWidget* vp = view.viewport();
    ModalWatcher boxes;

    const auto idle = [&](const char* what) {
        QVERIFY2(view.m_bDragging == 0, what);
        QVERIFY2(view.m_hDropItem == nullptr, what);
        QVERIFY2(view.m_hDragItem == nullptr, what);
        QVERIFY2(QWidget::mouseGrabber() == nullptr, what);
        QVERIFY2(boxes.Count() == 0, what);
    };

    // Moves with no button over items and empty space, and stray releases.
    for (Spot spot : {Spot::A, Spot::B, Spot::Empty, Spot::C})
        SendMouse(vp, QEvent::MouseMove, PointOf(view, spots, spot), Qt::NoButton, Qt::NoButton);
    idle("moves without a button");
    SendMouse(vp, QEvent::MouseButtonRelease, Center(view, spots.b), Qt::LeftButton, Qt::NoButton);
    SendMouse(vp, QEvent::MouseButtonRelease, spots.empty, Qt::LeftButton, Qt::NoButton);
    idle("releases without a press");

    // A click is not a drag, nor is a move within the drag distance.
    QTest::mouseClick(vp, Qt::LeftButton, {}, Center(view, spots.b));
    idle("a click");
    QCOMPARE(view.currentItem(), spots.b);
    QTest::mousePress(vp, Qt::LeftButton, {}, Center(view, spots.c));
    QTest::mouseMove(vp, Center(view, spots.c) + QPoint(1, 0));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, Center(view, spots.c) + QPoint(1, 0));
    idle("a move within the drag distance");

    // A press on empty space starts no drag, however far it moves.
    QTest::mousePress(vp, Qt::LeftButton, {}, spots.empty);
    QTest::mouseMove(vp, Center(view, spots.a));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, Center(view, spots.a));
    idle("a press on empty space");

    // Only the left button drags.
    QTest::mousePress(vp, Qt::RightButton, {}, Center(view, spots.a));
    QTest::mouseMove(vp, Center(view, spots.b));
    QTest::mouseRelease(vp, Qt::RightButton, {}, Center(view, spots.b));
    idle("a right-button drag");

    QVERIFY(AllNames(doc) == names);
    QCOMPARE(AllLabels(view), labels);
    QVERIFY(!doc.IsModified());
}

void ViewDragTest::dragEndingOnTheSelectedItemOpensNoEditor() {
    CQORView& view = *m_f->view;
    const Spots spots = Prepare(view, false);
    view.setCurrentItem(spots.a); // a click on it now would start an edit
    ModalWatcher boxes;

    BeginDrag(view, Center(view, spots.a));
    QTest::mouseMove(view.viewport(), Center(view, spots.b));
    QTest::mouseMove(view.viewport(), Center(view, spots.a));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, Center(view, spots.a));
    QCOMPARE(boxes.Count(), 1);

    QTest::qWait(QApplication::doubleClickInterval() + 100); // a click's edit would open by now
    QVERIFY(!qobject_cast<QLineEdit*>(QApplication::focusWidget()));
    QCOMPARE(view.indexWidget(view.indexFromItem(spots.a)), nullptr);
    QCOMPARE(view.currentItem(), spots.a);
    QCOMPARE(spots.a->text(0), QStringLiteral("G1.2"));
}

void ViewDragTest::pressThenMoveKeepsTheSelectionOnThePressedItem() {
    CQORView& view = *m_f->view;
    const Spots spots = Prepare(view, false);
    QTreeWidgetItem* next = GroupItem(view, 0, 2); // the row below the pressed item
    ModalWatcher boxes;
    QWidget* vp = view.viewport();

    // Pressed at the lower edge, then moved onto the next row, still within
    // the drag distance: no drag yet, and the selection stays.
    const QRect rect = view.visualItemRect(spots.a);
    const QPoint press(rect.center().x(), rect.bottom() - 1);
    const QPoint onNext(press.x(), press.y() + 3);
    QVERIFY(QApplication::startDragDistance() > 3);
    QCOMPARE(view.itemAt(onNext), next);
    QTest::mousePress(vp, Qt::LeftButton, {}, press);
    QTest::mouseMove(vp, onNext);
    QCOMPARE(view.m_bDragging, 0);
    QCOMPARE(view.currentItem(), spots.a);
    QCOMPARE(view.selectedItems(), QList<QTreeWidgetItem*>{spots.a});

    // Further on the drag begins, on the pressed item, and the selection
    // still stays through the drag.
    QTest::mouseMove(vp, Center(view, spots.c));
    QCOMPARE(view.m_bDragging, 1);
    QCOMPARE(view.m_hDragItem, spots.a);
    QTest::mouseMove(vp, Center(view, next));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, Center(view, next));
    QCOMPARE(boxes.Count(), 1);
    QCOMPARE(view.currentItem(), spots.a);
    QCOMPARE(view.selectedItems(), QList<QTreeWidgetItem*>{spots.a});

    // The keyboard carries on from there as usual.
    QTest::keyClick(&view, Qt::Key_Down);
    QCOMPARE(view.currentItem(), next);
}

void ViewDragTest::dragSurvivesAnotherWidgetTakingTheMouse() {
    CQORView& view = *m_f->view;
    const Spots spots = Prepare(view, false);
    ModalWatcher boxes;
    QWidget other;
    other.resize(50, 50);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));

    BeginDrag(view, Center(view, spots.a));
    other.grabMouse();
    QCOMPARE(view.m_bDragging, 1);
    QTest::mouseMove(view.viewport(), Center(view, spots.c));
    QCOMPARE(view.m_hDropItem, spots.c);
    other.releaseMouse();
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, Center(view, spots.c));
    QCOMPARE(view.m_bDragging, 0);
    QCOMPARE(boxes.Count(), 1);
}

QTEST_MAIN(ViewDragTest)
#include "tst_viewdrag.moc"
