// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/QOR.h"

#include "app/CommandTables.h"
#include "app/MainFrm.h"
#include "app/Resource.h"
#include "document/QORDoc.h"
#include "framework/FrameWnd.h"
#include "framework/SingleDocTemplate.h"
#include "view/QORView.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <algorithm>

CQORApp theApp;

namespace {

const CCommandEntry<CQORApp> kMessageMap[] = {
    {ID_APP_ABOUT, &CQORApp::OnAppAbout},
    {ID_FILE_NEW, &CWinApp::OnFileNew},
    {ID_FILE_OPEN, &CWinApp::OnFileOpen},
    {ID_FILE_PRINT_SETUP, &CWinApp::OnFilePrintSetup},
};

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

CQORApp::CQORApp() : CWinApp(&kQORResources) {}

CQORApp::~CQORApp() = default;

QString CQORApp::SelectRefusal(const QString& item) const {
    std::string why;
    return CItemAddress::Parse(item.toStdString(), &why) ? QString() : QString::fromStdString(why);
}

bool CQORApp::InitInstance() {
    Enable3dControls();
    LoadStdProfileSettings(4);

    auto* docTemplate = new CSingleDocTemplate(
        IDR_MAINFRAME, QString::fromLatin1(kDocString), [] { return new CQORDoc; },
        [] { return new CMainFrame; }, [](QWidget* parent) { return new CQORView(parent); });
    AddDocTemplate(docTemplate);

    EnableShellOpen();

    CCommandLineInfo cmdInfo;
    ParseCommandLine(cmdInfo);
    // Registered before the command line is carried out, but not for one that
    // only prints (--help, --version) or was refused: those touch no file.
    if (cmdInfo.m_nShellCommand != CCommandLineInfo::AppExit)
        RegisterShellFileTypes(true);
    if (!ProcessShellCommand(cmdInfo))
        return false;
    if (!cmdInfo.m_strSelect.isEmpty() && m_pMainWnd) {
        if (auto* view = dynamic_cast<CQORView*>(m_pMainWnd->GetActiveView()))
            if (const auto item = CItemAddress::Parse(cmdInfo.m_strSelect.toStdString()))
                view->SelectItem(*item);
    }

    if (m_pMainWnd)
        m_pMainWnd->DragAcceptFiles();
    return true;
}

CCmdTarget::Handler CQORApp::OnCmdMsg(int id) {
    if (Handler handler = FindCommand<CQORApp>(this, kMessageMap, id))
        return handler;
    return CWinApp::OnCmdMsg(id);
}

void CQORApp::OnAppAbout() {
    CAboutDlg aboutDlg;
    aboutDlg.exec();
}

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent ? parent : (AfxGetApp() ? AfxGetApp()->GetMainWnd() : nullptr),
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                  Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("IDD_ABOUTBOX"));
    setWindowTitle(QStringLiteral("About QOR"));
    setModal(true);

    const DialogUnits du(font());
    setFixedSize(du.X(238), du.Y(122));

    // In tab order; only the button takes the focus.
    auto* version = new QLabel(QString::fromLatin1(kAboutVersion), this);
    version->setObjectName(QStringLiteral("version"));
    version->setTextFormat(Qt::PlainText);
    version->setGeometry(du.Rect(52, 17, 119, 8));

    auto* line = new QLabel(QString::fromLatin1(kAboutLine), this);
    line->setObjectName(QStringLiteral("line"));
    line->setTextFormat(Qt::PlainText);
    line->setGeometry(du.Rect(52, 33, 119, 8));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("IDOK"));
    ok->setDefault(true);
    ok->setGeometry(du.Rect(199, 7, 32, 14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setPixmap(kQORResources.LoadIcon(IDR_MAINFRAME, 32));
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // An icon control takes the size of its icon.
    icon->setGeometry(du.X(15), du.Y(16), std::max(du.X(18), icon->pixmap().width()),
                      std::max(du.Y(20), icon->pixmap().height()));

    // Wrapped between words, but an address never at its hyphens: those
    // are the non-breaking kind.
    QString text = QString::fromLatin1(kAboutContact);
    for (const QString& word : text.split(QLatin1Char(' ')))
        if (word.contains(QLatin1Char('@')))
            text.replace(word, QString(word).replace(QLatin1Char('-'), QChar(0x2011)));
    auto* contact = new QLabel(text, this);
    contact->setObjectName(QStringLiteral("contact"));
    contact->setTextFormat(Qt::PlainText);
    contact->setWordWrap(true);
    contact->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    contact->setGeometry(du.Rect(50, 52, 127, 38));

    ok->setFocus();
}

CAboutDlg::~CAboutDlg() = default;
