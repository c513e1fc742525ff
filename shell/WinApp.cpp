// SPDX-License-Identifier: GPL-3.0-or-later
#include "framework/WinApp.h"

#include "QorVersion.h"
#include "framework/CommandBuilder.h"
#include "framework/Document.h"
#include "framework/FileDialog.h"
#include "framework/FrameWnd.h"
#include "framework/MessageBox.h"
#include "framework/NativePath.h"
#include "framework/ShellRegistration.h"
#include "framework/SingleDocTemplate.h"
#include "framework/View.h"
#include "base/TerminalText.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

// Takes the program from its command line to its exit code. Run() prepares title, icon and
// version, lets InitInstance set things up, enters the event loop and leaves through ExitInstance,
// which stores the recent files and deletes the document template. ParseCommandLine turns the
// arguments into a CCommandLineInfo; ProcessShellCommand carries that out and leaves the result in
// m_nExitCode. Documents are opened through the template, whose signals feed the recent-file list,
// and TrackMainWnd must follow an open so that m_pMainWnd is known. s_pInstance points to the
// current application object.
CWinApp* s_pInstance = nullptr;

// The options QApplication takes out of the command line for itself.
const char* const kQtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
    "qwindowicon", "qwindowtitle", "session", "display", "geometry", "style", "stylesheet",
    "qmljsdebugger",
};
// These take no value, so an argument that follows one of them can still be the file.
const char* const kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb"};

// Text for a terminal: each line with its control characters and bytes that
// are not UTF-8 escaped, so no file name or argument can steer the terminal.
// False when the stream did not take it all (a full disk, a closed pipe).
bool Print(std::FILE* stream, const QString& text) {
    // The text is split first so that its own line breaks escape the escaping: "a\nb" goes out as
    // two lines. A final line break leaves an empty last piece, which adds nothing more.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const std::string line = TerminalText::EscapeText(AfxToNative(lines.at(i)).toStdString());
        std::fputs(line.c_str(), stream);
        if (i + 1 < lines.size())
            std::fputc('\n', stream);
    }
    // fputs may only fill a buffer, so a full disk can show as late as the flush; ferror covers a
    // write that failed before it.
    return std::fflush(stream) == 0 && !std::ferror(stream);
}

// What --help and --version print: a write error is an error, told on stderr.
int PrintOutput(const QString& program, const QString& text) {
    if (Print(stdout, text))
        return 0;
    // Saved at once, because the Print call below makes library calls that can change errno.
    const int error = errno;
    Print(stderr, QStringLiteral("%1: cannot write the standard output: %2\n")
                      .arg(program, QString::fromLocal8Bit(std::strerror(error))));
    return 2;
}

QString Version() {
    const QString version = QCoreApplication::applicationVersion();
    // The built-in version stands in as long as the application has none set, as before
    // InitApplication.
    return version.isEmpty() ? QStringLiteral(QOR_VERSION) : version;
}

#ifdef QOR_TEST_HOOKS
// Test builds only (QOR_TEST_HOOKS): the shipped program never lets its
// environment change what it does.

// Message boxes written to a file and answered with their default button:
// lets a test run the real program where nobody can click.
int LogMessageBox(const QString& logPath, const QString& text, unsigned type) {
    QFile log(logPath);
    // The file is opened and closed for each box, so that its text is there for the test even if
    // the program ends early. A log that cannot be opened does not change the answer.
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write((text + QLatin1Char('\n')).toUtf8());
    // The low four bits of type choose the buttons. The icon bits above them must be masked off,
    // or MB_YESNO with an icon would match no case and be answered with IDOK.
    switch (type & 0x000F) {
    case MB_YESNOCANCEL:
    case MB_YESNO:
        return IDYES;
    default:
        return IDOK;
    }
}

// QOR_BENCH_QUIT_AFTER_SHOW=1: the start-up benchmark's end point. The event
// loop ends as soon as the main window has painted itself once.
class QuitAfterFirstPaint : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The filter sees the event before the window does, so the quit is queued: it runs when
        // control is back in the event loop, after this paint. m_bDone keeps later paints from
        // queuing another.
        if (event->type() == QEvent::Paint && !m_bDone) {
            m_bDone = true;
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_bDone = false;
};
#endif // QOR_TEST_HOOKS

// OnCmdMsg searches this table after the recent-file ids.
const CCommandEntry<CWinApp> kMessageMap[] = {
    {ID_APP_EXIT, &CWinApp::OnAppExit},
};

} // namespace

