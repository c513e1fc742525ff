// SPDX-License-Identifier: GPL-3.0-or-later
// Renaming in place through the real editor: F2, typed keys, Enter or
// Escape; the record, the label and the modified flag; refusal of text an
// 8-bit name cannot hold; names across a save and reopen.

#include "ViewFixture.h"

#include "document/core/SafeSave.h"

#include <QClipboard>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

using namespace viewtest;

namespace {

// Selects the record type in the helpers below, which each handle these four kinds.
enum class Kind { Bank, Group, Sound, Kit };

// Which item a row edits: kind and indexes (bank, group or kit, sound).
struct Target {
    // A bank uses only the bank index, a group or a kit also uses index, and a sound uses all
    // three. All count from 0, so {Sound, 0, 15, 7} is the record named S1.16.8. Members left out
    // of a row stay 0.
    Kind kind = Kind::Group;
    int bank = 0;
    int index = 0;
    int sound = 0;
};

// Takes the target to its tree item, as NameOf takes it to the record's name. Tests use the two
// together to compare the label with the document.
QTreeWidgetItem* ItemOf(CQORView& view, const Target& t) {
    switch (t.kind) {
    case Kind::Bank:
        return BankItem(view, t.bank);
    case Kind::Group:
        return GroupItem(view, t.bank, t.index);
    case Kind::Sound:
        return SoundItem(view, t.bank, t.index, t.sound);
    case Kind::Kit:
        return KitItem(view, t.bank, t.index);
    }
    // Reached only by a kind outside the enumeration, since each case above returns.
    return nullptr;
}

// The pointer leads into the document itself, so reading it later gives the name as it is then. It
// must not be used once the document is gone; copy the string to remember an old value.
CString* NameOf(CQORDoc& doc, const Target& t) {
    CBank& bank = doc.m_Banks[t.bank];
    switch (t.kind) {
    case Kind::Bank:
        return &bank.m_Name;
    case Kind::Group:
        return &bank.m_Groups[t.index].m_Name;
    case Kind::Sound:
        return &bank.m_Groups[t.index].m_Sounds[t.sound].m_Name;
    case Kind::Kit:
        return &bank.m_Kits[t.index].m_Name;
    }
    return nullptr;
}

// Where a record's name sits in AllNames().
std::size_t NamePosition(const Target& t) {
    // Assumes the order bank, then each group followed by its sounds, then each kit followed by
    // its drums. Drums have names here although the tree has no items for them, so a position in
    // this list is not a position among the tree items.
    const std::size_t perGroup = 1 + CGroup::kSoundCount;
    const std::size_t perKit = 1 + CKit::kDrumCount;
    const std::size_t perBank = 1 + CBank::kGroupCount * perGroup + CBank::kKitCount * perKit;
    const std::size_t base = t.bank * perBank;
    switch (t.kind) {
    case Kind::Bank:
        return base;
    case Kind::Group:
        return base + 1 + t.index * perGroup;
    case Kind::Sound:
        // With 8 sounds a group takes 9 places, so sound 7 of group 15 in bank 0 is at 0 + 1 + 15
        // * 9 + 1 + 7 = 144. The first kit follows at 1 + 16 * 9 = 145.
        return base + 1 + t.index * perGroup + 1 + t.sound;
    case Kind::Kit:
        return base + 1 + CBank::kGroupCount * perGroup + t.index * perKit;
    }
    return 0;
}

CString Bytes(const QString& latin1) {
    // toLatin1 gives one byte per character but replaces what Latin-1 lacks, so only pass text
    // that fits. The explicit length keeps a zero byte inside.
    const QByteArray b = latin1.toLatin1();
    return CString(b.constData(), static_cast<std::size_t>(b.size()));
}

// Makes the item visible and current, and opens its editor with F2; the
// editor is the focus widget then.
QLineEdit* StartEdit(CQORView& view, QTreeWidgetItem* item) {
    // The ancestors are opened first, because an item inside a collapsed parent has no place on
    // the screen for an editor.
    for (QTreeWidgetItem* p = item->parent(); p; p = p->parent())
        p->setExpanded(true);
    view.scrollToItem(item);
    view.setCurrentItem(item);
    QTest::keyClick(&view, Qt::Key_F2);
    // Gives null when no line edit took the focus. Callers check this first, so a key that opened
    // nothing ends the test there.
    return qobject_cast<QLineEdit*>(QApplication::focusWidget());
}

// Types text into the editor, one real key event per character (a
// character beyond the basic plane is one key with both halves as text).
void Type(QLineEdit* editor, const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        QString key(text.at(i));
        // A character above U+FFFF takes two units in a QString: U+1F3B5 is D83C followed by DFB5.
        // Sent one at a time, each key event would carry only half a character.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size())
            key += text.at(++i);
        // keyClick takes a plain char, which suits ASCII. Anything else goes out as an event with
        // an unknown key and the text itself, which is what the editor inserts.
        if (key.size() == 1 && key.at(0).unicode() < 0x80)
            QTest::keyClick(editor, key.at(0).toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, key, Qt::NoModifier);
    }
}

