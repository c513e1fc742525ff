// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The application started in-process as the program starts it, in a sandbox
// of its own for settings and desktop data, and the helper that answers the
// modal dialogs it raises as a user would.

#include "app/MainFrm.h"
#include "app/QOR.h"
#include "document/core/ImageFile.h"
#include "document/QORDoc.h"
#include "document/core/SafeSave.h"
#include "shell/Profile.h"
#include "tests/common/TestPrompts.h"
#include "tests/common/QtDialogs.h"
#include "tests/common/XdgSandbox.h"
#include "view/QORView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace apptest {

// Settings, desktop data and images in a temporary folder: nothing reaches
// the real home, and nothing of the host's data folders (an installed QOR)
// reaches the program. Made before anything reads settings.
class Sandbox {
public:
    Sandbox() {
        QDir(m_Dir.path()).mkpath("config");
        QDir(m_Dir.path()).mkpath("files");
        qortest::SealXdgFolders(m_Dir.path());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(Config()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(Data()));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Config());
    }
    QString Config() const { return m_Dir.filePath("config"); }
    // One for the whole run: each start registers the document type there,
    // and the desktop tools it starts may still be writing when a test ends.
    static QString Data() {
        static QTemporaryDir data;
        return data.path();
    }
    QString File(const QString& name) const { return m_Dir.filePath("files/" + name); }
    // Forgets the recent files and other settings.
    void ClearSettings() { AfxProfileSettings().clear(); }

private:
    QTemporaryDir m_Dir;
};

// A complete image at path whose first group of User 1 is called groupName.
inline QString WriteImage(const QString& path, const std::string& groupName) {
    auto banks = std::make_unique<CBankArray>();
    (*banks)[0].m_Groups[0].m_Name = groupName;
    SaveImageFile(QFile::encodeName(path).toStdString(), *banks);
    return path;
}

// The name of the first group of User 1 in the image at path.
inline std::string FirstGroupNameInFile(const QString& path) {
    auto banks = std::make_unique<CBankArray>();
    LoadImageFile(QFile::encodeName(path).toStdString(), *banks);
    return (*banks)[0].m_Groups[0].m_Name;
}

// Types keys one after the other where the keyboard sends them: to the open
// menu, else to the widget with the focus.
inline void Type(const QKeySequence& keys) {
    for (int i = 0; i < keys.count(); ++i) {
        QWidget* target = QApplication::activePopupWidget();
        if (!target)
            target = QApplication::focusWidget();
        QVERIFY2(target, "no widget takes the keys");
        QTest::keyClick(target, keys[i].key(), keys[i].keyboardModifiers());
    }
}

inline QToolButton* ButtonOf(CMainFrame* frame, int id) {
    return qobject_cast<QToolButton*>(
        frame->m_ToolBar->widgetForAction(frame->Action(id)));
}

// The ids of the commands carried out while it lives, in order: every
// action of the frame, whatever triggered it (a key, a menu, a button).
struct CommandSpy {
    QList<int> ids;
    std::vector<QMetaObject::Connection> connections;
    explicit CommandSpy(CMainFrame* frame) {
        for (QAction* action : frame->actions()) {
            const QString name = action->objectName();
            if (name.startsWith("command"))
                connections.push_back(QObject::connect(action, &QAction::triggered, [this, name] {
                    ids << name.mid(7).toInt();
                }));
        }
    }
    ~CommandSpy() {
        for (const auto& connection : connections)
            QObject::disconnect(connection);
    }
};

// The application, started with arguments as the program would be.
struct RunningApp {
    std::unique_ptr<CQORApp> app = std::make_unique<CQORApp>();
    bool started = false;

    explicit RunningApp(const QStringList& arguments = {}) {
        app->SetArguments(QStringList{QStringLiteral("qor")} + arguments);
        app->InitApplication();
        started = app->InitInstance();
    }
    ~RunningApp() {
        if (app)
            app->ExitInstance();
    }
    // Ends the application as the program does; its exit status.
    int Exit() {
        const int status = app->ExitInstance();
        app.reset();
        return status;
    }

    CMainFrame* Frame() const { return app ? app->GetMainWnd() : nullptr; }
    CQORDoc* Doc() const { return Frame() ? Frame()->GetDocument() : nullptr; }
    CQORView* View() const { return Frame() ? Frame()->GetActiveView() : nullptr; }
    // The frame builds the commands, their bars and panes.
    CMainFrame* Commands() const { return Frame(); }
    QAction* Action(int id) const { return Frame() ? Frame()->Action(id) : nullptr; }
    QString FirstGroupLabel() const {
        return View() && View()->topLevelItemCount() ? View()->topLevelItem(0)->child(0)->text(0)
                                                     : QString();
    }
    bool ShowAndActivate() const {
        if (!Frame())
            return false;
        Frame()->show();
        Frame()->activateWindow();
        return QTest::qWaitForWindowExposed(Frame()) && QTest::qWaitForWindowActive(Frame());
    }
};

using qortest::DialogAnswerer;
using qortest::SetFileDialogHook;
using qortest::SetMessageBoxHook;

} // namespace apptest
