// SPDX-License-Identifier: GPL-3.0-or-later
// The real message box and file dialog, driven by the test as a user would,
// the file dialogs' size, and the file-name rules behind Save As.

#include "shell/Prompts.h"
#include "tests/common/TestPrompts.h"
#include "shell/NativePath.h"
#include "shell/Profile.h"
#include "app/Resources.h"
#include "tests/common/QtDialogs.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QListView>
#include <QPushButton>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QTreeView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char* const kDocString = "QOR\n\nQOR\nQOR Files (*.kx)\n.KX\nQOR.Document\nQOR Document";

using qortest::WhenModal;

// The names a file dialog lists in its current folder.
QStringList Listed(QFileDialog* dialog) {
    // Found by the object name that Qt's own widget dialog gives its list, so a native dialog
    // would yield no names.
    auto* view = dialog->findChild<QAbstractItemView*>("listView");
    QStringList names;
    if (!view)
        return names;
    // The model is a tree of folders; the view's root index is the folder on show, so only its
    // direct entries are counted.
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row)
        names << view->model()->index(row, 0, root).data().toString();
    // Sorted here so that the expected lists do not depend on the order the dialog shows.
    names.sort();
    return names;
}

} // namespace

// The prompts block until their dialog closes, so each test that opens one first hands WhenModal a
// function to run on the dialog, then calls the prompt. That function notes what it sees in the
// test's locals and must end the dialog on each path it handles. Most comparisons wait until the
// prompt has returned, because a failing QCOMPARE inside the function would leave only that
// function, not the test. Qt Test runs a slot once for each row of its _data partner.
class TestDialogs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void messageBoxButtonsAndAnswers_data();
    void messageBoxButtonsAndAnswers();
    void saveAsNamesGetTheDefaultExtension_data();
    void saveAsNamesGetTheDefaultExtension();
    void filterMatchesTheExtensionInAnyCase_data();
    void filterMatchesTheExtensionInAnyCase();
    void openDialogOffersImagesInAnyCase();
    void saveDialogAddsTheExtension();
    void fileDialogsShowTheirColumnsAndKeepTheirSize_data();
    void fileDialogsShowTheirColumnsAndKeepTheirSize();
    void namesThatAreNotUtf8AreListedAndOpen_data();
    void namesThatAreNotUtf8AreListedAndOpen();
    void onlyASizeTheUserGaveIsKept_data();
    void onlyASizeTheUserGaveIsKept();

private:
    // Holds the settings for the whole run and is deleted with the test object.
    QTemporaryDir m_Config;
};

// Qt Test calls this once before the other tests. The new path affects only QSettings objects made
// after it, so it has to come before the first use of the settings that later tests clear.
void TestDialogs::initTestCase() {
    QVERIFY(m_Config.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_Config.path());
}

// The buttons column is in alphabetical order because the test sorts the texts it finds. Escape
// must answer Cancel where there is one, and OK when that is the only button.
void TestDialogs::messageBoxButtonsAndAnswers_data() {
    QTest::addColumn<int>("type"); // the buttons asked for
    QTest::addColumn<QString>("buttons");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("press"); // a button's text, or "Escape"
    QTest::addColumn<int>("answer");

    const int ok = QMessageBox::Ok, cancel = QMessageBox::Cancel;
    const int yes = QMessageBox::Yes, no = QMessageBox::No;
    QTest::newRow("OK") << ok << "OK" << int(QMessageBox::NoIcon) << "OK" << ok;
    QTest::newRow("OK, Escape") << ok << "OK" << int(QMessageBox::NoIcon) << "Escape" << ok;
    QTest::newRow("OK Cancel, Escape") << (ok | cancel) << "Cancel,OK"
                                       << int(QMessageBox::Question) << "Escape" << cancel;
    QTest::newRow("Yes No Cancel, No")
        << (yes | no | cancel) << "Cancel,No,Yes" << int(QMessageBox::Warning) << "No" << no;
    QTest::newRow("Yes No Cancel, Yes")
        << (yes | no | cancel) << "Cancel,No,Yes" << int(QMessageBox::NoIcon) << "Yes" << yes;
    QTest::newRow("Yes No Cancel, Escape") << (yes | no | cancel) << "Cancel,No,Yes"
                                           << int(QMessageBox::NoIcon) << "Escape" << cancel;
    QTest::newRow("Yes No, Yes") << (yes | no) << "No,Yes" << int(QMessageBox::Critical) << "Yes"
                                 << yes;
    QTest::newRow("information") << ok << "OK" << int(QMessageBox::Information) << "OK" << ok;
}