bool EditorOpen(CQORView& view, QTreeWidgetItem* item) {
    // The view returns the open editor as the widget of that index. It can stay there until the
    // event loop has run, so the tests wait for this to become false instead of checking once.
    return view.indexWidget(view.indexFromItem(item)) != nullptr;
}

} // namespace

// Lets QTest store a Target in a data column and fetch it again. The macro has to stand outside
// any namespace, hence its place after the closing brace.
Q_DECLARE_METATYPE(Target)

class ViewRenameTest : public QObject {
    Q_OBJECT

private slots:
    // QTest runs init and cleanup around each row as well as each function, so a rename in one row
    // is not seen by the next.
    void init();
    void cleanup();

    void editEnds_data();
    void editEnds();
    void editEndedByMovingAwayRenamesTheEditedItem_data();
    void editEndedByMovingAwayRenamesTheEditedItem();
    void textOutsideLatin1IsRefused_data();
    void textOutsideLatin1IsRefused();
    void refusedTextStaysWhenTheEditIsLeft_data();
    void refusedTextStaysWhenTheEditIsLeft();
    void rebuildDropsAnOpenEdit();
    void controlCharactersAreRefused_data();
    void controlCharactersAreRefused();
    void namesSurviveSaveAndReopen_data();
    void namesSurviveSaveAndReopen();
    void collapseMovesTheEditToWhatIsSeen_data();
    void collapseMovesTheEditToWhatIsSeen();
    void slowSecondClickThenAnotherItemChangesNothing();

private:
    // Owns the document and the view of the current row. Pointers to items, editors and names
    // taken from it are valid only until cleanup.
    std::unique_ptr<ViewFixture> m_f;
};

void ViewRenameTest::init() {
    m_f = std::make_unique<ViewFixture>();
    NameEveryRecord(*m_f->doc);
    QVERIFY(m_f->Show());
    // Naming the records directly must not count as a change. Otherwise the later checks of the
    // modified flag would prove nothing.
    QVERIFY(!m_f->doc->IsModified());
}

void ViewRenameTest::cleanup() {
    m_f.reset();
}