CWinApp::CWinApp() : CWinApp(nullptr) {}

CWinApp::CWinApp(const CResources* resources) : m_pResources(resources) {
    // The newest object becomes the current one and brings its resources with it; the destructor
    // puts the previous pair back. With A and then B constructed, B is current until it goes, then
    // A is again.
    m_pPreviousApp = s_pInstance;
    s_pInstance = this;
    AfxSetResources(resources);
}

CWinApp::~CWinApp() {
    // Widgets can only go while the application object exists; at static
    // destruction ExitInstance has already deleted them.
    if (m_pDocTemplate && QCoreApplication::instance())
        delete m_pDocTemplate;
    // m_pPreviousApp is a plain pointer that is put back as it stands, so nested application
    // objects must be destroyed in the reverse order of their construction.
    if (s_pInstance == this) {
        s_pInstance = m_pPreviousApp;
        AfxSetResources(m_pPreviousApp ? m_pPreviousApp->m_pResources : nullptr);
    }
}

CWinApp* CWinApp::Instance() {
    return s_pInstance;
}

CWinApp* AfxGetApp() {
    return CWinApp::Instance();
}

bool CWinApp::InitApplication() {
    if (const CResources* resources = m_pResources) {
        const QString title = resources->LoadString(AFX_IDS_APP_TITLE);
        if (!title.isEmpty())
            AfxSetAppTitle(title);
        // The callback holds the bare pointer, so the resources must live as long as the icon can
        // be asked for.
        AfxSetAppIcon([resources] { return resources->LoadIcon(resources->frameId); });
    }
    // A version the program has already set is kept.
    if (QCoreApplication::applicationVersion().isEmpty())
        QCoreApplication::setApplicationVersion(QStringLiteral(QOR_VERSION));
#ifdef QOR_TEST_HOOKS
    // The path is read once and copied into the hook; changing the variable later has no effect.
    const QString log = qEnvironmentVariable("QOR_MESSAGE_LOG");
    if (!log.isEmpty())
        AfxSetMessageBoxHook(
            [log](const QString& text, unsigned type) { return LogMessageBox(log, text, type); });
#endif
    return true;
}

bool CWinApp::InitInstance() {
    return true;
}

int CWinApp::ExitInstance() {
    // The view stores the preview state whenever the user changes it.
    m_RecentFileList.WriteList();
    // This deletes frame, view and document as well, so it must happen while the application
    // object still exists. The pointer is cleared so that the destructor does not delete the
    // template a second time.
    delete m_pDocTemplate;
    m_pDocTemplate = nullptr;
    m_pMainWnd = nullptr;
    return m_nExitCode;
}

int CWinApp::Run() {
    InitApplication();
    // When InitInstance returns false the event loop is not entered, and the exit code is the one
    // start-up left in m_nExitCode.
    if (!InitInstance())
        return ExitInstance();
#ifdef QOR_TEST_HOOKS
    // The window is the filter's parent and deletes it.
    if (m_pMainWnd && qEnvironmentVariableIntValue("QOR_BENCH_QUIT_AFTER_SHOW") == 1)
        m_pMainWnd->installEventFilter(new QuitAfterFirstPaint(m_pMainWnd));
#endif
    // Replaces what start-up left in m_nExitCode with the loop's own result, 0 after a plain
    // quit().
    m_nExitCode = QCoreApplication::exec();
    return ExitInstance();
}

void CWinApp::SetArguments(const QStringList& arguments) {
    m_Arguments = arguments;
    // A flag of its own, so that an empty list set on purpose is not taken for "not set".
    m_bArgumentsSet = true;
}

QStringList CWinApp::Arguments() const {
    return m_bArgumentsSet ? m_Arguments : QCoreApplication::arguments();
}

void CWinApp::LoadStdProfileSettings(int maxMRU) {
    // The recent files have kRecentFileIds command ids, so the list must not ask for more: -1
    // becomes 0, and a larger number becomes kRecentFileIds.
    m_RecentFileList = CRecentFileList(std::clamp(maxMRU, 0, kRecentFileIds));
    m_RecentFileList.ReadList();
    UpdateRecentFileMenu();
}

