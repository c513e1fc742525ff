// SPDX-License-Identifier: GPL-3.0-or-later
// The tree's population from the document: items, labels, images, item
// data, its settings, its branch lines and buttons under every style, a
// rebuild after another image is opened, and the printing steps.

#include "ViewFixture.h"

#include <QAccessible>

#include "document/core/ImageFile.h"
#include "view/BankPrinter.h"

#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>

using namespace viewtest;

// Each test function builds its own ViewFixture, so no document or tree passes from one to the
// next. QTest finds and calls the private slots itself. A slot ending in _data fills the table for
// the slot of the same name without that ending, which then runs once for each row.
class ViewPopulationTest : public QObject {
    Q_OBJECT

private slots:
    void freshDocumentGivesTheWholeTree();
    void itemsReferToTheirOwnRecords();
    void labelsShowTheWholeNameByteForByte_data();
    void labelsShowTheWholeNameByteForByte();
    void treeSettings();
    void imagesAreMaskedAndLookTheSameSelected();
    void branchLinesAndButtonsUnderEveryStyle_data();
    void branchLinesAndButtonsUnderEveryStyle();
    void openingAnotherImageReplacesTheWholeTree();
    void printingStepsPaginateAndDraw();
};

void ViewPopulationTest::freshDocumentGivesTheWholeTree() {
    ViewFixture f;
    QVERIFY(f.Show());
    CQORView& view = *f.view;

    // One bank gives itself, 16 groups of 1 + 8 items and 2 kits: 1 + 16 * 9 + 2 = 147 items, so
    // two banks give 294. Showing more or fewer kinds of record changes this sum, here and in the
    // test that opens another image.
    QCOMPARE(AllItems(view).size(), std::size_t(294));
    QCOMPARE(view.topLevelItemCount(), 2);
    // Copies of one QIcon share a cache key. Comparing keys below therefore shows that an item
    // uses the icon from the view's own list, not just one that looks the same.
    const QIcon folder = view.m_ImageList.at(1);
    const QIcon note = view.m_ImageList.at(0);
    for (int b = 0; b < 2; ++b) {
        QTreeWidgetItem* bank = BankItem(view, b);
        QCOMPARE(bank->text(0), QStringLiteral("User %1").arg(b + 1));
        // A bank item carries no record: its user data is unset, and ItemData has to turn that
        // into a null pointer. Code that takes a record from an item must be ready for null here.
        QVERIFY(!bank->data(0, Qt::UserRole).isValid());
        QCOMPARE(CQORView::ItemData(bank), nullptr);
        QCOMPARE(bank->icon(0).cacheKey(), folder.cacheKey());
        // The 16 groups and the 2 kits are direct children of the bank; there is no level between
        // them.
        QCOMPARE(bank->childCount(), 18);
        for (int g = 0; g < 16; ++g) {
            QTreeWidgetItem* group = GroupItem(view, b, g);
            // Groups and sounds without a name get a blank label, not a substitute. Only the banks
            // have a label of their own, numbered from 1.
            QCOMPARE(group->text(0), QString());
            QCOMPARE(group->icon(0).cacheKey(), folder.cacheKey());
            QCOMPARE(group->childCount(), 8);
            for (int s = 0; s < 8; ++s) {
                QTreeWidgetItem* sound = SoundItem(view, b, g, s);
                QCOMPARE(sound->text(0), QString());
                QCOMPARE(sound->icon(0).cacheKey(), note.cacheKey());
                QCOMPARE(sound->childCount(), 0);
            }
        }
        for (int k = 0; k < 2; ++k) {
            QCOMPARE(KitItem(view, b, k)->icon(0).cacheKey(), folder.cacheKey());
            QCOMPARE(KitItem(view, b, k)->childCount(), 0); // drums get no items
        }
    }
    for (QTreeWidgetItem* item : AllItems(view)) {
        QVERIFY2(!item->isExpanded(), qPrintable(item->text(0)));
        // The editable flag is needed as well as the view's edit triggers before an editor can
        // open, and the bank items have it too.
        QVERIFY(item->flags() & Qt::ItemIsEditable);
        QVERIFY(!(item->flags() & Qt::ItemIsDragEnabled));
    }
    // Checked after Show, so neither filling the tree nor showing it may leave an item current or
    // selected.
    QCOMPARE(view.currentItem(), nullptr);
    QVERIFY(view.selectedItems().isEmpty());
}