void ViewRenameTest::editEnds_data() {
    QTest::addColumn<Target>("target");
    // The editor opens with its text selected, so typing replaces the old name. An empty entry
    // here types nothing and keeps it, which is why clearing needs a mark of its own.
    QTest::addColumn<QString>("typed"); // a leading "\b" clears the editor first
    QTest::addColumn<int>("endKey");
    QTest::addColumn<QString>("label"); // after the edit
    QTest::addColumn<QString>("name");  // the record's name after, as Latin-1
    QTest::addColumn<bool>("modified");

    // The column holds int, and QTest requires exactly that type in a row. The key enumerators are
    // therefore turned into int before they are streamed in.
    const int enter = Qt::Key_Return;
    const int escape = Qt::Key_Escape;
    QTest::newRow("group renamed") << Target{Kind::Group, 1, 4} << "Strings" << enter << "Strings"
                                   << "Strings" << true;
    QTest::newRow("sound renamed")
        << Target{Kind::Sound, 0, 15, 7} << "Warm Pad" << enter << "Warm Pad"
        << "Warm Pad" << true;
    QTest::newRow("kit renamed") << Target{Kind::Kit, 1, 1} << "Jazz Kit" << enter << "Jazz Kit"
                                 << "Jazz Kit" << true;
    QTest::newRow("keypad enter confirms")
        << Target{Kind::Kit, 0, 0} << "Rock" << int(Qt::Key_Enter) << "Rock"
        << "Rock" << true;
    QTest::newRow("group escape") << Target{Kind::Group, 0, 0} << "Nope" << escape << "G1.1"
                                  << "G1.1" << false;
    QTest::newRow("sound escape") << Target{Kind::Sound, 1, 2, 3} << "Nope" << escape << "S2.3.4"
                                  << "S2.3.4" << false;
    QTest::newRow("kit escape") << Target{Kind::Kit, 1, 0} << "Nope" << escape << "K2.1"
                                << "K2.1" << false;
    // A bank item does open an editor, but what is typed there reaches neither the label nor the
    // record, and no message appears.
    QTest::newRow("bank 1 edit changes nothing")
        << Target{Kind::Bank, 0} << "Mine" << enter << "User 1"
        << "" << false;
    QTest::newRow("bank 2 edit changes nothing")
        << Target{Kind::Bank, 1} << "Mine" << enter << "User 2"
        << "" << false;
    // Enter on text that was not touched must not mark the document as changed, although the
    // editor is closed as if to confirm.
    QTest::newRow("unchanged text leaves the document unmodified")
        << Target{Kind::Group, 1, 15} << "" << enter << "G2.16"
        << "G2.16" << false;
    QTest::newRow("emptied name") << Target{Kind::Sound, 1, 0, 0} << "\b" << enter << ""
                                  << "" << true;
    // Leading and trailing spaces are part of the name, so nothing may trim the text on its way to
    // the record.
    QTest::newRow("spaces are kept")
        << Target{Kind::Group, 0, 8} << "  Lead  " << enter << "  Lead  "
        << "  Lead  " << true;
    // The editor takes what the field stores, so the label never shows more
    // than a save keeps.
    const QString typed22 = QStringLiteral("Concert Grand Piano 22");
    QTest::newRow("a sound takes 16 of 22 characters")
        << Target{Kind::Sound, 0, 3, 2} << QString("\b" + typed22) << enter << typed22.left(16)
        << typed22.left(16) << true;
    QTest::newRow("a group takes 16 of 40 characters")
        << Target{Kind::Group, 1, 3} << QString("\b" + QString(40, QLatin1Char('g'))) << enter
        << QString(16, QLatin1Char('g')) << QString(16, QLatin1Char('g')) << true;
    // All 16 characters fit because each takes one byte in Latin-1. Counted in UTF-8, only 8 of
    // them would.
    QTest::newRow("a kit takes 16, Latin-1 characters one each")
        << Target{Kind::Kit, 1, 0} << QString("\b" + QString(20, QChar(0xE9))) << enter
        << QString(16, QChar(0xE9)) << QString(16, QChar(0xE9)) << true;

    const QString latin1 = QString::fromUtf8("Caf\xC3\xA9 \xC3\xBF \xC2\xB1");
    QTest::newRow("high Latin-1 characters")
        << Target{Kind::Kit, 0, 1} << latin1 << enter << latin1 << latin1 << true;
}

