// SPDX-License-Identifier: GPL-3.0-or-later
// A name being typed belongs to the document it was typed in. Every way the
// user can save, print, replace or close the document (menu by mouse or by
// keys, accelerator, toolbar, recent file, drop, close box, the window
// manager, the session ending) first ends an open rename as Enter does:
// the name is saved with its own file, offered for saving, or refused with
// the editor kept open, and never written into the next file.

#include "AppFixture.h"


#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QWindow>
#include <QtTest>

using namespace apptest;

namespace {

// What one route does to a.kx, whose first group is renamed in place
// (F2, the text typed, no Enter) just before.
struct Route {
    QString how = {};      // see Drive()
    QString typed = {};    // into the editor
    int prompt = 0;   // the answer to "Save changes to a.kx?"; 0: none comes
    bool refused = false; // the typed text is refused with a message
    bool dialog = false;  // a print or preview dialog comes (and is cancelled)
    QString savedTo = {};  // the file now holding the typed name; empty: none
    QString shown = {};    // the document's title afterwards
    QString label = {};    // its first group, in the tree and in the record
    bool modified = false;
    bool goesOn = true; // for closing routes: the window went
};

const QString kBefore = QStringLiteral("Before");
const QString kOther = QStringLiteral("Other");
const QString kTyped = QStringLiteral("Keys");
const QString kRefused = QString::fromUtf8("Price \xE2\x82\xAC");

bool IsClosing(const QString& how) {
    return how == "close box" || how == "window manager" || how.startsWith("Exit");
}

void ClickMenuItem(CMainFrame* frame, int menu, int id) {
    QMenuBar* bar = frame->menuBar();
    QAction* title = bar->actions().value(menu);
    QVERIFY(title && title->menu());
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(title).center());
    QVERIFY(QTest::qWaitForWindowExposed(title->menu()));
    QAction* item = frame->Action(id);
    QVERIFY(item->isVisible() && item->isEnabled());
    QTest::mouseClick(title->menu(), Qt::LeftButton, {},
                      title->menu()->actionGeometry(item).center());
}

void DropFile(CMainFrame* frame, const QString& path) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    const QPoint at = frame->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame, &drop);
    QVERIFY(drop.isAccepted());
}

QByteArray Bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(Route)

class TestAppEditRoutes : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void typedNameStaysWithItsDocument_data();
    void typedNameStaysWithItsDocument();

private:
    // Gives the command the way the user would; the session's answer when
    // the route is the session ending.
    std::optional<bool> Drive(RunningApp& running, const QString& how);

    std::unique_ptr<Sandbox> m_pSandbox;
    QString m_A, m_B, m_C;
};

void TestAppEditRoutes::init() {
    m_pSandbox = std::make_unique<Sandbox>();
    m_pSandbox->ClearSettings();
    m_A = WriteImage(m_pSandbox->File("a.kx"), kBefore.toStdString());
    m_B = WriteImage(m_pSandbox->File("b.kx"), kOther.toStdString());
    m_C = m_pSandbox->File("c.kx");
    // Open asks for b.kx, Save As names c.kx.
    SetFileDialogHook([this](bool open, const QString&) { return open ? m_B : m_C; });
}

void TestAppEditRoutes::cleanup() {
    SetFileDialogHook({});
    m_pSandbox.reset();
}

std::optional<bool> TestAppEditRoutes::Drive(RunningApp& running, const QString& how) {
    CMainFrame* frame = running.Frame();
    // The recent-file list reads "&1 a.kx", "&2 b.kx".
    const std::map<QString, std::function<void()>> routes = {
        {"Ctrl+S", [] { Type(QKeySequence("Ctrl+S")); }},
        {"toolbar Save", [frame] { QTest::mouseClick(ButtonOf(frame, ID_FILE_SAVE), Qt::LeftButton); }},
        {"menu Save by mouse", [frame] { ClickMenuItem(frame, 0, ID_FILE_SAVE); }},
        {"menu Save by keys", [] { Type(QKeySequence("Alt+F, S")); }},
        {"menu Save As by mouse", [frame] { ClickMenuItem(frame, 0, ID_FILE_SAVE_AS); }},
        {"Ctrl+N", [] { Type(QKeySequence("Ctrl+N")); }},
        {"toolbar New", [frame] { QTest::mouseClick(ButtonOf(frame, ID_FILE_NEW), Qt::LeftButton); }},
        {"Ctrl+O", [] { Type(QKeySequence("Ctrl+O")); }},
        {"toolbar Open", [frame] { QTest::mouseClick(ButtonOf(frame, ID_FILE_OPEN), Qt::LeftButton); }},
        {"menu Open by keys", [] { Type(QKeySequence("Alt+F, O")); }},
        {"recent file by mouse", [frame] { ClickMenuItem(frame, 0, ID_FILE_MRU_FILE2); }},
        {"recent file by keys", [] { Type(QKeySequence("Alt+F, 2")); }},
        {"drop", [this, frame] { DropFile(frame, m_B); }},
        {"close box", [frame] { frame->close(); }},
        // Alt+F4 and the title bar's button reach the window this way.
        {"window manager", [frame] { frame->windowHandle()->close(); }},
        {"Exit by mouse", [frame] { ClickMenuItem(frame, 0, ID_APP_EXIT); }},
        {"Exit by keys", [] { Type(QKeySequence("Alt+F, X")); }},
        {"Ctrl+P", [] { Type(QKeySequence("Ctrl+P")); }},
        {"toolbar Print", [frame] { QTest::mouseClick(ButtonOf(frame, ID_FILE_PRINT), Qt::LeftButton); }},
        {"menu Print Preview by mouse", [frame] { ClickMenuItem(frame, 0, ID_FILE_PRINT_PREVIEW); }},
    };
    if (how == "session end")
        return frame->OnQueryEndSession();
    const auto route = routes.find(how);
    if (route == routes.end())
        qFatal("no route %s", qPrintable(how));
    route->second();
    return std::nullopt;
}

