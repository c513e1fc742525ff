// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/QOR.h"

#include "QorVersion.h"
#include "app/MainFrm.h"
#include "app/Resources.h"
#include "base/TerminalText.h"
#include "model/ItemAddress.h"
#include "model/RamLayout.h"
#include "shell/NativePath.h"
#include "shell/Prompts.h"
#include "shell/ShellRegistration.h"
#include "view/QORView.h"
#include "view/print/PrintSupport.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The options QApplication takes out of the command line for itself.
const char* const kQtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
    "qwindowicon", "qwindowtitle", "session", "display", "geometry", "style", "stylesheet",
    "qmljsdebugger",
};
const char* const kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb"};

// The name the program was started by, without its folder.
QString ProgramName(const QStringList& arguments) {
    return arguments.isEmpty() ? AppTitle().toLower() : QFileInfo(arguments.first()).fileName();
}

// Text for a terminal: each line with its control characters and bytes that
// are not UTF-8 escaped, so no file name or argument can steer the terminal.
// False when the stream did not take it all (a full disk, a closed pipe).
bool Print(std::FILE* stream, const QString& text) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const std::string line = TerminalText::EscapeText(AfxToNative(lines.at(i)).toStdString());
        std::fputs(line.c_str(), stream);
        if (i + 1 < lines.size())
            std::fputc('\n', stream);
    }
    return std::fflush(stream) == 0 && !std::ferror(stream);
}

// What --help and --version print: a write error is an error, told on stderr.
int PrintOutput(const QString& program, const QString& text) {
    if (Print(stdout, text))
        return 0;
    const int error = errno;
    Print(stderr, QStringLiteral("%1: cannot write the standard output: %2\n")
                      .arg(program, QString::fromLocal8Bit(std::strerror(error))));
    return 2;
}


// The prompts in use, keeping the text of every message they give.
class RecordedPrompts : public CUserPrompts {
public:
    explicit RecordedPrompts(CUserPrompts& outer) : m_Outer(outer) {}
    QString ChooseFile(bool open, const QString& initialPath, const CFileFilter& filter) override {
        return m_Outer.ChooseFile(open, initialPath, filter);
    }
    QMessageBox::StandardButton Ask(const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::Icon icon) override {
        m_Texts << text;
        return m_Outer.Ask(text, buttons, icon);
    }

    CUserPrompts& m_Outer;
    QStringList m_Texts;
};

// The document type, as the desktop registers it.
CShellRegistration::Info ShellTypeInfo() {
    CShellRegistration::Info info =
        CShellRegistration::FromDocString(QString::fromLatin1(kDocString));
    const std::string_view magic = RamLayout::kBlockHeaders[0];
    info.magic = QString::fromLatin1(magic.data(), qsizetype(magic.size()));
    return info;
}

// Dialog units of the About box's layout in pixels of its font: a quarter
// of the average character width across, an eighth of the height down.
struct DialogUnits {
    int charWidth;
    int charHeight;

    explicit DialogUnits(const QFont& font) {
        const QFontMetrics metrics(font);
        const int letters = metrics.horizontalAdvance(
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        charWidth = (letters / 26 + 1) / 2;
        charHeight = metrics.height();
    }
    int X(int du) const { return du * charWidth / 4; }
    int Y(int du) const { return du * charHeight / 8; }
    QRect Rect(int x, int y, int width, int height) const {
        return QRect(X(x), Y(y), X(width), Y(height));
    }
};

} // namespace

CQORApp::~CQORApp() {
    // Widgets can only go while the application object exists.
    if (QCoreApplication::instance())
        delete m_pMainWnd;
}

void CQORApp::InitApplication() {
    // Every window's, message boxes' too, whatever window they stand over.
    QGuiApplication::setWindowIcon(AppIcon());
    if (QCoreApplication::applicationVersion().isEmpty())
        QCoreApplication::setApplicationVersion(QStringLiteral(QOR_VERSION));
}

