// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shell/RecentFileList.h"

#include <QDialog>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

class CMainFrame;

// What the command line asks for.
struct CCommandLineInfo {
    enum ShellCommand { FileNew, FileOpen, FilePrint, FilePrintTo, AppUnregister };
    ShellCommand m_nShellCommand = FileNew;
    QString m_strFileName;
    QString m_strPrinterName; // --print-to
    // --print without a file (a launcher's Print action): asked for first.
    bool m_bAskForFile = false;
    QString m_strSelect; // --select: the item to select once FILE is open
};

// The application: settings, recent files, the desktop registration and the
// command line at start-up; the main frame it opens; About.
class CQORApp : public QObject {
    Q_OBJECT
public:
    CQORApp();
    ~CQORApp() override;

    // Before InitInstance: the version and the program's icon and, in test
    // builds (QOR_TEST_HOOKS) when QOR_MESSAGE_LOG names a file, message
    // boxes that append their text to it and give their default answer.
    void InitApplication();
    // Start-up: carries out the command line; false ends the program
    // without an event loop (with the exit code ExitInstance returns).
    bool InitInstance();
    // Writes the recent files back, closes the window; the exit status.
    int ExitInstance();
    // InitApplication, InitInstance, the event loop, ExitInstance.
    int Run();

    // Parses arguments (argv[0] first). --help, --version and a command line
    // that is refused print their text: false then, with *exitCode (0, or 2
    // for a refusal). Qt's own options (-style, -platform, ...) pass.
    static bool ParseArguments(const QStringList& arguments, CCommandLineInfo& info,
                               int* exitCode);
    // What main() parsed already, so that InitInstance parses nothing again.
    void SetCommandLine(const CCommandLineInfo& info);
    // The arguments InitInstance parses when no command line was set: the
    // bytes of a file name that is not UTF-8 kept (AfxArguments).
    void SetArguments(const QStringList& arguments);
    // qor --unregister: removes the desktop files a start registered for the
    // user, those still as the program wrote them, and says which; needs no
    // display. 0, or 1 when one could not be removed.
    static int UnregisterShellFileTypes();

    void OnAppAbout();

    CMainFrame* GetMainWnd() const { return m_pMainWnd; }
    // Opens as the Open command would (offers to save first); false on failure.
    bool OpenDocumentFile(const QString& path);
    void AddToRecentFileList(const QString& path);
    QStringList GetRecentFileList() const { return m_RecentFileList.Paths(); }

private:
    bool ProcessShellCommand(CCommandLineInfo& info);
    void RegisterShellFileTypes();

    CMainFrame* m_pMainWnd = nullptr;
    CRecentFileList m_RecentFileList{4};
    QStringList m_Arguments;
    std::optional<CCommandLineInfo> m_CommandLine;
    // What ExitInstance returns when InitInstance ends the program (a failed
    // open: 1; printed, --help, --version: 0; a malformed command line: 2).
    int m_nExitCode = 1;
};

// The About box: name and version, a line about the program, the icon and
// where to write; OK, Enter, Escape and the close box close it.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    ~CAboutDlg() override;
};