void ViewRenameTest::editEnds() {
    QFETCH(Target, target);
    QFETCH(QString, typed);
    QFETCH(int, endKey);
    QFETCH(QString, label);
    QFETCH(QString, name);
    QFETCH(bool, modified);

    CQORView& view = *m_f->view;
    CQORDoc& doc = *m_f->doc;
    // Both lists are taken before the edit, so that the end of the test can show that only one
    // entry of each changed.
    std::vector<CString> names = AllNames(doc);
    QStringList labels = AllLabels(view);
    QTreeWidgetItem* item = ItemOf(view, target);
    // Renaming must leave the item tied to the same record; this pointer is compared again after
    // the edit.
    CObject* data = CQORView::ItemData(item);
    ModalWatcher boxes;

    QLineEdit* editor = StartEdit(view, item);
    QVERIFY(editor);
    QVERIFY(EditorOpen(view, item));
    if (typed.startsWith(QLatin1String("\b"))) {
        // One Backspace is enough, as it deletes the whole selected text.
        QTest::keyClick(editor, Qt::Key_Backspace);
        typed.remove(0, 1);
    }
    // The limit of 16 is asked only of items whose text is stored. No rule is set here for the
    // editor of a bank.
    if (target.kind != Kind::Bank)
        QCOMPARE(editor->maxLength(), 16);
    Type(editor, typed);
    QTest::keyClick(editor, static_cast<Qt::Key>(endKey));
    QTRY_VERIFY(!EditorOpen(view, item));
    // Handles events still waiting, so that a message box opened late is counted before the check
    // for none.
    QCoreApplication::processEvents();

    QCOMPARE(item->text(0), label);
    QCOMPARE(*NameOf(doc, target), Bytes(name));
    QCOMPARE(doc.IsModified(), modified);
    QCOMPARE(CQORView::ItemData(item), data);
    QCOMPARE(boxes.Count(), 0);

    // Nothing else changed: every other name and label is as before.
    const std::size_t at = NamePosition(target);
    // The edited name has already been checked against the row. Putting its present value into the
    // old list means that a difference in any other record fails the comparison.
    names[at] = *NameOf(doc, target);
    QVERIFY(AllNames(doc) == names);
    const std::vector<QTreeWidgetItem*> items = AllItems(view);
    // The position comes from the list of items, not from NamePosition, because the tree has no
    // drums. AllLabels must therefore use the same order as AllItems.
    const auto pos = std::find(items.begin(), items.end(), item) - items.begin();
    labels[static_cast<int>(pos)] = label;
    QCOMPARE(AllLabels(view), labels);
}

void ViewRenameTest::editEndedByMovingAwayRenamesTheEditedItem_data() {
    QTest::addColumn<bool>("byClick");
    QTest::newRow("click on another item") << true;
    QTest::newRow("selection moved by the program") << false;
}

void ViewRenameTest::editEndedByMovingAwayRenamesTheEditedItem() {
    QFETCH(bool, byClick);
    CQORView& view = *m_f->view;
    CQORDoc& doc = *m_f->doc;
    // Both groups are in bank 1, which StartEdit opens, so the other one can be clicked while the
    // editor is up.
    QTreeWidgetItem* edited = GroupItem(view, 0, 2);
    QTreeWidgetItem* other = GroupItem(view, 0, 5);

    QLineEdit* editor = StartEdit(view, edited);
    QVERIFY(editor);
    QTest::keyClicks(editor, QStringLiteral("Brass"));
    if (byClick)
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualItemRect(other).center());
    else
        view.setCurrentItem(other);
    QTRY_VERIFY(!EditorOpen(view, edited));

    // The current item may already be the other one when the text is stored. The name must go to
    // the item the editor was opened on, and G1.6 must stay untouched.
    QCOMPARE(doc.m_Banks[0].m_Groups[2].m_Name, CString("Brass"));
    QCOMPARE(edited->text(0), QStringLiteral("Brass"));
    QCOMPARE(doc.m_Banks[0].m_Groups[5].m_Name, CString("G1.6"));
    QCOMPARE(other->text(0), QStringLiteral("G1.6"));
    QCOMPARE(view.currentItem(), other);
    QVERIFY(doc.IsModified());
}

void ViewRenameTest::textOutsideLatin1IsRefused_data() {
    QTest::addColumn<Target>("target");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("character");
    QTest::addColumn<QString>("code");

    const QString euro = QString::fromUtf8("\xE2\x82\xAC");
    QTest::newRow("euro sign in a group")
        << Target{Kind::Group, 1, 7} << QString("Price " + euro) << euro << "U+20AC";
    const QString omega = QString::fromUtf8("\xCE\xA9");
    // The é before it fits Latin-1, so the message has to name the omega and not simply the first
    // character outside ASCII.
    QTest::newRow("Greek letter in a sound")
        << Target{Kind::Sound, 0, 1, 1} << QString("Caf" + QString::fromUtf8("\xC3\xA9") + omega)
        << omega << "U+03A9";
    // The expected code is that of the whole character. Reporting one of its two halves would give
    // U+D83C or U+DFB5 instead.
    const QString note = QString::fromUtf8("\xF0\x9F\x8E\xB5");
    QTest::newRow("character beyond the basic plane in a kit")
        << Target{Kind::Kit, 0, 1} << QString("Kit " + note) << note << "U+1F3B5";
    const QString first = QString::fromUtf8("\xE2\x80\x94"); // em dash, then a euro sign
    QTest::newRow("the first such character is named")
        << Target{Kind::Group, 0, 0} << QString("A" + first + "B" + euro) << first << "U+2014";
}

