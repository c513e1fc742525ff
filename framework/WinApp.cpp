/*
 * Carries the application from start-up to exit: settings, command line, event loop and the
 * commands that concern the program as a whole. Run sets the title and message hook through
 * InitApplication, calls InitInstance, and leaves through ExitInstance whether or not the event
 * loop ran. ParseCommandLine and ProcessShellCommand leave their outcome in m_nExitCode, which
 * ExitInstance returns. Documents are opened through one document template, whose signals feed the
 * recent-file list and whose frame TrackMainWnd adopts as the main window. The list lives in a
 * profile named after the application title, so the title must be set before the list is loaded.
 */
#include "framework/WinApp.h"

#include "framework/CommandBuilder.h"
#include "framework/Document.h"
#include "framework/FileDialog.h"
#include "framework/FrameWnd.h"
#include "framework/MessageBox.h"
#include "framework/ShellRegistration.h"
#include "framework/SingleDocTemplate.h"
#include "framework/View.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QSettings>
#include <cstdio>

#ifndef QOR_VERSION
#define QOR_VERSION "0.0.0"
#endif

namespace {

// The newest live application object; each constructor saves the previous value in m_pPreviousApp
// so that the destructor can put it back.
CWinApp* s_pInstance = nullptr;

// Both end ids belong to the range, hence the + 1.
constexpr int kMaxMRU = ID_FILE_MRU_FILE16 - ID_FILE_MRU_FILE1 + 1;
const char kRecentFileGroup[] = "Recent File List";
const char kRecentFileKey[] = "File%1";

// The title names both the organization and the application, so changing it between load and save
// would address a different store. QSettings cannot be copied: this has to stay a directly
// returned temporary.
QSettings ProfileSettings() {
    return QSettings(AfxGetAppTitle(), AfxGetAppTitle());
}

// The non-empty entries of the stored recent-file list, in order.
QStringList StoredRecentFiles(QSettings& settings, int count) {
    // Keys count from 1 (File1, File2, ...). Gaps are skipped, so the result can be shorter than
    // count and an entry's index need not match its key number.
    QStringList paths;
    settings.beginGroup(kRecentFileGroup);
    for (int i = 0; i < count; ++i) {
        const QString path =
            settings.value(QString::fromLatin1(kRecentFileKey).arg(i + 1)).toString();
        if (!path.isEmpty())
            paths << path;
    }
    settings.endGroup();
    return paths;
}

// The same file, however it was named.
QString FileKey(const QString& path) {
    // canonicalFilePath resolves links but is empty for a file that does not exist. The cleaned
    // absolute path then stands in, so a missing /a/../b/x still compares equal to /b/x.
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// Message boxes written to a file and answered with their default button:
// lets a test run the real program where nobody can click.
int LogMessageBox(const QString& logPath, const QString& text, unsigned type) {
    // A log that cannot be opened is ignored; the box is still answered, so the program does not
    // stall.
    QFile log(logPath);
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write((text + QLatin1Char('\n')).toUtf8());
    // The low four bits select the set of buttons; the mask drops the icon flags combined with
    // them.
    switch (type & 0x000F) {
    case MB_YESNOCANCEL:
    case MB_YESNO:
        return IDYES;
    default:
        return IDOK;
    }
}

void Print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// QOR_BENCH_QUIT_AFTER_SHOW=1: the start-up benchmark's end point. The event
// loop ends as soon as the main window has painted itself once.
class QuitAfterFirstPaint : public QObject {
public:
    using QObject::QObject;
    // The filter sees the paint event before the window does. Quitting through a queued call lets
    // this paint finish first, and passing the event on is what lets the window draw at all.
    // m_bDone keeps later paints from queuing another quit.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_bDone) {
            m_bDone = true;
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_bDone = false;
};

// Commands with one fixed id. The recent-file ids form a range whose length varies, so OnCmdMsg
// tests them before it consults this table.
const CCommandEntry<CWinApp> kMessageMap[] = {
    {ID_APP_EXIT, &CWinApp::OnAppExit},
};

} // namespace

CWinApp::CWinApp() : CWinApp(nullptr) {}

CWinApp::CWinApp(const CResources* resources) : m_pResources(resources) {
    m_pPreviousApp = s_pInstance;
    s_pInstance = this;
}

CWinApp::~CWinApp() {
    // Widgets can only go while the application object exists; at static
    // destruction ExitInstance has already deleted them.
    if (m_pDocTemplate && QCoreApplication::instance())
        delete m_pDocTemplate;
    // An object that is no longer the current instance leaves the pointer alone. Destroying in
    // reverse order of construction hands the role back step by step.
    if (s_pInstance == this)
        s_pInstance = m_pPreviousApp;
}

CWinApp* CWinApp::Instance() {
    return s_pInstance;
}

CWinApp* AfxGetApp() {
    return CWinApp::Instance();
}

bool CWinApp::InitApplication() {
    if (m_pResources) {
        const QString title = m_pResources->LoadString(AFX_IDS_APP_TITLE);
        if (!title.isEmpty())
            AfxSetAppTitle(title);
    }
    // A version set before Run is kept; the built-in one only fills the gap.
    if (QCoreApplication::applicationVersion().isEmpty())
        QCoreApplication::setApplicationVersion(QStringLiteral(QOR_VERSION));
    // The hook outlives this function, so the lambda holds its own copy of the path.
    const QString log = qEnvironmentVariable("QOR_MESSAGE_LOG");
    if (!log.isEmpty())
        AfxSetMessageBoxHook(
            [log](const QString& text, unsigned type) { return LogMessageBox(log, text, type); });
    return true;
}

bool CWinApp::InitInstance() {
    return true;
}

// The limit stays 0 unless LoadStdProfileSettings raised it, so a program that never loaded the
// list does not erase the stored one. The template is deleted here, while the application object
// still exists, and the pointer is cleared so that the destructor does not delete it again.
int CWinApp::ExitInstance() {
    if (m_nMaxMRU > 0) {
        // Written only when changed: an unchanged profile costs no write.
        QSettings settings = ProfileSettings();
        if (StoredRecentFiles(settings, m_nMaxMRU) != m_RecentFiles.mid(0, m_nMaxMRU)) {
            // The whole group goes first: when four entries shrink to two, File3 and File4 would
            // otherwise survive and come back at the next start.
            settings.remove(kRecentFileGroup);
            settings.beginGroup(kRecentFileGroup);
            for (int i = 0; i < m_RecentFiles.size() && i < m_nMaxMRU; ++i)
                settings.setValue(QString::fromLatin1(kRecentFileKey).arg(i + 1),
                                  m_RecentFiles.at(i));
            settings.endGroup();
        }
        // The view stores the preview state whenever the user changes it.
        settings.sync();
    }
    delete m_pDocTemplate;
    m_pDocTemplate = nullptr;
    m_pMainWnd = nullptr;
    return m_nExitCode;
}

// A false from InitInstance skips the event loop, and the exit code set during start-up stands.
// Otherwise the value returned by exec() replaces it.
int CWinApp::Run() {
    InitApplication();
    if (!InitInstance())
        return ExitInstance();
    // The window exists only after InitInstance, so the filter is installed here. The window is
    // its parent and deletes it.
    if (m_pMainWnd && qEnvironmentVariableIntValue("QOR_BENCH_QUIT_AFTER_SHOW") == 1)
        m_pMainWnd->installEventFilter(new QuitAfterFirstPaint(m_pMainWnd));
    m_nExitCode = QCoreApplication::exec();
    return ExitInstance();
}

// The flag is separate from the list so that an empty list still counts as set and does not fall
// back to the process's own arguments.
void CWinApp::SetArguments(const QStringList& arguments) {
    m_Arguments = arguments;
    m_bArgumentsSet = true;
}

QStringList CWinApp::Arguments() const {
    return m_bArgumentsSet ? m_Arguments : QCoreApplication::arguments();
}

// The limit is clamped to the number of menu ids. Where two entries name the same file, the
// earlier and so more recent one stays. Dropping the other makes the list differ from the store,
// so ExitInstance writes it back renumbered.
void CWinApp::LoadStdProfileSettings(int maxMRU) {
    m_nMaxMRU = std::clamp(maxMRU, 0, kMaxMRU);
    m_RecentFiles.clear();
    QSettings settings = ProfileSettings();
    QStringList keys;
    for (const QString& path : StoredRecentFiles(settings, m_nMaxMRU)) {
        const QString key = FileKey(path);
        if (keys.contains(key))
            continue;
        keys << key;
        m_RecentFiles << path;
    }
    emit recentFilesChanged();
}

void CWinApp::AddDocTemplate(CSingleDocTemplate* tmpl) {
    // A single-document program: the new template replaces the old one.
    if (m_pDocTemplate && m_pDocTemplate != tmpl) {
        // The main window pointer refers to the old template's frame, so it is dropped along with
        // the template; TrackMainWnd sets it again after the next open.
        delete m_pDocTemplate;
        m_pMainWnd = nullptr;
    }
    m_pDocTemplate = tmpl;
    if (!tmpl)
        return;
    // Listening to the template rather than adding paths in OpenDocumentFile also covers documents
    // opened directly on the template, and files saved under a new name.
    connect(tmpl, &CSingleDocTemplate::documentOpened, this,
            [this](const QString& path) { AddToRecentFileList(path); });
    connect(tmpl, &CSingleDocTemplate::documentSaved, this,
            [this](const QString& path) { AddToRecentFileList(path); });
}

void CWinApp::EnableShellOpen() {
    // The desktop starts a new instance with the file's path (the desktop
    // entry's Exec line); nothing to prepare.
}

void CWinApp::RegisterShellFileTypes(bool /*compat*/) {
    if (!m_pDocTemplate)
        return;
    // Collects the strings in enum order, from windowTitle to regFileTypeName, and joins them with
    // newlines into the single text FromDocString takes. Reordering the enum would shift the
    // fields.
    QStringList fields;
    for (int i = CSingleDocTemplate::windowTitle; i <= CSingleDocTemplate::regFileTypeName; ++i)
        fields << m_pDocTemplate->GetDocString(static_cast<CSingleDocTemplate::DocStringIndex>(i));
    CShellRegistration::Info info = CShellRegistration::FromDocString(fields.join('\n'));
    // Without a type id and an extension there is nothing to tie the program to, so nothing is
    // registered.
    if (info.typeId.isEmpty() || info.extension.isEmpty())
        return;
    info.executable = QCoreApplication::applicationFilePath();
    if (m_pResources) {
        if (m_pResources->fileMagic)
            info.magic = QString::fromLatin1(m_pResources->fileMagic);
        info.appIcon32 = m_pResources->LoadIcon(m_pResources->frameId, 32);
        info.appIcon16 = m_pResources->LoadIcon(m_pResources->frameId, 16);
        info.docIcon32 = m_pResources->LoadIcon(m_pResources->documentIconId, 32);
        info.docIcon16 = m_pResources->LoadIcon(m_pResources->documentIconId, 16);
    }
    // Always with the print action; problems never stop start-up.
    CShellRegistration::Register(info);
}

// Turns the arguments into a shell command without running it. Help, version and usage errors
// choose AppExit, for which ProcessShellCommand returns false; the exit code is 2 for errors and 0
// for the other two. For example, "--print-to Office a.txt" gives FilePrintTo with printer
// "Office" and file "a.txt".
void CWinApp::ParseCommandLine(CCommandLineInfo& info) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("%1 %2").arg(AfxGetAppTitle(), QCoreApplication::applicationVersion()));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and quit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and quit."));
    const QCommandLineOption print(
        {QStringLiteral("p"), QStringLiteral("print")},
        QStringLiteral("Print FILE on the default printer without asking, then quit."));
    const QCommandLineOption printTo(
        QStringLiteral("print-to"),
        QStringLiteral("Print FILE on PRINTER without asking, then quit."),
        QStringLiteral("PRINTER"));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(print);
    parser.addOption(printTo);
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The file to open."),
                                 QStringLiteral("[FILE]"));

    QStringList arguments = Arguments();
    // The parser takes the first element as the program name, and first() below needs a non-empty
    // list.
    if (arguments.isEmpty())
        arguments << QCoreApplication::applicationFilePath();
    const QString program = QFileInfo(arguments.first()).fileName();
    // Only records the failure; the caller must still return, or the code further down would
    // overwrite the command.
    const auto fail = [&](const QString& message) {
        Print(stderr, QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n")
                          .arg(program, message));
        info.m_nShellCommand = CCommandLineInfo::AppExit;
        m_nExitCode = 2;
    };

    // parse() reports errors back, whereas process() would end the program itself and bypass
    // ExitInstance.
    if (!parser.parse(arguments)) {
        fail(parser.errorText());
        return;
    }
    // Tested before the usage checks, so "--help a b" prints the help and exits with 0 despite the
    // two files.
    if (parser.isSet(help)) {
        Print(stdout, parser.helpText());
        info.m_nShellCommand = CCommandLineInfo::AppExit;
        m_nExitCode = 0;
        return;
    }
    if (parser.isSet(version)) {
        Print(stdout, QStringLiteral("%1 Version %2\n")
                          .arg(AfxGetAppTitle(), QCoreApplication::applicationVersion()));
        info.m_nShellCommand = CCommandLineInfo::AppExit;
        m_nExitCode = 0;
        return;
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        fail(QStringLiteral("only one file can be opened at a time."));
        return;
    }
    const bool printing = parser.isSet(print) || parser.isSet(printTo);
    if (parser.isSet(print) && parser.isSet(printTo)) {
        fail(QStringLiteral("--print and --print-to cannot be used together."));
        return;
    }
    if (printing && files.isEmpty()) {
        fail(QStringLiteral("printing needs the FILE to print."));
        return;
    }
    // "--print-to=" sets the option with an empty value. OnFilePrint takes an empty name as "use
    // the shared printer as it is", so the job would go to a printer nobody named.
    if (parser.isSet(printTo) && parser.value(printTo).isEmpty()) {
        fail(QStringLiteral("--print-to needs the name of a printer."));
        return;
    }

    info.m_strFileName = files.value(0);
    info.m_strPrinterName = parser.value(printTo);
    if (parser.isSet(printTo))
        info.m_nShellCommand = CCommandLineInfo::FilePrintTo;
    else if (parser.isSet(print))
        info.m_nShellCommand = CCommandLineInfo::FilePrint;
    else if (!files.isEmpty())
        info.m_nShellCommand = CCommandLineInfo::FileOpen;
    else
        info.m_nShellCommand = CCommandLineInfo::FileNew;
}