void ViewPopulationTest::itemsReferToTheirOwnRecords() {
    ViewFixture f;
    // The records are named before the tree is shown, so each label can be compared with the name
    // of the very record its item refers to.
    NameEveryRecord(*f.doc);
    QVERIFY(f.Show());
    CQORView& view = *f.view;
    CQORDoc& doc = *f.doc;

    for (int b = 0; b < 2; ++b) {
        CBank& bank = doc.m_Banks[b];
        for (int g = 0; g < 16; ++g) {
            CObject* group = CQORView::ItemData(GroupItem(view, b, g));
            // The cast gives both sides the same pointer type. The test compares addresses, so an
            // item must point at the record inside the document; a copy with equal contents would
            // fail.
            QCOMPARE(group, static_cast<CObject*>(&bank.m_Groups[g]));
            // The stored pointer is a plain CObject pointer, so users of the tree have to find the
            // real type at run time. This cast shows that the type can be recovered.
            QVERIFY(dynamic_cast<CGroup*>(group));
            QCOMPARE(GroupItem(view, b, g)->text(0),
                     QString::fromStdString(bank.m_Groups[g].m_Name));
            for (int s = 0; s < 8; ++s) {
                CObject* sound = CQORView::ItemData(SoundItem(view, b, g, s));
                QCOMPARE(sound, static_cast<CObject*>(&bank.m_Groups[g].m_Sounds[s]));
                QVERIFY(dynamic_cast<CSound*>(sound));
                QCOMPARE(SoundItem(view, b, g, s)->text(0),
                         QString::fromStdString(bank.m_Groups[g].m_Sounds[s].m_Name));
            }
        }
        // Kit 0 before kit 1, after the sixteen groups.
        for (int k = 0; k < 2; ++k) {
            CObject* kit = CQORView::ItemData(KitItem(view, b, k));
            QCOMPARE(kit, static_cast<CObject*>(&bank.m_Kits[k]));
            QVERIFY(dynamic_cast<CKit*>(kit));
            QCOMPARE(KitItem(view, b, k)->text(0), QStringLiteral("K%1.%2").arg(b + 1).arg(k + 1));
        }
    }
}

void ViewPopulationTest::labelsShowTheWholeNameByteForByte_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("label");

    QTest::newRow("plain") << QByteArray("Piano 1") << QStringLiteral("Piano 1");
    const QByteArray forty(40, 'x');
    QTest::newRow("longer than a field") << forty << QString(40, QLatin1Char('x'));
    QTest::newRow("high Latin-1 bytes")
        << QByteArray("Caf\xE9 \xFF") << QString::fromUtf8("Caf\xC3\xA9 \xC3\xBF");
    // Latin-1 maps each byte to the code point of the same value, so 0x80 must become U+0080.
    // Reading the name as Windows-1252 would give a euro sign instead, and as UTF-8 the two bytes
    // are not valid at all.
    QTest::newRow("bytes 0x80 to 0x9F")
        << QByteArray("\x80\x9F") << QString(QChar(0x80)) + QChar(0x9F);
    // The length 3 is given because a constructor that gets only the pointer would stop at the
    // zero byte and keep just "A".
    QTest::newRow("a zero byte inside")
        << QByteArray("A\0B", 3) << QString(QChar('A')) + QChar(0) + QChar('B');
    QTest::newRow("empty") << QByteArray() << QString();
}