void ViewRenameTest::textOutsideLatin1IsRefused() {
    QFETCH(Target, target);
    QFETCH(QString, typed);
    QFETCH(QString, character);
    QFETCH(QString, code);

    CQORView& view = *m_f->view;
    CQORDoc& doc = *m_f->doc;
    const std::vector<CString> names = AllNames(doc);
    QTreeWidgetItem* item = ItemOf(view, target);
    const QString label = item->text(0);
    ModalWatcher boxes;

    QLineEdit* editor = StartEdit(view, item);
    QVERIFY(editor);
    Type(editor, typed);
    // Shows that the editor took the text in full. The refusal therefore happens on Enter and not
    // while typing.
    QCOMPARE(editor->text(), typed);
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(boxes.Count(), 1);
    QTest::qWait(50); // a second box would follow at once
    QCOMPARE(boxes.Count(), 1);

    const ModalWatcher::Box& box = boxes.Boxes().front();
    QVERIFY2(box.text.contains(character), qPrintable(box.text));
    QVERIFY2(box.text.contains(code), qPrintable(box.text));
    QCOMPARE(box.caption, QStringLiteral("QOR"));
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.icon, QMessageBox::Warning);

    // Still open with what was typed, and the keys go there again.
    QVERIFY(EditorOpen(view, item));
    QCOMPARE(editor->text(), typed);
    // Asks the window for its focus widget, which does not depend on the window being active after
    // the message box has closed. The focus may come back a little later, hence the wait.
    QTRY_COMPARE(view.window()->focusWidget(), static_cast<QWidget*>(editor));
    QCOMPARE(item->text(0), label);
    QVERIFY(AllNames(doc) == names);
    QVERIFY(!doc.IsModified());
    // Escape is the way out of a refused edit: it closes the editor without a second check and
    // brings back the old label.
    QTest::keyClick(editor, Qt::Key_Escape);
    QTRY_VERIFY(!EditorOpen(view, item));
    QCOMPARE(item->text(0), label);
    QVERIFY(AllNames(doc) == names);
}

void ViewRenameTest::refusedTextStaysWhenTheEditIsLeft_data() {
    QTest::addColumn<bool>("byClick");
    QTest::newRow("click on another item") << true;
    QTest::newRow("selection moved by the program") << false;
}