// Returns true when a window is there for the event loop to serve. False means the program should
// end, which is not necessarily a failure: m_nExitCode tells the two apart.
bool CWinApp::ProcessShellCommand(CCommandLineInfo& info) {
    switch (info.m_nShellCommand) {
    case CCommandLineInfo::FileNew:
    case CCommandLineInfo::FileDDE:
        // The command route gets the first chance; OnFileNew is the fallback when nothing there
        // takes the id.
        if (!OnCmdMsg(ID_FILE_NEW, true))
            OnFileNew();
        m_nExitCode = m_pMainWnd ? 0 : 1;
        return m_pMainWnd != nullptr;

    case CCommandLineInfo::FileOpen:
        m_nExitCode = OpenDocumentFile(info.m_strFileName) ? 0 : 1;
        return m_nExitCode == 0;

    case CCommandLineInfo::FilePrint:
    case CCommandLineInfo::FilePrintTo: {
        // Printed without ever showing the window; the program then ends.
        m_nExitCode = 1;
        // Exit code 1 stands until OnFilePrint reports success, so each early way out counts as a
        // failure.
        if (!m_pDocTemplate || !m_pDocTemplate->OpenDocumentFile(info.m_strFileName, false))
            return false;
        // The template was called directly, so the frame has to be adopted here before its view
        // can be reached.
        TrackMainWnd();
        CView* view = m_pMainWnd ? m_pMainWnd->GetActiveView() : nullptr;
        const QString printer = info.m_nShellCommand == CCommandLineInfo::FilePrintTo
                                    ? info.m_strPrinterName
                                    : QString();
        if (view && view->OnFilePrint(true, printer))
            m_nExitCode = 0;
        // False even after a successful print: no window was shown, so an event loop would have
        // nothing to wait for.
        return false;
    }

    case CCommandLineInfo::AppExit:
        return false;
    }
    return false;
}