void CWinApp::AddDocTemplate(CSingleDocTemplate* tmpl) {
    // A single-document program: the new template replaces the old one.
    if (m_pDocTemplate && m_pDocTemplate != tmpl) {
        // The application owns its template. The old frame goes with it, so the window is
        // forgotten too, and TrackMainWnd takes up the new one after the next open.
        delete m_pDocTemplate;
        m_pMainWnd = nullptr;
    }
    m_pDocTemplate = tmpl;
    if (!tmpl)
        return;
    // Commands its frames do not handle come here.
    tmpl->SetCreateContext({this, &m_RecentFileList, QString()});
    // Open and save both report here, so a document saved under a new name enters the list as
    // well.
    connect(tmpl, &CSingleDocTemplate::documentOpened, this,
            [this](const QString& path) { AddToRecentFileList(path); });
    connect(tmpl, &CSingleDocTemplate::documentSaved, this,
            [this](const QString& path) { AddToRecentFileList(path); });
}

void CWinApp::EnableShellOpen() {
    // The desktop starts a new instance with the file's path (the desktop
    // entry's Exec line); nothing to prepare.
}

// The document type as the template has it, else as the resources' frame
// string gives it (before the template exists); false when there is none.
static bool ShellTypeInfo(const CSingleDocTemplate* docTemplate, const CResources* resources,
                          CShellRegistration::Info& info) {
    QString docString;
    if (docTemplate) {
        QStringList fields;
        // The fields are joined again in the order of the enum, so that FromDocString gets the
        // same layout from the template as from the resource string.
        for (int i = CSingleDocTemplate::windowTitle; i <= CSingleDocTemplate::regFileTypeName; ++i)
            fields << docTemplate->GetDocString(static_cast<CSingleDocTemplate::DocStringIndex>(i));
        docString = fields.join('\n');
    } else if (resources) {
        docString = resources->LoadString(resources->frameId);
    }
    info = CShellRegistration::FromDocString(docString);
    // A type id and an extension are the least that is needed; the other fields may be empty.
    return !info.typeId.isEmpty() && !info.extension.isEmpty();
}

int CWinApp::UnregisterShellFileTypes() {
    CShellRegistration::Info info;
    // With no document type there is nothing to remove, which counts as success.
    if (!ShellTypeInfo(m_pDocTemplate, m_pResources, info))
        return 0;
    QStringList failed;
    // The empty data folder stands for DefaultDataHome(), the same one Register uses by default.
    for (const QString& path : CShellRegistration::Unregister(info, QString(), &failed))
        Print(stdout, QStringLiteral("removed %1\n").arg(path));
    // One path that could not be removed is enough for exit code 1, even if others were.
    return failed.isEmpty() ? 0 : 1;
}