void ViewPopulationTest::labelsShowTheWholeNameByteForByte() {
    QFETCH(QByteArray, name);
    QFETCH(QString, label);
    ViewFixture f;
    // Pointer and length together carry a zero byte into the name; from the pointer alone the name
    // would end there.
    const CString bytes(name.constData(), static_cast<std::size_t>(name.size()));
    // One record of each named kind is used, at the end of its range where an index error would
    // show: group 16 of bank 2, sound 8 of a group in bank 1, and the second kit of bank 2.
    f.doc->m_Banks[1].m_Groups[15].m_Name = bytes;
    f.doc->m_Banks[0].m_Groups[3].m_Sounds[7].m_Name = bytes;
    f.doc->m_Banks[1].m_Kits[1].m_Name = bytes;
    // The names have to be in place first, since the labels are read while the tree is being
    // filled.
    f.view->OnInitialUpdate();

    QCOMPARE(GroupItem(*f.view, 1, 15)->text(0), label);
    QCOMPARE(SoundItem(*f.view, 0, 3, 7)->text(0), label);
    QCOMPARE(KitItem(*f.view, 1, 1)->text(0), label);
}

void ViewPopulationTest::treeSettings() {
    ViewFixture f;
    CQORView& view = *f.view;
    QVERIFY(view.isHeaderHidden());
    QCOMPARE(view.columnCount(), 1);
    QCOMPARE(view.iconSize(), QSize(14, 14));
    QVERIFY(view.rootIsDecorated());
    QVERIFY(view.itemsExpandable());
    // F2 and a click on the item already selected open an editor. The comparison is exact, so
    // adding a trigger such as a double click fails here.
    QCOMPARE(view.editTriggers(),
             QAbstractItemView::EditTriggers(QAbstractItemView::EditKeyPressed |
                                             QAbstractItemView::SelectedClicked));
    QCOMPARE(view.selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(view.dragDropMode(), QAbstractItemView::NoDragDrop);
    QVERIFY(!view.dragEnabled());
    // With no drag under way the flag is zero and both item pointers are null, so no drag state
    // starts out pointing at an item.
    QCOMPARE(view.m_bDragging, 0);
    QCOMPARE(view.m_hDropItem, nullptr);
    QCOMPARE(view.m_hDragItem, nullptr);

    // A screen reader names the tree, and its hidden header's one column,
    // for what they hold, never by a column number.
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(&view);
    QVERIFY(tree);
    QCOMPARE(tree->text(QAccessible::Name), QStringLiteral("Banks"));
    QVERIFY(!tree->text(QAccessible::Description).isEmpty());
    // A hidden header may be left out of the accessible children, so zero headers pass as well as
    // one. If there is one, it must carry the name.
    int headers = 0;
    for (int i = 0; i < tree->childCount(); ++i) {
        QAccessibleInterface* child = tree->child(i);
        if (child && child->role() == QAccessible::ColumnHeader) {
            ++headers;
            QCOMPARE(child->text(QAccessible::Name), QStringLiteral("Banks"));
        }
    }
    QVERIFY(headers <= 1);
}

void ViewPopulationTest::imagesAreMaskedAndLookTheSameSelected() {
    ViewFixture f;
    const QList<QIcon>& images = f.view->m_ImageList;
    QCOMPARE(images.size(), 2);

    // A pixel ratio of 1.0 keeps the result at 14 by 14 on any screen. ARGB32 is not
    // premultiplied, so the colour bits can be compared directly with plain RGB values.
    const auto pixels = [](const QIcon& icon, QIcon::Mode mode) {
        return icon.pixmap(QSize(14, 14), 1.0, mode)
            .toImage()
            .convertToFormat(QImage::Format_ARGB32);
    };
    for (const QIcon& icon : images) {
        const QImage normal = pixels(icon, QIcon::Normal);
        QCOMPARE(normal.size(), QSize(14, 14));
        // Qt normally tints an icon for the selected state when it has no pixmap of its own for
        // it. Equal images show that no such tint is applied.
        QCOMPARE(pixels(icon, QIcon::Selected), normal);
        // The corner is background: transparent, and no red shows anywhere.
        QCOMPARE(qAlpha(normal.pixel(0, 0)), 0);
        for (int y = 0; y < 14; ++y) {
            for (int x = 0; x < 14; ++x) {
                const QRgb p = normal.pixel(x, y);
                // The mask drops the alpha byte and leaves RRGGBB. A fully transparent pixel may
                // hold any colour, as it is not seen; only a visible pure red one fails.
                QVERIFY2(qAlpha(p) == 0 || (p & 0xFFFFFF) != 0xFF0000,
                         qPrintable(QStringLiteral("red at %1,%2").arg(x).arg(y)));
            }
        }
    }

    // Image 0 is black on transparent; image 1 has yellow and grey.
    const QImage note = pixels(images.at(0), QIcon::Normal);
    const QImage folder = pixels(images.at(1), QIcon::Normal);
    int black = 0, yellow = 0, grey = 0;
    for (int y = 0; y < 14; ++y) {
        for (int x = 0; x < 14; ++x) {
            if (qAlpha(note.pixel(x, y)) == 255) {
                QCOMPARE(note.pixel(x, y) & 0xFFFFFF, 0x000000u);
                ++black;
            }
            const QRgb p = folder.pixel(x, y) & 0xFFFFFF;
            // The comparison is worked out before the addition and adds 1 or 0, so this counts the
            // opaque pixels of exactly this colour.
            yellow += qAlpha(folder.pixel(x, y)) == 255 && p == 0xFFFF00;
            grey += qAlpha(folder.pixel(x, y)) == 255 && p == 0x808080;
        }
    }
    // Lower limits out of 14 * 14 = 196 pixels. They catch a blank or wrongly masked image, which
    // would pass the checks above, without fixing the exact drawing.
    QVERIFY(black > 10);
    QVERIFY(yellow > 20);
    QVERIFY(grey > 10);
}

void ViewPopulationTest::branchLinesAndButtonsUnderEveryStyle_data() {
    QTest::addColumn<QString>("style");
    // The rows come from the styles this Qt installation offers, so their number differs between
    // platforms.
    for (const QString& key : QStyleFactory::keys())
        QTest::newRow(qPrintable(key)) << key;
}

// The pixels of the rendered tree with User 1 expanded: lines join each item
// to its parent and its siblings, also at the root, stop at the last child,
// and items with children carry a box with + (collapsed) or - (expanded).
void ViewPopulationTest::branchLinesAndButtonsUnderEveryStyle() {
    QFETCH(QString, style);
    const QString before = QApplication::style()->name();
    QApplication::setStyle(style);
    // The style belongs to the whole application, and a failed check returns from the function
    // early, so a guard puts it back. It is made before the fixture and so runs after the fixture
    // is gone.
    const auto restore = qScopeGuard([&] { QApplication::setStyle(before); });

    ViewFixture f;
    QVERIFY(f.Show(320, 600));
    CQORView& view = *f.view;
    // Only User 1 is opened, which gives 1 + 18 + 1 = 20 rows. The checks read pixels in each of
    // them, so they all have to fit into the 600 pixels asked for above, at most 30 pixels a row.
    BankItem(view, 0)->setExpanded(true);
    QApplication::processEvents();
    const QImage image = view.viewport()->grab().toImage();
    // The item rectangles are in widget coordinates. They match the pixels of the image only at a
    // ratio of 1.
    QCOMPARE(image.devicePixelRatio(), 1.0);
    const QColor base = view.palette().color(QPalette::Base);
    // A pixel counts as drawn when its red, green and blue differ from the background by more than
    // 60 in total. On white, 240,240,240 differs by 45 and does not count, while 128,128,128
    // differs by 381 and does.
    const auto ink = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return std::abs(c.red() - base.red()) + std::abs(c.green() - base.green()) +
                   std::abs(c.blue() - base.blue()) >
               60;
    };
    const int indent = view.indentation();
    // The middle of the branch cell beside item, where its lines run.
    const auto cellMiddle = [&](QTreeWidgetItem* item) {
        // With an indentation of 20 and an item starting at x = 40, the cell covers 20 to 39 and
        // its middle is 40 - 20 + 10 = 30.
        return view.visualItemRect(item).left() - indent + indent / 2;
    };
    const QString where = style + ": ";
    const auto middle = [](const QRect& row) { return row.top() + row.height() / 2; };

    QTreeWidgetItem* user1 = BankItem(view, 0);
    QTreeWidgetItem* user2 = BankItem(view, 1);
    const int rootX = cellMiddle(user1);
    const int childX = cellMiddle(GroupItem(view, 0, 0));
    QVERIFY(childX > rootX);

    for (int i = 0; i < user1->childCount(); ++i) {
        QTreeWidgetItem* child = user1->child(i);
        const QRect row = view.visualItemRect(child);
        const bool last = i == user1->childCount() - 1;
        const QString name = where + QStringLiteral("child %1").arg(i + 1);
        // User 1's line runs on past every child down to User 2.
        QVERIFY2(ink(rootX, row.top()) && ink(rootX, row.bottom()), qPrintable(name));
        // Each child's line comes down from above and goes on below, but the
        // last one's stops at its middle.
        QVERIFY2(ink(childX, row.top()), qPrintable(name));
        // Compared both ways: a gap under an earlier child fails, and so does a line running on
        // below the last one.
        QCOMPARE(ink(childX, row.bottom()), !last);
        // Across to the item, right of where a box would be.
        QVERIFY2(ink(childX + indent / 2 - 1, middle(row)), qPrintable(name));
        // Groups have sounds: a box (with a +); kits have none, so nothing
        // is left of their line.
        const bool group = i < 16;
        // Two pixels left of the line only the bar of the + can leave ink, as the line to the item
        // runs to the right. Children 0 to 15 are the groups; 16 and 17 are the kits.
        QCOMPARE(ink(childX - 2, middle(row)), group);
    }

    // The roots are joined, and nothing hangs below the last one.
    const QRect user1Row = view.visualItemRect(user1);
    const QRect user2Row = view.visualItemRect(user2);
    QVERIFY2(ink(rootX, user1Row.bottom()), qPrintable(where + "below User 1"));
    QVERIFY2(ink(rootX, user2Row.top()), qPrintable(where + "above User 2"));
    QVERIFY2(!ink(rootX, user2Row.bottom()), qPrintable(where + "below User 2"));
    // Nor above the first: it has nothing there to join.
    QVERIFY2(!ink(rootX, user1Row.top()), qPrintable(where + "above User 1"));
    // Expanded User 1 shows -, collapsed User 2 shows +, both in a box.
    QVERIFY2(ink(rootX - 1, middle(user1Row)), qPrintable(where + "User 1 -"));
    QVERIFY2(!ink(rootX, middle(user1Row) - 2), qPrintable(where + "User 1 -"));
    QVERIFY2(ink(rootX, middle(user2Row) - 2), qPrintable(where + "User 2 +"));
}