bool CQORApp::InitInstance() {
    m_RecentFileList.ReadList();
    if (m_Arguments.isEmpty())
        m_Arguments = QCoreApplication::arguments();
    CCommandLineInfo info = m_CommandLine.value_or(CCommandLineInfo());
    if (!m_CommandLine && !ParseArguments(m_Arguments, info, &m_nExitCode))
        return false;
    if (info.m_nShellCommand == CCommandLineInfo::AppUnregister) {
        m_nExitCode = UnregisterShellFileTypes();
        return false;
    }
    // Registered before the command line is carried out, but not for one that
    // only prints (--help, --version) or was refused: those touch no file.
    // Always with the print action; problems never stop start-up.
    CShellRegistration::Info shell = ShellTypeInfo();
    shell.executable = QCoreApplication::applicationFilePath();
    shell.systemDataDirs = CShellRegistration::SystemDataDirs();
    shell.appIcons = {AppIcon(32), AppIcon(16)};
    shell.docIcons = {DocIcon(32), DocIcon(16)};
    CShellRegistration::Register(shell);

    m_pMainWnd = new CMainFrame(m_RecentFileList);
    connect(m_pMainWnd, &CMainFrame::aboutRequested, this, &CQORApp::OnAppAbout);
    connect(m_pMainWnd, &QObject::destroyed, this, [this] { m_pMainWnd = nullptr; });
    if (!ProcessShellCommand(info)) {
        // Never shown: a failed start leaves no window behind.
        delete m_pMainWnd;
        return false;
    }
    if (!info.m_strSelect.isEmpty())
        if (const auto item = CItemAddress::Parse(info.m_strSelect.toStdString()))
            m_pMainWnd->GetActiveView()->SelectItem(*item);
    m_pMainWnd->setAcceptDrops(true);
    return true;
}

int CQORApp::ExitInstance() {
    // The view stores the preview state whenever the user changes it.
    m_RecentFileList.WriteList();
    delete m_pMainWnd;
    return m_nExitCode;
}

int CQORApp::Run() {
    InitApplication();
    if (!InitInstance())
        return ExitInstance();
    m_nExitCode = QCoreApplication::exec();
    return ExitInstance();
}

int CQORApp::UnregisterShellFileTypes() {
    QStringList failed;
    for (const QString& path : CShellRegistration::Unregister(ShellTypeInfo(), QString(), &failed))
        Print(stdout, QStringLiteral("removed %1\n").arg(path));
    return failed.isEmpty() ? 0 : 1;
}

bool CQORApp::ParseArguments(const QStringList& arguments, CCommandLineInfo& info,
                             int* exitCode) {
    QCommandLineParser parser;
    // "-p" and "-h" stay short; Qt's one-dash words ("-style") are words.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(AppTitle() + QStringLiteral(" " QOR_VERSION));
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
    parser.addOptions({help, version, select, print, printTo, unregister});
    // Before the QApplication exists the options it takes for itself are
    // still there: they are known, so that their values are not taken for files.
    const auto addQtOption = [&parser](const char* name, const QString& valueName) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), valueName);
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    };
    for (const char* name : kQtOptionsWithValue)
        addQtOption(name, QStringLiteral("value"));
    for (const char* name : kQtFlags)
        addQtOption(name, QString());
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The file to open."),
                                 QStringLiteral("[FILE]"));

    const QString program = ProgramName(arguments);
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
        const qsizetype usage = text.indexOf(QStringLiteral(" [options]"));
        if (text.startsWith(QStringLiteral("Usage: ")) && usage > 0)
            text.replace(7, usage - 7, program);
        *exitCode = PrintOutput(program, text);
        return false;
    }
    if (parser.isSet(version)) {
        *exitCode =
            PrintOutput(program, AppTitle() + QStringLiteral(" Version " QOR_VERSION "\n"));
        return false;
    }
    const QStringList files = parser.positionalArguments();
    const bool printing = parser.isSet(print) || parser.isSet(printTo);
    const std::pair<bool, const char*> refusals[] = {
        {parser.isSet(unregister) && (!files.isEmpty() || printing || parser.isSet(select)),
         "--unregister takes no file and no other option."},
        {files.size() > 1, "only one file can be opened at a time."},
        {parser.isSet(print) && parser.isSet(printTo),
         "--print and --print-to cannot be used together."},
        {parser.isSet(printTo) && files.isEmpty(), "printing needs the FILE to print."},
        {parser.isSet(printTo) && parser.value(printTo).isEmpty(),
         "--print-to needs the name of a printer."},
        {parser.isSet(select) && printing, "--select cannot be used with printing."},
        {parser.isSet(select) && files.isEmpty(), "--select needs the FILE to open."},
    };
    for (const auto& [refused, why] : refusals)
        if (refused)
            return fail(QString::fromLatin1(why));
    if (std::string why;
        parser.isSet(select) && !CItemAddress::Parse(parser.value(select).toStdString(), &why))
        return fail(QStringLiteral("--select: %1").arg(QString::fromStdString(why)));

    info.m_strFileName = files.value(0);
    info.m_strPrinterName = parser.value(printTo);
    info.m_strSelect = parser.value(select);
    info.m_nShellCommand = parser.isSet(unregister) ? CCommandLineInfo::AppUnregister
                           : parser.isSet(printTo)  ? CCommandLineInfo::FilePrintTo
                           : parser.isSet(print)    ? CCommandLineInfo::FilePrint
                           : !files.isEmpty()       ? CCommandLineInfo::FileOpen
                                                    : CCommandLineInfo::FileNew;
    info.m_bAskForFile = info.m_nShellCommand == CCommandLineInfo::FilePrint && files.isEmpty();
    return true;
}

