// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "framework/CmdTarget.h"
#include "base/Object.h"
#include "framework/RecentFileList.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

class CDocument;
class CFrameWnd;
class CSingleDocTemplate;
class QApplication;
struct CResources;

// What the command line asks for.
class CCommandLineInfo {
public:
    enum ShellCommand { FileNew, FileOpen, FilePrint, FilePrintTo, FileDDE, AppExit,
                        AppUnregister }; // --unregister
    ShellCommand m_nShellCommand = FileNew;
    QString m_strFileName;
    QString m_strPrinterName; // --print-to
    // --print without a file (a launcher's Print action): the Open dialog
    // asks for the file first.
    bool m_bAskForFile = false;
    QString m_strSelect;      // --select: the item to select once FILE is open
};

// The application object. One static instance (the program's theApp)
// registers itself; main() creates the QApplication and calls Run().
class CWinApp : public QObject, public CObject, public CCmdTarget {
    Q_OBJECT
public:
    CWinApp();
    // resources: the program's string table, menu, accelerators, toolbar and
    // icons; only kept, so a static application object touches no Qt.
    explicit CWinApp(const CResources* resources);
    ~CWinApp() override;

    // Before InitInstance (Run calls it): the application title from string
    // 57344 and, in test builds (QOR_TEST_HOOKS) when QOR_MESSAGE_LOG names a
    // file, message boxes that append their text to it and give their
    // default answer instead of showing.
    virtual bool InitApplication();

    // Start-up; false ends the program without an event loop.
    virtual bool InitInstance();
    // Writes the profile settings back.
    virtual int ExitInstance();
    // InitInstance, then the event loop, then ExitInstance.
    int Run();

    // Start-up services.
    void Enable3dControls() {}
    void LoadStdProfileSettings(int maxMRU = 4);
    void AddDocTemplate(CSingleDocTemplate* tmpl); // takes ownership
    void EnableShellOpen();
    void RegisterShellFileTypes(bool compat = false);
    // qor --unregister: removes the desktop files a start registered for the
    // user, those still as the program wrote them, and says which; needs
    // no display. The exit status: 0, or 1 when one could not be removed.
    int UnregisterShellFileTypes();
    // Parses Arguments() into info; --help, --version and a command line
    // that is refused print their text, --unregister is carried out, and
    // info says AppExit.
    void ParseCommandLine(CCommandLineInfo& info);
    // The same parse with no application object: main() calls it before the
    // QApplication exists, so what only prints needs no display. False when
    // the program is to end with *exitCode (0: help or version printed, 2: a
    // command line refused). Qt's own options (-style, -platform, ...) pass.
    // app, when given, judges the item --select names (SelectRefusal).
    static bool ParseArguments(const QStringList& arguments, CCommandLineInfo& info,
                               int* exitCode, const CWinApp* app = nullptr);
    // Why --select cannot name item, or "" when it can: the application
    // knows its items; the base takes any.
    virtual QString SelectRefusal(const QString& item) const;
    bool ProcessShellCommand(CCommandLineInfo& info);
    // What main() parsed already: ParseCommandLine hands it on instead of
    // parsing again.
    void SetCommandLine(const CCommandLineInfo& info);

    // The arguments InitInstance carries out; QCoreApplication::arguments()
    // unless set. main() sets them from argv through AfxArguments, which
    // keeps the bytes of a file name that is not UTF-8; tests set their own.
    void SetArguments(const QStringList& arguments);
    QStringList Arguments() const;

    // Command routing, the end of the frame's route: the handler of id, or
    // none (the command is disabled). The base handles the recent-file
    // entries and Exit.
    Handler OnCmdMsg(int id) override;

    // Commands.
    void OnFileNew();
    void OnFileOpen();
    void OnFilePrintSetup();
    void OnAppExit();
    // Opens recent-file entry id (ID_FILE_MRU_FILE1...); an entry whose file
    // is gone is reported and removed.
    void OnOpenRecentFile(int id);
    CFrameWnd* GetMainWnd() const { return m_pMainWnd; }
    CSingleDocTemplate* GetDocTemplate() const { return m_pDocTemplate; }
    // Opens as the Open command would (offers to save first); nullptr on failure.
    CDocument* OpenDocumentFile(const QString& path);

    // Recent files, most recent first.
    void AddToRecentFileList(const QString& path);
    QStringList GetRecentFileList() const { return m_RecentFileList.Paths(); }

    static CWinApp* Instance();

protected:
    CFrameWnd* m_pMainWnd = nullptr;
    CSingleDocTemplate* m_pDocTemplate = nullptr;
    CRecentFileList m_RecentFileList;
    // What Run returns when InitInstance ends the program (a failed open: 1;
    // printed, --help, --version: 0; a malformed command line: 2).
    int m_nExitCode = 1;

private:
    // Follows the frame the template created on first use.
    void TrackMainWnd();
    // The frame's File menu shows the recent-file list as it now is.
    void UpdateRecentFileMenu();

    const CResources* m_pResources = nullptr;
    QStringList m_Arguments;
    bool m_bArgumentsSet = false;
    std::optional<CCommandLineInfo> m_CommandLine;
    CWinApp* m_pPreviousApp = nullptr; // tests may make their own over theApp
};

CWinApp* AfxGetApp();