void ViewPopulationTest::openingAnotherImageReplacesTheWholeTree() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    // The other image, written the way a save composes it.
    auto other = std::make_unique<CBankArray>();
    for (std::size_t b = 0; b < other->size(); ++b) {
        for (std::size_t g = 0; g < CBank::kGroupCount; ++g)
            (*other)[b].m_Groups[g].m_Name = "new g" + std::to_string(g);
        (*other)[b].m_Kits[1].m_Name = "new kit";
    }
    (*other)[1].m_Groups[2].m_Sounds[5].m_Name = "new sound";
    const std::vector<std::uint8_t> bytes = ComposeImage({}, *other);
    const QString path = dir.filePath(QStringLiteral("other.kx"));
    {
        // The inner block closes the file, which writes out what is still buffered, before the
        // document opens it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(reinterpret_cast<const char*>(bytes.data()),
                            static_cast<qint64>(bytes.size())),
                 static_cast<qint64>(bytes.size()));
    }

    ViewFixture f;
    NameEveryRecord(*f.doc);
    QVERIFY(f.Show());
    CQORView& view = *f.view;
    // Mark the first population's items, and leave some state behind.
    for (QTreeWidgetItem* item : AllItems(view))
        item->setData(0, Qt::UserRole + 1, true);
    // The mark above uses a role of its own. An item that was kept and merely relabelled would
    // still carry it, and expansion or selection that outlived the rebuild would show as well.
    BankItem(view, 1)->setExpanded(true);
    GroupItem(view, 1, 2)->setExpanded(true);
    view.setCurrentItem(SoundItem(view, 1, 2, 5));

    f.doc->OnOpenDocument(path);
    // The tree is filled again by this separate call, which has to come after the open so that it
    // reads the new records.
    view.OnInitialUpdate();

    const std::vector<QTreeWidgetItem*> items = AllItems(view);
    QCOMPARE(items.size(), std::size_t(294));
    for (QTreeWidgetItem* item : items) {
        QVERIFY2(!item->data(0, Qt::UserRole + 1).isValid(), qPrintable(item->text(0)));
        QVERIFY(!item->isExpanded());
    }
    QCOMPARE(view.currentItem(), nullptr);
    QVERIFY(view.selectedItems().isEmpty());
    QCOMPARE(BankItem(view, 0)->text(0), QStringLiteral("User 1"));
    QCOMPARE(GroupItem(view, 0, 7)->text(0), QStringLiteral("new g7"));
    QCOMPARE(SoundItem(view, 1, 2, 5)->text(0), QStringLiteral("new sound"));
    // This sound and the first kit of bank 1 had names in the old document but have none in the
    // new image. Blank labels show that no old name is left over.
    QCOMPARE(SoundItem(view, 1, 2, 4)->text(0), QString());
    QCOMPARE(KitItem(view, 0, 0)->text(0), QString());
    QCOMPARE(KitItem(view, 1, 1)->text(0), QStringLiteral("new kit"));
    // The items must refer to the records inside the document after the open too, not to those of
    // the array the file was written from.
    QCOMPARE(CQORView::ItemData(KitItem(view, 1, 1)),
             static_cast<CObject*>(&f.doc->m_Banks[1].m_Kits[1]));
}