void TestAppEditRoutes::typedNameStaysWithItsDocument_data() {
    QTest::addColumn<Route>("route");
    const int yes = QMessageBox::Yes, no = QMessageBox::No, cancel = QMessageBox::Cancel;
    const QString a = "a.kx", b = "b.kx", c = "c.kx", untitled = "Untitled";

    // Saved as typed, with no question.
    for (const char* how : {"Ctrl+S", "toolbar Save", "menu Save by mouse", "menu Save by keys"})
        QTest::newRow(how) << Route{.how = how, .typed = kTyped, .savedTo = a, .shown = a,
                                    .label = kTyped};
    QTest::newRow("menu Save As by mouse")
        << Route{.how = "menu Save As by mouse", .typed = kTyped, .savedTo = c, .shown = c,
                 .label = kTyped};

    // New keeps the names; the typed one is offered for a.kx first.
    QTest::newRow("Ctrl+N, Yes") << Route{.how = "Ctrl+N", .typed = kTyped, .prompt = yes,
                                          .savedTo = a, .shown = untitled, .label = kTyped};
    QTest::newRow("toolbar New, No") << Route{.how = "toolbar New", .typed = kTyped,
                                              .prompt = no, .shown = untitled, .label = kTyped};
    QTest::newRow("Ctrl+N, Cancel")
        << Route{.how = "Ctrl+N", .typed = kTyped, .prompt = cancel, .shown = a,
                 .label = kTyped, .modified = true};

    // Opening b.kx: offered for a.kx, and b.kx shows its own name.
    QTest::newRow("Ctrl+O, Yes") << Route{.how = "Ctrl+O", .typed = kTyped, .prompt = yes,
                                          .savedTo = a, .shown = b, .label = kOther};
    QTest::newRow("toolbar Open, No") << Route{.how = "toolbar Open", .typed = kTyped,
                                               .prompt = no, .shown = b, .label = kOther};
    QTest::newRow("menu Open by keys, Cancel")
        << Route{.how = "menu Open by keys", .typed = kTyped, .prompt = cancel, .shown = a,
                 .label = kTyped, .modified = true};
    QTest::newRow("recent file by mouse, Yes")
        << Route{.how = "recent file by mouse", .typed = kTyped, .prompt = yes, .savedTo = a,
                 .shown = b, .label = kOther};
    QTest::newRow("recent file by mouse, No")
        << Route{.how = "recent file by mouse", .typed = kTyped, .prompt = no, .shown = b,
                 .label = kOther};
    QTest::newRow("recent file by keys, Yes")
        << Route{.how = "recent file by keys", .typed = kTyped, .prompt = yes, .savedTo = a,
                 .shown = b, .label = kOther};
    QTest::newRow("drop, No") << Route{.how = "drop", .typed = kTyped, .prompt = no, .shown = b,
                                       .label = kOther};
    QTest::newRow("drop, Cancel") << Route{.how = "drop", .typed = kTyped, .prompt = cancel,
                                           .shown = a, .label = kTyped, .modified = true};

    // Closing: every way asks the same question.
    QTest::newRow("close box, Yes") << Route{.how = "close box", .typed = kTyped, .prompt = yes,
                                             .savedTo = a, .shown = a, .label = kTyped};
    QTest::newRow("window manager, No")
        << Route{.how = "window manager", .typed = kTyped, .prompt = no, .shown = a,
                 .label = kTyped, .modified = true};
    QTest::newRow("close box, Cancel")
        << Route{.how = "close box", .typed = kTyped, .prompt = cancel, .shown = a,
                 .label = kTyped, .modified = true, .goesOn = false};
    QTest::newRow("Exit by mouse, Yes") << Route{.how = "Exit by mouse", .typed = kTyped,
                                                 .prompt = yes, .savedTo = a, .shown = a,
                                                 .label = kTyped};
    QTest::newRow("Exit by keys, Cancel")
        << Route{.how = "Exit by keys", .typed = kTyped, .prompt = cancel, .shown = a,
                 .label = kTyped, .modified = true, .goesOn = false};
    QTest::newRow("session end, Yes") << Route{.how = "session end", .typed = kTyped,
                                               .prompt = yes, .savedTo = a, .shown = a,
                                               .label = kTyped};
    QTest::newRow("session end, Cancel")
        << Route{.how = "session end", .typed = kTyped, .prompt = cancel, .shown = a,
                 .label = kTyped, .modified = true, .goesOn = false};

    // Printing shows the typed name and saves nothing.
    for (const char* how : {"Ctrl+P", "toolbar Print", "menu Print Preview by mouse"})
        QTest::newRow(how) << Route{.how = how, .typed = kTyped, .dialog = true, .shown = a,
                                    .label = kTyped, .modified = true};

    // A refused name stops every kind of command and stays in its editor.
    for (const char* how : {"Ctrl+S", "toolbar New", "recent file by mouse", "drop", "close box",
                            "window manager", "session end", "menu Print Preview by mouse"})
        QTest::addRow("refused: %s", how)
            << Route{.how = how, .typed = kRefused, .refused = true, .shown = a,
                     .label = kBefore, .goesOn = false};
}