void TestDialogs::messageBoxButtonsAndAnswers() {
    QFETCH(int, type);
    QFETCH(QString, buttons);
    QFETCH(int, icon);
    QFETCH(QString, press);
    QFETCH(int, answer);

    QString seen;
    // Set up before AskUser is called, since that call does not return until the box is answered.
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        QStringList names;
        // Button texts can carry a & that marks the shortcut letter, which the table leaves out.
        for (QAbstractButton* button : box->buttons())
            names << button->text().remove('&');
        names.sort();
        // Taken before any key or click, while the box is certainly still open. For the OK and
        // Cancel row it reads "QOR|Something to say|Cancel,OK|4", 4 being the value of
        // QMessageBox::Question.
        seen = box->windowTitle() + "|" + box->text() + "|" + names.join(',') + "|" +
               QString::number(box->icon());
        if (press == "Escape") {
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        for (QAbstractButton* button : box->buttons())
            if (button->text().remove('&') == press)
                QTest::mouseClick(button, Qt::LeftButton);
    });

    QCOMPARE(int(AskUser("Something to say", QMessageBox::StandardButtons(type),
                          QMessageBox::Icon(icon))),
             answer);
    // If no box came up, seen is still empty and this fails, whatever AskUser returned.
    QCOMPARE(seen, "QOR|Something to say|" + buttons + "|" + QString::number(icon));
}

// The save rows fix when the suffix is added: the last part of the path has no dot, or ends in
// one. "bank." gains only "KX", not a second dot, and a dot in a folder name does not count. An
// empty name means cancelled and must stay empty instead of becoming ".KX". Opening leaves the
// name as typed.
void TestDialogs::saveAsNamesGetTheDefaultExtension_data() {
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("result");

    QTest::newRow("save: no extension") << false << "/d/bank"
                                        << "/d/bank.KX";
    QTest::newRow("save: lower-case extension") << false << "/d/bank.kx"
                                                << "/d/bank.kx";
    QTest::newRow("save: another extension") << false << "/d/bank.bin"
                                             << "/d/bank.bin";
    QTest::newRow("save: trailing dot") << false << "/d/bank."
                                        << "/d/bank.KX";
    QTest::newRow("save: dot in the folder only") << false << "/d.x/bank"
                                                  << "/d.x/bank.KX";
    QTest::newRow("save: cancelled") << false << ""
                                     << "";
    QTest::newRow("open: no extension") << true << "/d/bank"
                                        << "/d/bank";
}

void TestDialogs::saveAsNamesGetTheDefaultExtension() {
    QFETCH(bool, open);
    QFETCH(QString, typed);
    QFETCH(QString, result);
    const CFileFilter& filter = DocumentFilter();
    QString asked;
    // Stands in for the dialog: it notes the mode and the starting name it was given, and its
    // return value plays the name the user chose. This tests the naming rule without any window.
    qortest::SetFileDialogHook([&](bool forOpen, const QString& initial) {
        asked = QString(forOpen ? "open " : "save ") + initial;
        return typed;
    });
    QCOMPARE(PromptFileName(open, "/d/old.kx", filter), result);
    // The hook refers to locals of this call, so it has to go before they do. The dialog tests
    // further down need the real dialog.
    qortest::SetFileDialogHook(nullptr);
    // Shows that the starting name reached the dialog unchanged, and in the right mode.
    QCOMPARE(asked, QString(open ? "open " : "save ") + "/d/old.kx");
}

// The dot is part of the match and the extension has to end there, so "bankkx" and "bank.kxx" both
// fail although they contain the letters.
void TestDialogs::filterMatchesTheExtensionInAnyCase_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("matches");
    QTest::newRow("upper case") << "/d/bank.KX" << true;
    QTest::newRow("lower case") << "/d/bank.kx" << true;
    QTest::newRow("mixed case") << "/d/bank.Kx" << true;
    QTest::newRow("longer extension") << "/d/bank.kxx" << false;
    QTest::newRow("name ending in kx") << "/d/bankkx" << false;
    QTest::newRow("other extension") << "/d/bank.txt" << false;
}