void CWinApp::RegisterShellFileTypes(bool /*compat*/) {
    // Unlike unregistering, this needs the template; the resources' frame string alone is not
    // enough.
    if (!m_pDocTemplate)
        return;
    CShellRegistration::Info info;
    if (!ShellTypeInfo(m_pDocTemplate, m_pResources, info))
        return;
    info.executable = QCoreApplication::applicationFilePath();
    // Without these folders Register could not see that an installed package already provides the
    // entry.
    info.systemDataDirs = CShellRegistration::SystemDataDirs();
    if (m_pResources) {
        // fileMagic may be null; info.magic then stays as FromDocString left it.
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

void CWinApp::SetCommandLine(const CCommandLineInfo& info) {
    m_CommandLine = info;
}

void CWinApp::ParseCommandLine(CCommandLineInfo& info) {
    // A command line given through SetCommandLine takes the place of the arguments: nothing is
    // parsed and m_nExitCode stays as it was.
    if (m_CommandLine) {
        info = *m_CommandLine;
        return;
    }
    QStringList arguments = Arguments();
    // The parser takes the first entry for the program's name and not for a file, so the list must
    // not be empty.
    if (arguments.isEmpty())
        arguments << QCoreApplication::applicationFilePath();
    // False does not have to mean an error: it also comes after --help and --version. The exit
    // code is set by then, 2 for a wrong command line and 0 for help that was written.
    if (!ParseArguments(arguments, info, &m_nExitCode, this)) {
        info.m_nShellCommand = CCommandLineInfo::AppExit;
    } else if (info.m_nShellCommand == CCommandLineInfo::AppUnregister) {
        // Done here and turned into AppExit, so that ProcessShellCommand has nothing left to do
        // for it.
        m_nExitCode = UnregisterShellFileTypes();
        info.m_nShellCommand = CCommandLineInfo::AppExit;
    }
}

// The base class accepts every item. An override returns the reason for refusing one, which
// ParseArguments prints after "--select: ".
QString CWinApp::SelectRefusal(const QString& /*item*/) const {
    return QString();
}

// Fills info and returns true, or sets *exitCode and returns false with info untouched. The order
// of the checks decides what wins: arguments that do not parse fail first, then --help and
// --version are answered before any combination is checked, so --help with two files still shows
// the help.
bool CWinApp::ParseArguments(const QStringList& arguments, CCommandLineInfo& info,
                             int* exitCode, const CWinApp* app) {
    QCommandLineParser parser;
    // "-p" and "-h" stay short; Qt's one-dash words ("-style") are words.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral("%1 %2").arg(AfxGetAppTitle(), Version()));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and quit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and quit."));
    const QCommandLineOption print(
        {QStringLiteral("p"), QStringLiteral("print")},
        QStringLiteral("Print FILE on the default printer without asking, then quit; "
                       "without FILE, ask for it first."));
    const QCommandLineOption printTo(
        QStringLiteral("print-to"),
        QStringLiteral("Print FILE on PRINTER without asking, then quit."),
        QStringLiteral("PRINTER"));
    const QCommandLineOption select(
        QStringLiteral("select"),
        QStringLiteral("Select ITEM (U1.G3, U1.G3.S5, U1.K1, U1.K1.D7) in FILE and scroll to it."),
        QStringLiteral("ITEM"));
    const QCommandLineOption unregister(
        QStringLiteral("unregister"),
        QStringLiteral("Remove the file type and icons a start registered for this user (as "
                       "far as they are unchanged), then quit."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(select);
    parser.addOption(print);
    parser.addOption(printTo);
    parser.addOption(unregister);
    // Before the QApplication exists the options it takes for itself are
    // still there: they are known, so that their values are not taken for files.
    for (const char* name : kQtOptionsWithValue) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : kQtFlags) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The file to open."),
                                 QStringLiteral("[FILE]"));

    // The name alone is used in messages: /usr/bin/qor gives "qor". With no arguments at all the
    // title in lower case serves.
    const QString program =
        arguments.isEmpty() ? AfxGetAppTitle().toLower() : QFileInfo(arguments.first()).fileName();
    // Returns false so that a check can report and leave in one statement.
    const auto fail = [&](const QString& message) {
        Print(stderr, QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n")
                          .arg(program, message));
        *exitCode = 2;
        return false;
    };

    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (parser.isSet(help)) {
        // The program's name, not the path it was started by.
        QString text = parser.helpText();
        // The 7 below is the length of "Usage: ". What stands between it and " [options]" is
        // replaced, so "Usage: /opt/bin/qor [options]" becomes "Usage: qor [options]". A help text
        // laid out differently is printed as it is.
        const qsizetype usage = text.indexOf(QStringLiteral(" [options]"));
        if (text.startsWith(QStringLiteral("Usage: ")) && usage > 0)
            text.replace(7, usage - 7, program);
        *exitCode = PrintOutput(program, text);
        return false;
    }
    if (parser.isSet(version)) {
        *exitCode =
            PrintOutput(program, QStringLiteral("%1 Version %2\n").arg(AfxGetAppTitle(), Version()));
        return false;
    }
    const QStringList files = parser.positionalArguments();
    // Handled before the file checks, so that any file or other command given with it gets this
    // one message.
    if (parser.isSet(unregister)) {
        if (!files.isEmpty() || parser.isSet(print) || parser.isSet(printTo) ||
            parser.isSet(select))
            return fail(QStringLiteral("--unregister takes no file and no other option."));
        info.m_nShellCommand = CCommandLineInfo::AppUnregister;
        return true;
    }
    if (files.size() > 1)
        return fail(QStringLiteral("only one file can be opened at a time."));
    if (parser.isSet(print) && parser.isSet(printTo))
        return fail(QStringLiteral("--print and --print-to cannot be used together."));
    // Only --print-to insists on a file; --print without one is allowed and leads to the file
    // dialog.
    if (parser.isSet(printTo) && files.isEmpty())
        return fail(QStringLiteral("printing needs the FILE to print."));
    // An option can be set and still have an empty value, as with "--print-to=".
    if (parser.isSet(printTo) && parser.value(printTo).isEmpty())
        return fail(QStringLiteral("--print-to needs the name of a printer."));

    if (parser.isSet(select)) {
        if (parser.isSet(print) || parser.isSet(printTo))
            return fail(QStringLiteral("--select cannot be used with printing."));
        if (files.isEmpty())
            return fail(QStringLiteral("--select needs the FILE to open."));
        // Without an application object the item is accepted unchecked.
        if (const QString why = app ? app->SelectRefusal(parser.value(select)) : QString();
            !why.isEmpty())
            return fail(QStringLiteral("--select: %1").arg(why));
    }

    // value(0) gives an empty string when there is no file, as the parser does for options that
    // were not given.
    info.m_strFileName = files.value(0);
    info.m_strPrinterName = parser.value(printTo);
    info.m_strSelect = parser.value(select);
    if (parser.isSet(printTo))
        info.m_nShellCommand = CCommandLineInfo::FilePrintTo;
    else if (parser.isSet(print))
        info.m_nShellCommand = CCommandLineInfo::FilePrint;
    else if (!files.isEmpty())
        info.m_nShellCommand = CCommandLineInfo::FileOpen;
    else
        info.m_nShellCommand = CCommandLineInfo::FileNew;
    // The flag tells --print without a file from --print with an empty file name. Both leave
    // m_strFileName empty, but the first asks for a file and the second is refused by
    // ProcessShellCommand.
    info.m_bAskForFile = info.m_nShellCommand == CCommandLineInfo::FilePrint && files.isEmpty();
    return true;
}

bool CWinApp::ProcessShellCommand(CCommandLineInfo& info) {
    // A start that fails tells on stderr too what its message boxes said, so
    // that a script or a terminal user sees why the program ended.
    CMessageBoxRecord told;
    // A lambda, so that each return in it still passes the report to stderr below. True means that
    // a document is open in a window and the program can go on; false means that it should end,
    // with m_nExitCode telling whether that is a failure.
    const bool carriedOut = [this, &info] {
        switch (info.m_nShellCommand) {
        case CCommandLineInfo::FileNew:
        case CCommandLineInfo::FileDDE:
            // The command route comes first, so a class that handles ID_FILE_NEW in its OnCmdMsg
            // decides what happens; OnFileNew is the fallback.
            if (const Handler handler = OnCmdMsg(ID_FILE_NEW))
                handler();
            else
                OnFileNew();
            // The handler returns no result, so the existence of a main window is the sign of
            // success.
            m_nExitCode = m_pMainWnd ? 0 : 1;
            return m_pMainWnd != nullptr;

        case CCommandLineInfo::FileOpen:
        case CCommandLineInfo::FilePrint:
        case CCommandLineInfo::FilePrintTo:
            // Failure is assumed first, so the early returns below leave 1 behind, a cancelled
            // file dialog among them.
            m_nExitCode = 1;
            if (info.m_bAskForFile && m_pDocTemplate) {
                // Nothing chosen, nothing printed: the user knows why.
                info.m_strFileName =
                    AfxPromptFileName(true, QString(), m_pDocTemplate->GetFileFilter());
                if (info.m_strFileName.isEmpty())
                    return false;
            }
            if (info.m_strFileName.isEmpty()) {
                // Would otherwise pass for a new document.
                AfxMessageBox(tr("Cannot open a file with an empty name."),
                              MB_OK | MB_ICONEXCLAMATION);
                return false;
            }
            if (info.m_nShellCommand == CCommandLineInfo::FileOpen) {
                m_nExitCode = OpenDocumentFile(info.m_strFileName) ? 0 : 1;
                return m_nExitCode == 0;
            }
            break;

        case CCommandLineInfo::AppExit:
        case CCommandLineInfo::AppUnregister: // carried out by ParseCommandLine
            return false;
        }
        // Printed without ever showing the window; the program then ends.
        if (!m_pDocTemplate || !m_pDocTemplate->OpenDocumentFile(info.m_strFileName, false))
            return false;
        // The template was called directly here, to keep the window hidden, so the frame must be
        // picked up before its view can be asked for.
        TrackMainWnd();
        CView* view = m_pMainWnd ? m_pMainWnd->GetActiveView() : nullptr;
        const QString printer = info.m_nShellCommand == CCommandLineInfo::FilePrintTo
                                    ? info.m_strPrinterName
                                    : QString();
        if (view && view->OnFilePrint(true, printer))
            m_nExitCode = 0;
        // False after a successful print too: the program is to end, and the exit code 0 set above
        // tells the success.
        return false;
    }();
    // A finished print job also returns false, but with exit code 0, and so writes nothing here.
    if (!carriedOut && m_nExitCode != 0) {
        const QString program =
            QFileInfo(Arguments().value(0, AfxGetAppTitle().toLower())).fileName();
        // Each message goes out as one line behind the program's name: "A\n\nB" becomes "A B".
        for (const QString& text : told.Texts())
            Print(stderr,
                  QStringLiteral("%1: %2\n")
                      .arg(program, text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(' ')));
    }
    return carriedOut;
}

CCmdTarget::Handler CWinApp::OnCmdMsg(int id) {
    // Only the entries the list holds: the rest are hidden and disabled.
    if (id >= ID_FILE_MRU_FILE1 && id < ID_FILE_MRU_FILE1 + m_RecentFileList.GetCount())
        return [this, id] { OnOpenRecentFile(id); };
    return FindCommand<CWinApp>(this, kMessageMap, id);
}

void CWinApp::OnFileNew() {
    if (!m_pDocTemplate)
        return;
    // The empty path asks the template for a new document.
    m_pDocTemplate->OpenDocumentFile(QString());
    TrackMainWnd();
}

void CWinApp::TrackMainWnd() {
    // Nothing happens while a window is tracked, so the signals below are connected once for each
    // frame and this can be called after every open.
    if (m_pMainWnd || !m_pDocTemplate)
        return;
    m_pMainWnd = m_pDocTemplate->GetFrame();
    // There is no frame after a first open that failed, since the template destroys it again.
    if (!m_pMainWnd)
        return;
    // The frame can be deleted by others than this class, and the pointer must not outlive it.
    connect(m_pMainWnd, &QObject::destroyed, this, [this] { m_pMainWnd = nullptr; });
    connect(m_pMainWnd, &CFrameWnd::fileDropped, this,
            [this](const QString& path) { OpenDocumentFile(path); });
}

void CWinApp::OnFileOpen() {
    if (!m_pDocTemplate)
        return;
    CDocument* document = m_pDocTemplate->GetDocument();
    // The file is chosen before the template offers to save, so cancelling this dialog leaves the
    // open document alone.
    const QString path = AfxPromptFileName(true, document ? document->GetPathName() : QString(),
                                           m_pDocTemplate->GetFileFilter());
    if (!path.isEmpty())
        OpenDocumentFile(path);
}

CDocument* CWinApp::OpenDocumentFile(const QString& path) {
    // The template takes an empty path for New, so it must be stopped here or a failed choice
    // would replace the document.
    if (!m_pDocTemplate || path.isEmpty())
        return nullptr;
    CDocument* document = m_pDocTemplate->OpenDocumentFile(path);
    TrackMainWnd();
    return document;
}

void CWinApp::OnFilePrintSetup() {
    AfxPrintSetup(m_pMainWnd);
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
    // The menu ids run in step with the list: ID_FILE_MRU_FILE1 is index 0, the id after it index
    // 1.
    const int index = id - ID_FILE_MRU_FILE1;
    if (index < 0 || index >= m_RecentFileList.GetCount())
        return;
    // A copy, because the list changes while the path is still needed: Remove drops the entry, and
    // a successful open adds the path again.
    const QString path = m_RecentFileList.Paths().at(index);
    struct stat st;
    // Only these two errors mean that the file is gone. With another one, such as a folder that
    // may not be read, the normal open is tried and the entry stays.
    if (::stat(AfxToNative(path).constData(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        AfxMessageBox(tr("Cannot open %1: the file no longer exists.\nIt has been removed from "
                         "the recent-file list.")
                          .arg(QDir::toNativeSeparators(path)),
                      MB_OK | MB_ICONEXCLAMATION);
        m_RecentFileList.Remove(index);
        UpdateRecentFileMenu();
        return;
    }
    OpenDocumentFile(path);
}

void CWinApp::AddToRecentFileList(const QString& path) {
    // A list of size 0 holds no entries, so there is nothing to add or show.
    if (m_RecentFileList.GetSize() <= 0 || path.isEmpty())
        return;
    m_RecentFileList.Add(path);
    UpdateRecentFileMenu();
}

void CWinApp::UpdateRecentFileMenu() {
    // The template's frame, also while the first open is still under way.
    if (CFrameWnd* frame = m_pDocTemplate ? m_pDocTemplate->GetFrame() : nullptr)
        frame->SetRecentFiles(m_RecentFileList);
}