void TestAppEditRoutes::typedNameStaysWithItsDocument() {
    QFETCH(Route, route);
    const QByteArray bBefore = Bytes(m_B);
    RunningApp running({m_A});
    QVERIFY(running.started);
    // B second in the recent files, A open and first.
    QVERIFY(running.Frame()->OpenDocumentFile(m_B));
    QVERIFY(running.Frame()->OpenDocumentFile(m_A));
    QVERIFY(running.ShowAndActivate());

    // F2 on the first group of User 1, the text typed, no Enter.
    CQORView* view = running.View();
    QTreeWidgetItem* group = view->topLevelItem(0)->child(0);
    view->topLevelItem(0)->setExpanded(true);
    view->setFocus();
    view->setCurrentItem(group);
    QTest::keyClick(view, Qt::Key_F2);
    QPointer<QLineEdit> editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor);
    for (const QChar ch : route.typed)
        QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    QCOMPARE(editor->text(), route.typed);
    QVERIFY(!running.Doc()->IsModified());

    DialogAnswerer answers;
    QStringList whileDialogUp; // the record's name and whether its editor was still open
    if (route.refused)
        answers.Then(QMessageBox::Ok);
    if (route.prompt)
        answers.Then(static_cast<QMessageBox::StandardButton>(route.prompt));
    if (route.dialog)
        answers.Then([&](QWidget* widget) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            QVERIFY2(dialog && !qobject_cast<QMessageBox*>(widget), "expected a print dialog");
            whileDialogUp << QString::fromStdString(running.Doc()->m_Banks[0].m_Groups[0].m_Name)
                          << (editor && editor->isVisible() ? "editing" : "closed");
            dialog->reject();
        });

    const std::optional<bool> sessionAnswer = Drive(running, route.how);
    QTRY_VERIFY(answers.Done());
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QTRY_COMPARE(running.Doc()->GetTitle(), route.shown); // a drop opens from the event loop

    // The questions asked, and nothing else.
    QStringList expected;
    if (route.prompt)
        expected << "Save changes to a.kx?";
    QStringList asked = answers.Texts();
    if (route.refused) {
        QVERIFY2(!asked.isEmpty() && asked.front().contains("cannot be stored"),
                 qPrintable(asked.join('|')));
        asked.removeFirst();
    }
    QCOMPARE(asked, expected);
    if (route.dialog)
        QCOMPARE(whileDialogUp, (QStringList{kTyped, "closed"}));

    // On disk: the typed name where it was saved, every other file as it was.
    QCOMPARE(QString::fromStdString(FirstGroupNameInFile(m_A)),
             route.savedTo == "a.kx" ? route.typed : kBefore);
    QCOMPARE(QFile::exists(m_C), route.savedTo == "c.kx");
    if (route.savedTo == "c.kx")
        QCOMPARE(QString::fromStdString(FirstGroupNameInFile(m_C)), route.typed);
    QVERIFY2(Bytes(m_B) == bBefore, "b.kx was written");

    // The document shown: its names and its flag.
    CQORDoc* doc = running.Doc();
    QCOMPARE(running.FirstGroupLabel(), route.label);
    QCOMPARE(QString::fromStdString(doc->m_Banks[0].m_Groups[0].m_Name), route.label);
    QCOMPARE(doc->IsModified(), route.modified);
    if (IsClosing(route.how))
        QCOMPARE(running.Frame()->isVisible(), !route.goesOn);
    else
        QVERIFY(running.Frame()->isVisible());
    if (sessionAnswer)
        QCOMPARE(*sessionAnswer, route.goesOn);

    // A refused name waits in its editor, with the keys, to be corrected.
    if (route.refused) {
        QVERIFY(editor);
        QCOMPARE(editor->text(), route.typed);
        QCOMPARE(view->indexWidget(view->indexFromItem(group)), static_cast<QWidget*>(editor));
        QTRY_COMPARE(running.Frame()->focusWidget(), static_cast<QWidget*>(editor));
    } else {
        QTRY_VERIFY(view->findChildren<QLineEdit*>().isEmpty());
    }
}

QTEST_MAIN(TestAppEditRoutes)
#include "tst_appeditroutes.moc"