void TestDialogs::filterMatchesTheExtensionInAnyCase() {
    QFETCH(QString, path);
    QFETCH(bool, matches);
    const CFileFilter& filter = DocumentFilter();
    QCOMPARE(filter.Matches(path), matches);
    // The pattern is lower case while the suffix added to new names is upper case and has no dot.
    // The two are checked apart because a change to one need not show in the other.
    QCOMPARE(filter.NameFilters(), (QStringList{"QOR Files (*.kx)", "All Files (*)"}));
    QCOMPARE(filter.suffix, QString("KX"));
}

void TestDialogs::openDialogOffersImagesInAnyCase() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Three names match in different cases. The other two must stay hidden: one has another
    // extension, and "kx" is a bare name without a dot.
    for (const char* name : {"a.kx", "b.KX", "c.Kx", "d.txt", "kx"}) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const CFileFilter& filter = DocumentFilter();

    QStringList listed, filters;
    WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        filters = dialog->nameFilters();
        // The folder is read in the background: wait for it.
        QTRY_VERIFY_WITH_TIMEOUT(Listed(dialog).size() >= 3, 30000);
        listed = Listed(dialog);
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        // Closing the dialog lets PromptFileName return, so a missing field ends in a failed
        // comparison instead of a test that hangs.
        if (!edit)
            return dialog->reject();
        // A bare name is enough: the dialog completes it with its current folder, and the full
        // path is checked below.
        edit->setText("c.Kx");
        QTest::keyClick(edit, Qt::Key_Return);
    });

    // Given a folder instead of a file, the dialog should start inside it.
    const QString chosen = PromptFileName(true, dir.path(), filter);

    QCOMPARE(filters, (QStringList{"QOR Files (*.kx)", "All Files (*)"}));
    // The wait above is content with three or more names; this exact list also catches one that
    // should have been filtered out.
    QCOMPARE(listed, (QStringList{"a.kx", "b.KX", "c.Kx"}));
    QCOMPARE(chosen, dir.filePath("c.Kx"));
}

void TestDialogs::saveDialogAddsTheExtension() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const CFileFilter& filter = DocumentFilter();

    QString accept;
    WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        accept = dialog->acceptMode() == QFileDialog::AcceptSave ? "save" : "open";
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (!edit)
            return dialog->reject();
        // Replaces the suggested "Untitled". The folder is empty, so there is no existing file for
        // the dialog to ask about overwriting.
        edit->setText("fresh");
        QTest::keyClick(edit, Qt::Key_Return);
    });

    const QString chosen = PromptFileName(false, dir.filePath("Untitled"), filter);

    QCOMPARE(accept, QString("save"));
    QCOMPARE(chosen, dir.filePath("fresh.KX"));
}

void TestDialogs::fileDialogsShowTheirColumnsAndKeepTheirSize_data() {
    QTest::addColumn<bool>("open");
    QTest::newRow("Open") << true;
    QTest::newRow("Save As") << false;
}

// The first time each column of the details view shows its entry whole; a
// size the user gives the dialog is the size it opens with next time.
void TestDialogs::fileDialogsShowTheirColumnsAndKeepTheirSize() {
    QFETCH(bool, open);
    // Removes any size left by an earlier row or test, so that the first dialog opens at its
    // default.
    AfxProfileSettings().clear();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    {
        // A long name and a size of 256 KiB give the name and size columns some real text to fit.
        // The inner block closes the file before the dialog reads the folder.
        QFile file(dir.filePath("a-bank-with-a-long-name.kx"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(256 * 1024));
    }
    const CFileFilter& filter = DocumentFilter();
    // Open starts from the folder itself, Save As from a file name within it.
    const QString initial = open ? dir.path() : dir.filePath("Untitled");

    QSize first;
    QStringList cut;
    int columns = 0;
    WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        // Taken before the view mode changes, so that it is the size the dialog chose for itself.
        first = dialog->size();
        dialog->setViewMode(QFileDialog::Detail);
        auto* details = dialog->findChild<QTreeView*>("treeView");
        if (!details)
            return dialog->reject();
        QTRY_VERIFY_WITH_TIMEOUT(details->model()->rowCount(details->rootIndex()) >= 1, 30000);
        // Rows can be in the model before the view has laid them out, so pending events run before
        // the cells are measured.
        QApplication::processEvents();
        const QModelIndex root = details->rootIndex();
        columns = details->model()->columnCount(root);
        for (int column = 0; column < columns; ++column) {
            const QModelIndex index = details->model()->index(0, column, root);
            const QString text = index.data().toString();
            // The cell's width in pixels is set against the width of its text: a 95 pixel date in
            // an 80 pixel cell would be added to cut.
            const int room = details->visualRect(index).width();
            if (room < details->fontMetrics().horizontalAdvance(text))
                cut << text;
        }
        // Plays the user's resize. The dialog is then cancelled, so the size has to be kept even
        // when no file is chosen.
        dialog->resize(first - QSize(60, 40));
        dialog->reject();
    });
    QCOMPARE(PromptFileName(open, initial, filter), QString());
    // Qt's file model has four columns: name, size, type and date. This also shows that the loop
    // ran, without which an empty cut would prove nothing.
    QCOMPARE(columns, 4);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(", ")));

    QSize second;
    WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        second = dialog->size();
        dialog->reject();
    });
    QCOMPARE(PromptFileName(open, initial, filter), QString());
    // If the first dialog opened at 700 x 500, the second has to open at 640 x 460.
    QCOMPARE(second, first - QSize(60, 40));
}