void ViewRenameTest::refusedTextStaysWhenTheEditIsLeft() {
    QFETCH(bool, byClick);
    CQORView& view = *m_f->view;
    CQORDoc& doc = *m_f->doc;
    const std::vector<CString> names = AllNames(doc);
    QTreeWidgetItem* edited = GroupItem(view, 0, 2);
    QTreeWidgetItem* other = GroupItem(view, 0, 5);
    ModalWatcher boxes;

    QLineEdit* editor = StartEdit(view, edited);
    QVERIFY(editor);
    const QString typed = QString::fromUtf8("Brass \xE2\x82\xAC");
    Type(editor, typed);
    if (byClick)
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualItemRect(other).center());
    else
        view.setCurrentItem(other);
    // One message, however many ways the edit was ended meanwhile.
    QTRY_COMPARE(boxes.Count(), 1);
    // Waiting for the focus to return gives a repeated message time to appear before the count is
    // read a second time.
    QTRY_COMPARE(view.window()->focusWidget(), static_cast<QWidget*>(editor));
    QCOMPARE(boxes.Count(), 1);

    QVERIFY(EditorOpen(view, edited));
    QCOMPARE(editor->text(), typed);
    QVERIFY(AllNames(doc) == names);
    QVERIFY(!doc.IsModified());
    // Corrected, the same editor renames the item it was opened on.
    editor->setText(QStringLiteral("Brass"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(!EditorOpen(view, edited));
    QCOMPARE(doc.m_Banks[0].m_Groups[2].m_Name, CString("Brass"));
    QCOMPARE(edited->text(0), QStringLiteral("Brass"));
    QCOMPARE(doc.m_Banks[0].m_Groups[5].m_Name, CString("G1.6"));
    QVERIFY(doc.IsModified());
    QCOMPARE(boxes.Count(), 1);
}

// A new or opened document rebuilds the tree under an open editor: the text
// typed for the old contents must reach no record.
void ViewRenameTest::rebuildDropsAnOpenEdit() {
    CQORView& view = *m_f->view;
    CQORDoc& doc = *m_f->doc;
    ModalWatcher boxes;
    QLineEdit* editor = StartEdit(view, GroupItem(view, 0, 0));
    QVERIFY(editor);
    QTest::keyClicks(editor, QStringLiteral("Leak"));

    // Other contents in the same records, as an open leaves them.
    doc.m_Banks[0].m_Groups[0].m_Name = "Other";
    const std::vector<CString> names = AllNames(doc);
    view.OnInitialUpdate();
    QCoreApplication::processEvents();

    // The editor may be deleted only when the event loop runs. Its pointer must not be used after
    // the rebuild, so the test searches the view for line edits instead.
    QTRY_VERIFY(view.findChildren<QLineEdit*>().isEmpty());
    QVERIFY(AllNames(doc) == names);
    QCOMPARE(GroupItem(view, 0, 0)->text(0), QStringLiteral("Other"));
    QVERIFY(!doc.IsModified());
    QCOMPARE(boxes.Count(), 0);
    // With no editor left there is nothing to store. The call must report success and must not
    // bring the dropped text back.
    QVERIFY(view.CommitPendingEdit());
    QVERIFY(AllNames(doc) == names);
}

// A name pasted in may hold control characters no key types; the same
// rule as the command-line tool's refuses them, naming the character.
void ViewRenameTest::controlCharactersAreRefused_data() {
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("code");

    // Latin-1 has a byte for each of these, so a check for the 8-bit range alone would let them
    // through. The last two come from the upper control range, 0x80 to 0x9F.
    const std::pair<const char*, char16_t> controls[] = {
        {"escape", 0x1B}, {"bell", 0x07},  {"tab", 0x09},         {"line feed", 0x0A},
        {"zero", 0x00},   {"delete", 0x7F}, {"C1 next line", 0x85}, {"C1 introducer", 0x9B},
    };
    for (const auto& [title, code] : controls) {
        const QString pasted = QStringLiteral("A") + QChar(code) + QStringLiteral("B");
        QTest::newRow(title) << pasted
                             << QStringLiteral("U+%1").arg(int(code), 4, 16, QLatin1Char('0')).toUpper();
    }
}

void ViewRenameTest::controlCharactersAreRefused() {
    QFETCH(QString, pasted);
    QFETCH(QString, code);

    CQORView& view = *m_f->view;
    CQORDoc& doc = *m_f->doc;
    const std::vector<CString> names = AllNames(doc);
    QTreeWidgetItem* item = SoundItem(view, 1, 3, 2);
    const QString label = item->text(0);
    ModalWatcher boxes;

    QLineEdit* editor = StartEdit(view, item);
    QVERIFY(editor);
    // The clipboard brings the character in as a user could, since the typing helper sends keys.
    // The comparison after the paste makes sure that the editor did not filter it out, which would
    // leave nothing to refuse.
    QApplication::clipboard()->setText(pasted);
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(editor->text(), pasted);
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(boxes.Count(), 1);

    const ModalWatcher::Box& box = boxes.Boxes().front();
    QVERIFY2(box.text.contains(QStringLiteral("control character")), qPrintable(box.text));
    QVERIFY2(box.text.contains(code), qPrintable(box.text));
    QCOMPARE(box.icon, QMessageBox::Warning);
    // The refused text stays in its editor to be corrected; Escape drops it.
    QVERIFY(EditorOpen(view, item));
    QCOMPARE(editor->text(), pasted);
    QTest::keyClick(editor, Qt::Key_Escape);
    QTRY_VERIFY(!EditorOpen(view, item));
    QCOMPARE(boxes.Count(), 1);
    QCOMPARE(item->text(0), label);
    QVERIFY(AllNames(doc) == names);
    QVERIFY(!doc.IsModified());
}

void ViewRenameTest::namesSurviveSaveAndReopen_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("reopened"); // what the editor took, shown and saved

    // Ten digits, 26 small letters and 4 capitals make 40 characters; the first 16 end with "f".
    const QString forty = QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyzABCD");
    QTest::newRow("40 characters typed, the 16 taken come back") << forty << forty.left(16);
    // Contains a no-break space, 0xA0, the first code after the upper control range. It has to be
    // accepted and must come back as it was.
    const QString latin1 = QString::fromUtf8("\xC3\xA9t\xC3\xA9 \xC3\xBF\xC2\xA0\xC3\x80");
    QTest::newRow("high Latin-1 bytes round-trip") << latin1 << latin1;
    QTest::newRow("exactly 16 stay whole")
        << QStringLiteral("sixteen chars!!!") << QStringLiteral("sixteen chars!!!");
    QTest::newRow("empty name") << QString() << QString();
}

