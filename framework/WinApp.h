#pragma once

#include "framework/Object.h"

#include <QObject>
#include <QString>
#include <QStringList>

class CFrameWnd;
class CSingleDocTemplate;
class QApplication;

// What the command line asks for.
class CCommandLineInfo {
public:
    enum ShellCommand { FileNew, FileOpen, FilePrint, FilePrintTo, FileDDE, AppExit };
    ShellCommand m_nShellCommand = FileNew;
    QString m_strFileName;
    QString m_strPrinterName; // --print-to
};

// The application object. One static instance (the program's theApp)
// registers itself; main() creates the QApplication and calls Run().
class CWinApp : public QObject, public CObject {
    Q_OBJECT
public:
    CWinApp();
    ~CWinApp() override;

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
    void ParseCommandLine(CCommandLineInfo& info);
    bool ProcessShellCommand(CCommandLineInfo& info);

    // Commands.
    void OnFileNew();
    void OnFileOpen();
    void OnFilePrintSetup();
    CFrameWnd* GetMainWnd() const { return m_pMainWnd; }
    CSingleDocTemplate* GetDocTemplate() const { return m_pDocTemplate; }
    // Opens as the Open command would (offers to save first); nullptr on failure.
    class CDocument* OpenDocumentFile(const QString& path);

    // Recent files, most recent first.
    void AddToRecentFileList(const QString& path);
    QStringList GetRecentFileList() const { return m_RecentFiles; }

    static CWinApp* Instance();

signals:
    void recentFilesChanged();

protected:
    CFrameWnd* m_pMainWnd = nullptr;
    CSingleDocTemplate* m_pDocTemplate = nullptr;
    QStringList m_RecentFiles;
    int m_nMaxMRU = 0;
};

CWinApp* AfxGetApp();