// With execute false this only tells whether the id is handled. With a limit of 4, the ids from
// ID_FILE_MRU_FILE1 to ID_FILE_MRU_FILE1 + 3 are claimed even if fewer files are listed;
// OnOpenRecentFile ignores the spare ones.
bool CWinApp::OnCmdMsg(int id, bool execute) {
    if (id >= ID_FILE_MRU_FILE1 && id < ID_FILE_MRU_FILE1 + m_nMaxMRU) {
        if (execute)
            OnOpenRecentFile(id);
        return true;
    }
    return DispatchCommand<CWinApp>(this, kMessageMap, id, execute);
}

void CWinApp::OnFileNew() {
    if (!m_pDocTemplate)
        return;
    m_pDocTemplate->OpenDocumentFile(QString());
    TrackMainWnd();
}

// Does nothing once a window is known, so it can be called after each open. The destroyed signal
// clears the pointer when the window goes, so that later commands do not use a deleted frame.
void CWinApp::TrackMainWnd() {
    if (m_pMainWnd || !m_pDocTemplate)
        return;
    m_pMainWnd = m_pDocTemplate->GetFrame();
    if (m_pMainWnd)
        connect(m_pMainWnd, &QObject::destroyed, this, [this] { m_pMainWnd = nullptr; });
}