bool CQORApp::ProcessShellCommand(CCommandLineInfo& info) {
    // A start that fails tells on stderr too what its message boxes said, so
    // that a script or a terminal user sees why the program ended.
    RecordedPrompts told(CUserPrompts::Current());
    CUserPrompts::Install(&told);
    const auto restore = qScopeGuard([&told] { CUserPrompts::Install(&told.m_Outer); });
    const bool carriedOut = [this, &info] {
        if (info.m_nShellCommand == CCommandLineInfo::FileNew) {
            m_pMainWnd->OnFileNew();
            m_nExitCode = 0;
            return true;
        }
        m_nExitCode = 1;
        if (info.m_bAskForFile) {
            // Nothing chosen, nothing printed: the user knows why.
            info.m_strFileName = PromptFileName(true, QString(), DocumentFilter());
            if (info.m_strFileName.isEmpty())
                return false;
        }
        if (info.m_strFileName.isEmpty()) {
            // Would otherwise pass for a new document.
            TellUser(tr("Cannot open a file with an empty name."));
            return false;
        }
        if (info.m_nShellCommand == CCommandLineInfo::FileOpen) {
            m_nExitCode = m_pMainWnd->OpenDocumentFile(info.m_strFileName) ? 0 : 1;
            return m_nExitCode == 0;
        }
        // Printed without ever showing the window; the program then ends.
        if (m_pMainWnd->OpenDocumentFile(info.m_strFileName, false) &&
            AfxFilePrint(*m_pMainWnd->GetActiveView(), true, info.m_strPrinterName))
            m_nExitCode = 0;
        return false;
    }();
    if (!carriedOut && m_nExitCode != 0)
        for (const QString& text : told.m_Texts)
            Print(stderr, QStringLiteral("%1: %2\n")
                              .arg(ProgramName(m_Arguments),
                                   text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(' ')));
    return carriedOut;
}

void CQORApp::OnAppAbout() {
    CAboutDlg aboutDlg(m_pMainWnd);
    aboutDlg.exec();
}

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                  Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("IDD_ABOUTBOX"));
    setWindowTitle(QStringLiteral("About QOR"));
    setModal(true);

    const DialogUnits du(font());
    setFixedSize(du.X(238), du.Y(122));

    // In tab order; only the button takes the focus.
    const auto label = [this](const char* name, const QString& text, const QRect& geometry) {
        auto* label = new QLabel(text, this);
        label->setObjectName(QLatin1String(name));
        label->setTextFormat(Qt::PlainText);
        label->setGeometry(geometry);
        return label;
    };
    label("version", QString::fromLatin1("QOR Version " QOR_VERSION), du.Rect(52, 17, 119, 8));
    label("line", QString::fromLatin1("Sound RAM image editor"), du.Rect(52, 33, 119, 8));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("IDOK"));
    ok->setDefault(true);
    ok->setGeometry(du.Rect(199, 7, 32, 14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setPixmap(AppIcon(32));
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // An icon control takes the size of its icon.
    icon->setGeometry(du.X(15), du.Y(16), std::max(du.X(18), icon->pixmap().width()),
                      std::max(du.Y(20), icon->pixmap().height()));

    // Wrapped between words, but an address never at its hyphens: those
    // are the non-breaking kind.
    const QString address =
        QString::fromLatin1(QOR_CONTACT_EMAIL).replace(QLatin1Char('-'), QChar(0x2011));
    QLabel* contact = label("contact",
                            QString::fromLatin1("Names of sounds, groups and kits in both user "
                                                "banks, edited in place.\nQuestions and reports: ") +
                                address,
                            du.Rect(50, 52, 127, 38));
    contact->setWordWrap(true);
    contact->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    ok->setFocus();
}