void TestDialogs::namesThatAreNotUtf8AreListedAndOpen_data() {
    QTest::addColumn<QString>("how"); // how the file is chosen
    QTest::addColumn<bool>("allFiles");
    QTest::newRow("clicked, then Open") << "click" << false;
    QTest::newRow("double-clicked") << "double" << false;
    QTest::newRow("Enter on it") << "enter" << false;
    QTest::newRow("listed under All Files too, clicked, then Open") << "click" << true;
}

// Old Latin-1 names ("caf\xE9.kx"): listed by the filter they match, and
// chosen by the mouse or the keys, they come back with their bytes.
void TestDialogs::namesThatAreNotUtf8AreListedAndOpen() {
    QFETCH(QString, how);
    QFETCH(bool, allFiles);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The folder as bytes, to build paths with names that a QString cannot carry unharmed.
    const QByteArray folder = QFile::encodeName(dir.path());
    for (const QByteArray& name : {QByteArray("a.kx"), QByteArray("caf\xE9.kx"),
                                  QByteArray("notes\xFF.txt")}) {
        // Created by the system call because \xE9 and \xFF are not valid UTF-8 here: a name that
        // went through QString could reach the disk with other bytes.
        const int fd = ::open((folder + '/' + name).constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    const CFileFilter& filter = DocumentFilter();
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character shown for a byte that cannot
    // be decoded. It is what the list displays, not what the file is called.
    const QString shown = QString::fromUtf8("caf\xEF\xBF\xBD.kx");
    const QString other = QString::fromUtf8("notes\xEF\xBF\xBD.txt");

    QStringList listed;
    bool openEnabled = false;
    WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        auto* list = dialog->findChild<QListView*>("listView");
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        auto* filters = dialog->findChild<QComboBox*>("fileTypeCombo");
        // Focus and key presses need an active window, so the test gives up early if the dialog
        // does not become one.
        if (!list || !edit || !filters || !QTest::qWaitForWindowActive(dialog))
            return dialog->reject();
        if (allFiles) {
            filters->setFocus();
            // Down moves from the first filter to the second, All Files. The wait for the .txt
            // name then shows that the list has really been filtered anew.
            QTest::keyClick(filters, Qt::Key_Down);
            QTRY_VERIFY_WITH_TIMEOUT(Listed(dialog).contains(other), 30000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(Listed(dialog).contains("a.kx"), 30000);
        listed = Listed(dialog);
        QModelIndex item;
        const QModelIndex root = list->rootIndex();
        // The item is looked up by its displayed text, since its real bytes cannot be seen in the
        // view.
        for (int row = 0; row < list->model()->rowCount(root); ++row)
            if (list->model()->index(row, 0, root).data().toString() == shown)
                item = list->model()->index(row, 0, root);
        if (!item.isValid())
            return dialog->reject();
        // Scrolled first, because the item's rectangle is in viewport coordinates and an item out
        // of view could not be clicked there.
        list->scrollTo(item);
        const QPoint at = list->visualRect(item).center();
        if (how == "double") {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            // A double click chooses the file by itself, so the buttons are left alone and
            // openEnabled stays false.
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
            return;
        }
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QPushButton* open = dialog->findChild<QDialogButtonBox*>("buttonBox")
                                ->button(QDialogButtonBox::Open);
        // One click must be enough to enable Open and to put the name, in its displayed form, into
        // the edit field.
        openEnabled = open && open->isEnabled() && edit->text() == shown;
        if (how == "enter")
            QTest::keyClick(list, Qt::Key_Return);
        else if (open)
            QTest::mouseClick(open, Qt::LeftButton);
        // If the choice was not accepted, the dialog is still up. Closing it here gives an empty
        // result, which fails below, instead of waiting for ever.
        if (dialog->isVisible())
            dialog->reject();
    });

    const QString chosen = PromptFileName(true, dir.path(), filter);
    QVERIFY2(listed.contains(shown), qPrintable(listed.join(", ")));
    // Checks both ways: the .txt name is listed under All Files and hidden under the document
    // filter.
    QCOMPARE(listed.contains(other), allFiles);
    if (how != "double")
        QVERIFY(openEnabled);
    // Compared as bytes, because the displayed name would look right even if \xE9 had been lost
    // and the path no longer led to the file.
    QCOMPARE(AfxToNative(chosen), folder + "/caf\xE9.kx");
}

void TestDialogs::onlyASizeTheUserGaveIsKept_data() {
    QTest::addColumn<QSize>("stored");  // before the first dialog; invalid: none
    QTest::addColumn<QSize>("resizeBy"); // by the user in the first; null: not resized
    QTest::addColumn<bool>("kept");      // a size is stored afterwards
    QTest::addColumn<bool>("atLeast");   // the second opens at its useful minimum
    QTest::newRow("not resized: nothing stored") << QSize() << QSize() << false << false;
    QTest::newRow("resized by the user") << QSize() << QSize(-50, -30) << true << false;
    // Far more is taken off than any dialog has, so the size asked for is negative and a lower
    // limit has to step in.
    QTest::newRow("shrunk below its use: kept at the least")
        << QSize() << QSize(-5000, -5000) << true << true;
    // What a run on a screen at a large scale used to leave behind.
    QTest::newRow("a cramped stored size opens at the least")
        << QSize(120, 90) << QSize() << true << true;
}

// A dialog the user did not resize leaves the stored size as it was; one the
// user resized is kept, but never below what the dialog needs to serve.
void TestDialogs::onlyASizeTheUserGaveIsKept() {
    QFETCH(QSize, stored);
    QFETCH(QSize, resizeBy);
    QFETCH(bool, kept);
    QFETCH(bool, atLeast);
    AfxProfileSettings().clear();
    // Written straight into the settings, as if an earlier run had left it there.
    if (stored.isValid())
        AfxProfileSettings().setValue("Settings/FileDialogSize", stored);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const CFileFilter& filter = DocumentFilter();

    QSize first, least;
    bool active = false;
    WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        active = QTest::qWaitForWindowActive(dialog);
        first = dialog->size();
        const QFontMetrics metrics = dialog->fontMetrics();
        // The expected minimum is worked out from the dialog's own font, so it holds at any screen
        // scale. With characters 8 pixels wide and lines of 18 it is 640 x 360; a size hint of 400
        // x 380 then raises only the height, to 640 x 380.
        least = QSize(80 * metrics.averageCharWidth(), 20 * metrics.lineSpacing())
                    .expandedTo(dialog->minimumSizeHint());
        if (!resizeBy.isNull())
            dialog->resize(first + resizeBy);
        QApplication::processEvents();
        dialog->reject();
    });
    QCOMPARE(PromptFileName(true, dir.path(), filter), QString());
    // Only tells whether a size is stored. Whether it is the right one shows in how the second
    // dialog opens.
    QCOMPARE(AfxProfileSettings().contains("Settings/FileDialogSize"), kept);
    // A stored 120 x 90 is too small, so already the first dialog has to open at the minimum
    // instead.
    if (stored.isValid())
        QCOMPARE(first, least);

    QSize second;
    WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        active = active && QTest::qWaitForWindowActive(dialog);
        second = dialog->size();
        dialog->reject();
    });
    QCOMPARE(PromptFileName(true, dir.path(), filter), QString());
    QVERIFY(active);
    // The minimum is tested first because its rows have kept set too. After a resize by -5000,
    // first + resizeBy is negative and no dialog could match it. In the -50, -30 row, 700 x 500
    // has to come back as 650 x 470.
    if (atLeast)
        QCOMPARE(second, least);
    else if (kept)
        QCOMPARE(second, first + resizeBy);
    else
        QCOMPARE(second, first);
}

// Supplies main with a QApplication, which the widgets need. The .moc include after it is required
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