void CWinApp::OnFileOpen() {
    if (!m_pDocTemplate)
        return;
    // The current document's path is handed to the prompt; with no document it gets an empty one.
    CDocument* document = m_pDocTemplate->GetDocument();
    const QString path =
        AfxPromptFileName(true, document ? document->GetPathName() : QString(), *m_pDocTemplate);
    if (!path.isEmpty())
        OpenDocumentFile(path);
}

CDocument* CWinApp::OpenDocumentFile(const QString& path) {
    if (!m_pDocTemplate || path.isEmpty())
        return nullptr;
    CDocument* document = m_pDocTemplate->OpenDocumentFile(path);
    TrackMainWnd();
    return document;
}

// Works on the same printer object that OnFilePrint and the preview use, so the chosen page layout
// carries over to both.
void CWinApp::OnFilePrintSetup() {
    QPageSetupDialog dialog(&AfxGetSharedPrinter(), m_pMainWnd);
    dialog.exec();
}

void CWinApp::OnAppExit() {
    // Closing offers to save a modified document; the last window closed
    // ends the event loop.
    if (m_pMainWnd)
        m_pMainWnd->close();
    else
        QCoreApplication::quit();
}

void CWinApp::OnOpenRecentFile(int id) {
    const int index = id - ID_FILE_MRU_FILE1;
    if (index < 0 || index >= m_RecentFiles.size())
        return;
    // A copy, not a reference: opening the file emits documentOpened, and AddToRecentFileList then
    // rearranges the list while the path is still in use.
    const QString path = m_RecentFiles.at(index);
    if (!QFileInfo::exists(path)) {
        AfxMessageBox(tr("Cannot open %1: the file no longer exists.\nIt has been removed from "
                         "the recent-file list.")
                          .arg(QDir::toNativeSeparators(path)),
                      MB_OK | MB_ICONEXCLAMATION);
        // Changes the list in memory; the stored one follows in ExitInstance.
        m_RecentFiles.removeAt(index);
        emit recentFilesChanged();
        return;
    }
    OpenDocumentFile(path);
}

// Moves a file to the front or adds it there. With a limit of 4 and the list a, b, c, d, adding c
// gives c, a, b, d, and adding e to the original gives e, a, b, c. A limit of 0 turns the list
// off.
void CWinApp::AddToRecentFileList(const QString& path) {
    if (m_nMaxMRU <= 0 || path.isEmpty())
        return;
    const QString key = FileKey(path);
    // Entries are compared by key, so a link and its target count as one file. The path stored
    // below is absolute but keeps the link's name, as the user opened it.
    m_RecentFiles.removeIf([&key](const QString& entry) { return FileKey(entry) == key; });
    m_RecentFiles.prepend(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    while (m_RecentFiles.size() > m_nMaxMRU)
        m_RecentFiles.removeLast();
    emit recentFilesChanged();
}