void ViewRenameTest::namesSurviveSaveAndReopen() {
    QFETCH(QString, typed);
    QFETCH(QString, reopened);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("renamed.kx"));

    CQORView& view = *m_f->view;
    CQORDoc& doc = *m_f->doc;
    // One record of each kind that can be renamed, all edited in the same document before a single
    // save.
    const Target targets[] = {{Kind::Group, 1, 9}, {Kind::Sound, 0, 4, 6}, {Kind::Kit, 1, 0}};
    for (const Target& t : targets) {
        QTreeWidgetItem* item = ItemOf(view, t);
        QLineEdit* editor = StartEdit(view, item);
        QVERIFY(editor);
        // Typing an empty text would send no key and leave the old name in place, so the selected
        // text is deleted instead.
        if (typed.isEmpty())
            QTest::keyClick(editor, Qt::Key_Backspace);
        else
            Type(editor, typed);
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_VERIFY(!EditorOpen(view, item));
        QCOMPARE(item->text(0), reopened);          // the label shows what is kept
        QCOMPARE(*NameOf(doc, t), Bytes(reopened)); // and so does memory
    }
    QVERIFY(doc.IsModified());
    // Saves from the records, not from the labels. The path is converted to the file system's own
    // encoding for a function that takes a byte string.
    SaveImageFile(QFile::encodeName(path).toStdString(), doc.m_Banks);

    // A second document and view read the file, so the names found there can only have come
    // through the save and not from the memory of the first.
    ViewFixture again;
    again.doc->OnOpenDocument(path);
    again.view->OnInitialUpdate();
    for (const Target& t : targets) {
        QCOMPARE(ItemOf(*again.view, t)->text(0), reopened);
        QCOMPARE(*NameOf(*again.doc, t), Bytes(reopened));
    }
    // Neighbours came back as they were.
    QCOMPARE(GroupItem(*again.view, 1, 8)->text(0), QStringLiteral("G2.9"));
    QCOMPARE(SoundItem(*again.view, 0, 4, 5)->text(0), QStringLiteral("S1.5.6"));
    QCOMPARE(KitItem(*again.view, 1, 1)->text(0), QStringLiteral("K2.2"));
}

void ViewRenameTest::collapseMovesTheEditToWhatIsSeen_data() {
    QTest::addColumn<Target>("clicked");   // made current with the mouse
    QTest::addColumn<Target>("collapsed"); // its [-] clicked
    QTest::addColumn<Target>("edited");    // where F2 then edits
    QTest::addColumn<QString>("label");    // the edited item's label after Enter

    // The selected sound disappears with the collapse, so the group that hides it becomes current.
    // F2 then renames something the user can see.
    QTest::newRow("a sound, then its group collapsed")
        << Target{Kind::Sound, 0, 0, 0} << Target{Kind::Group, 0, 0} << Target{Kind::Group, 0, 0}
        << "Renamed";
    // The bank takes over two levels up. Its edit changes nothing, so the label stays and the
    // sound keeps its name too.
    QTest::newRow("a sound, then its bank collapsed")
        << Target{Kind::Sound, 1, 2, 5} << Target{Kind::Bank, 1} << Target{Kind::Bank, 1}
        << "User 2";
    // The collapsed group does not contain the current item, so the current item stays where it
    // is.
    QTest::newRow("a group, then another group collapsed")
        << Target{Kind::Group, 0, 4} << Target{Kind::Group, 0, 0} << Target{Kind::Group, 0, 4}
        << "Renamed";
}