void ViewPopulationTest::printingStepsPaginateAndDraw() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ViewFixture f;
    NameEveryRecord(*f.doc);
    f.view->OnInitialUpdate();

    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath(QStringLiteral("out.pdf")));
    CPrintInfo info;
    info.m_pPrinter = &printer;
    info.m_bDirect = true;
    // The printer and the direct flag are set beforehand, because the view gets them only through
    // this structure.
    QVERIFY(f.view->OnPreparePrinting(&info));

    QPainter painter(&printer);
    f.view->OnBeginPrinting(&painter, &info);
    CBankPrinter reference(*f.doc);
    // A second printer object lays out the same document with the same painter. The page count set
    // by OnBeginPrinting must agree with that independent result.
    QCOMPARE(info.m_nMaxPage, reference.Paginate(painter, CBankPrinter::PageRect(painter)));
    QVERIFY(info.m_nMaxPage >= 1);
    for (info.m_nCurPage = 1; info.m_nCurPage <= info.m_nMaxPage; ++info.m_nCurPage) {
        // Starting the painter has already opened the first page, so a new one is asked for only
        // from page 2 on. Three pages need two calls; one before page 1 would leave a blank sheet.
        if (info.m_nCurPage > 1)
            printer.newPage();
        f.view->OnDraw(&painter, &info);
    }
    f.view->OnEndPrinting(&painter, &info);
    // Drawing after the end draws nothing and must not touch a stale layout.
    f.view->OnDraw(&painter, &info);
    // The painter has to end before the size is read, since the PDF is finished only then.
    QVERIFY(painter.end());
    QVERIFY(QFile(dir.filePath(QStringLiteral("out.pdf"))).size() > 0);
}

// Supplies main() with the application object that widgets need. The include after it brings in
// the moc output, which a Q_OBJECT class defined in a source file requires.
QTEST_MAIN(ViewPopulationTest)
#include "tst_viewpopulation.moc"
