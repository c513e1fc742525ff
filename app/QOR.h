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

// The application: recent files, the desktop registration, the command line
// at start-up, the main frame it opens, About.
class CQORApp : public QObject {
    Q_OBJECT
public:
    ~CQORApp() override;

    // Before InitInstance: the version and the program's icon.
    void InitApplication();
    // Carries out the command line; false ends the program without an
    // event loop, with the exit code ExitInstance returns.
    bool InitInstance();
    // Writes the recent files back, closes the window; the exit status.
    int ExitInstance();
    int Run();

    // Parses arguments (argv[0] first). --help, --version and a command line
    // that is refused print their text: false then, with *exitCode (0, or 2
    // for a refusal). Qt's own options (-style, -platform, ...) pass.
    static bool ParseArguments(const QStringList& arguments, CCommandLineInfo& info,
                               int* exitCode);
    // What main() parsed already, so that InitInstance parses nothing again.
    void SetCommandLine(const CCommandLineInfo& info) { m_CommandLine = info; }
    // The arguments (from AfxArguments, with the bytes of a name that is not
    // UTF-8); InitInstance parses them when no command line was set.
    void SetArguments(const QStringList& arguments) { m_Arguments = arguments; }
    // --unregister: removes the desktop files a start registered, those still
    // as written, and says which; needs no display. 1 when one stays.
    static int UnregisterShellFileTypes();

    void OnAppAbout();

    CMainFrame* GetMainWnd() const { return m_pMainWnd; }
    QStringList GetRecentFileList() const { return m_RecentFileList.Paths(); }

private:
    bool ProcessShellCommand(CCommandLineInfo& info);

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
};