// The user's road: mouse on the item, mouse on the expander, then F2, typing
// and Enter.
void ViewRenameTest::collapseMovesTheEditToWhatIsSeen() {
    QFETCH(Target, clicked);
    QFETCH(Target, collapsed);
    QFETCH(Target, edited);
    QFETCH(QString, label);

    CQORView& view = *m_f->view;
    CQORDoc& doc = *m_f->doc;
    QTreeWidgetItem* click = ItemOf(view, clicked);
    QTreeWidgetItem* fold = ItemOf(view, collapsed);
    QTreeWidgetItem* edit = ItemOf(view, edited);
    for (QTreeWidgetItem* p = click->parent(); p; p = p->parent())
        p->setExpanded(true);
    // In the last row this is not a parent of the clicked item, so the loop above has not opened
    // it.
    fold->setExpanded(true);
    view.scrollToItem(click);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualItemRect(click).center());
    QCOMPARE(view.currentItem(), click);
    // A copy, not the pointer, because it is compared with the record after the edit.
    const CString clickedName = *NameOf(doc, clicked);

    view.scrollToItem(fold);
    const QRect row = view.visualItemRect(fold);
    // Half an indentation left of the item is the middle of its branch cell, where the box is
    // drawn. With an item at x = 40 and an indentation of 20 the click lands at 30.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {},
                      QPoint(row.left() - view.indentation() / 2, row.center().y()));
    QVERIFY(!fold->isExpanded());
    QCOMPARE(view.currentItem(), edit);
    QVERIFY(edit->isSelected());

    // StartEdit would not do here: it sets the current item itself and would hide whether the
    // collapse had moved it.
    QTest::keyClick(&view, Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor);
    QVERIFY(EditorOpen(view, edit));
    QVERIFY(editor->isVisible());
    Type(editor, QStringLiteral("Renamed"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(!EditorOpen(view, edit));

    QCOMPARE(edit->text(0), label);
    if (edited.kind != Kind::Bank)
        QCOMPARE(*NameOf(doc, edited), CString("Renamed"));
    // Where the current item did not move, the clicked item is the one renamed, so its old name is
    // not expected.
    if (click != edit) {
        QCOMPARE(*NameOf(doc, clicked), clickedName);
        QCOMPARE(click->text(0), QString::fromLatin1(clickedName));
    }
    QCOMPARE(doc.IsModified(), edited.kind != Kind::Bank);
}

// A second click on the selected item arms an edit; a click on another item
// before it opens must leave every name and the modified flag alone.
void ViewRenameTest::slowSecondClickThenAnotherItemChangesNothing() {
    CQORView& view = *m_f->view;
    CQORDoc& doc = *m_f->doc;
    const std::vector<CString> names = AllNames(doc);
    QTreeWidgetItem* first = SoundItem(view, 0, 1, 2);
    QTreeWidgetItem* other = SoundItem(view, 0, 1, 4);
    first->parent()->parent()->setExpanded(true);
    first->parent()->setExpanded(true);
    QWidget* viewport = view.viewport();

    QTest::mouseClick(viewport, Qt::LeftButton, {}, view.visualItemRect(first).center());
    QCOMPARE(view.currentItem(), first);
    // Waits longer than the double-click time, so that the next click counts as a second single
    // click on the selected item. Only that starts the delayed edit.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, view.visualItemRect(first).center());
    QTest::mouseClick(viewport, Qt::LeftButton, {}, view.visualItemRect(other).center());
    // Whatever the armed edit does, it has done it by now.
    QTest::qWait(2 * QApplication::doubleClickInterval());
    QCOMPARE(view.currentItem(), other);
    // If an editor did open, Enter closes it with its text untouched. That must change no name
    // either, whichever item it belongs to.
    if (QWidget* editor = QApplication::focusWidget(); qobject_cast<QLineEdit*>(editor))
        QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
    QVERIFY(AllNames(doc) == names);
    QVERIFY(!doc.IsModified());
    QCOMPARE(first->text(0), QStringLiteral("S1.2.3"));
    QCOMPARE(other->text(0), QStringLiteral("S1.2.5"));
}

QTEST_MAIN(ViewRenameTest)
#include "tst_viewrename.moc"
