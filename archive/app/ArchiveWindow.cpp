// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/app/ArchiveWindow.h"

#include "archive/app/ResultModel.h"
#include "archive/app/WatchNotifier.h"
#include "archive/engine/FolderWatch.h"
#include "archive/engine/BlockHashes.h"
#include "archive/engine/NameMatcher.h"
#include "base/File.h"
#include "document/core/ImageFile.h"
#include "model/ItemName.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Builds and runs the main window of a browser over folders of image files, with a tab each for
// name search, equal content, duplicates and problems. m_Reading fills m_Catalog in the
// background; Poll compares the catalog's version with those last searched and listed and
// refreshes what is behind. Searches and content comparisons run on m_Pool and hand their results
// back through queued calls, so widgets are touched only on the window's thread. A chosen item is
// opened in a separate editor process. The tabs must be built before the menus, which use their
// widgets.
extern char** environ;

namespace {

constexpr int kMaxRecent = 8;
constexpr int kPollMs = 50;
const char* const kRecentKey = "RecentFolders";

QString KindLabel(CItemAddress::Kind kind) {
    return QString::fromLatin1(CItemAddress::KindName(kind));
}

// One row of the content trees. prefix is the number of leading bytes left out of the File column:
// "/a/b/x.kx" with prefix 5 is shown as "x.kx". It must not exceed the path's length, or substr
// throws.
QTreeWidgetItem* ItemRow(const std::string& path, std::size_t prefix, const CItemAddress& item,
                         std::string_view name) {
    auto* row = new QTreeWidgetItem(
        QStringList{ShownPath(std::string_view(path).substr(prefix)),
                    QString::fromStdString(item.ToString()), KindLabel(item.GetKind()),
                    ShownName(name)});
    // The path is kept as raw bytes, since the shown text need not lead back to the file's name.
    // Both roles are set on column 0 only, which is where ChosenIn reads them.
    row->setData(0, CResultModel::PathRole, QByteArray(path.data(), qsizetype(path.size())));
    row->setData(0, CResultModel::ItemRole, QString::fromStdString(item.ToString()));
    row->setToolTip(0, ShownPath(path));
    return row;
}

// Starts the editor on an item without waiting for it: posix_spawn, never a
// fork of this threaded process; a thread reaps it when it ends.
bool StartEditor(const std::string& program, const std::string& file, const std::string& item,
                 std::string& error) {
    std::string select = "--select";
    // The argument list must end in a null pointer. It points into the strings above and the
    // caller's, which stay alive until the spawn call returns.
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(file.c_str()),
                            select.data(), const_cast<char*>(item.c_str()), nullptr};
    pid_t pid = 0;
    // A name without a slash is looked up in PATH, one with a slash is taken as a path. The error
    // number is the return value itself; errno is not the place to look for it.
    const int status = program.find('/') == std::string::npos
                           ? ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ)
                           : ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (status != 0) {
        error = std::strerror(status);
        return false;
    }
    // Without a waitpid the ended editor would remain as a zombie for as long as this program
    // runs. The thread holds only its own copy of pid, so it may outlive the window; a wait broken
    // off by a signal is taken up again.
    std::thread([pid] {
        int ignored;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

} // namespace

CArchiveWindow::CArchiveWindow(std::string cacheFolder, const std::vector<std::string>& folders,
                               QWidget* parent)
    : CArchiveWindow(std::make_unique<CArchiveReading>(std::move(cacheFolder), folders), parent) {}

// m_Catalog and m_Reader are initialised through m_Reading, so the class has to declare m_Reading
// ahead of them: members are initialised in the order of their declaration, not of this list.
CArchiveWindow::CArchiveWindow(std::unique_ptr<CArchiveReading> reading, QWidget* parent)
    : QMainWindow(parent), m_Reading(std::move(reading)), m_Catalog(m_Reading->Catalog()),
      m_Reader(m_Reading->Reader()) {
    setWindowTitle(tr("QOR Archive"));
    setAcceptDrops(true);
    m_Model = new CResultModel(m_Catalog, this);
    // The folders are read while the widgets are made; each sync's end is
    // searched at once, not at the next poll.
    m_Watch = &m_Reading->Watch();
    connect(new CWatchNotifier(*m_Watch, this), &CWatchNotifier::Changed, this,
            [this](std::uint32_t folder) { QueueSync(folder); });
    // Poll uses widgets that are made further down. Queued, it runs on the window's thread and not
    // before control is back in the event loop, when the constructor is done.
    m_Reading->SetSynced(
        [this] { QMetaObject::invokeMethod(this, [this] { Poll(); }, Qt::QueuedConnection); });

    m_Tabs = new QTabWidget(this);
    m_Tabs->setObjectName(QStringLiteral("tabs"));
    // The order of these calls fixes the tab indices: Find goes to index 0, and
    // OpenSelectedInEditor takes 1 for Same As and 2 for Duplicates. A tab put in between needs
    // those numbers changed.
    BuildNamesTab();
    BuildSameAsTab();
    BuildDuplicatesTab();
    BuildProblemsTab();
    setCentralWidget(m_Tabs);
    // Comes after the tabs because the Copy action and the context menu are attached to m_Table.
    BuildMenus();

    m_Count = new QLabel(this);
    m_Count->setObjectName(QStringLiteral("count"));
    // A label's text is what a screen reader reads: no name of its own.
    m_Progress = new QProgressBar(this);
    m_Progress->setObjectName(QStringLiteral("progress"));
    m_Progress->setAccessibleName(tr("Images read"));
    m_Progress->setFormat(tr("%v / %m images"));
    m_Progress->hide();
    m_Cancel = new QPushButton(tr("Cancel"), this);
    m_Cancel->setObjectName(QStringLiteral("cancel"));
    m_Cancel->hide();
    connect(m_Cancel, &QPushButton::clicked, this, &CArchiveWindow::Cancel);
    statusBar()->addWidget(m_Count, 1);
    statusBar()->addPermanentWidget(m_Progress);
    statusBar()->addPermanentWidget(m_Cancel);
    m_Count->setText(CountText(0, 0));

    // The end of a sync calls Poll by itself; the timer is what moves the progress bar while a
    // reading is still under way.
    auto* poll = new QTimer(this);
    poll->setInterval(kPollMs);
    connect(poll, &QTimer::timeout, this, &CArchiveWindow::Poll);
    poll->start();

    resize(900, 600);
    m_Search->setFocus();
    // The reading already has these folders, so they are only remembered and put in the title.
    // With A and B given, the title ends up naming B, and the recent list starts with B, then A.
    // UpdateRecentMenu needs the menu built above.
    for (std::uint32_t i = 0, n = m_Reader.FolderCount(); i < n; ++i)
        AfterOpening(i);
    // A sync that ended before the window was there is searched too.
    QMetaObject::invokeMethod(this, [this] { Poll(); }, Qt::QueuedConnection);
}

// Tasks on the pool use this window's members, so none may be left when those go. Raising the
// generation tells a running search that it is out of date, so that the wait at the end need not
// last for the whole of it. Results still queued for the window are dropped by Qt with the window.
CArchiveWindow::~CArchiveWindow() {
    m_SearchGeneration.fetch_add(1);
    m_Reading->Stop();
    m_Pool.waitForDone();
}

std::string CArchiveWindow::EditorProgram() {
#ifdef QOR_TEST_HOOKS
    if (const char* editor = std::getenv("QOR_ARCHIVE_EDITOR"); editor && *editor)
        return editor;
#endif
    // The editor beside this program, as installed and in the build tree.
    if (const std::string folder = ProgramFolder(); !folder.empty()) {
        // ProgramFolder has to end in a slash, as the name is appended directly.
        const std::string beside = folder + "qor";
        if (::access(beside.c_str(), X_OK) == 0)
            return beside;
    }
    // Without a slash, so StartEditor looks for it in PATH.
    return "qor";
}

void CArchiveWindow::BuildMenus() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    QAction* open = file->addAction(tr("&Open Folder..."));
    open->setShortcut(QKeySequence::Open);
    connect(open, &QAction::triggered, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(this, tr("Open Folder"));
        if (!folder.isEmpty())
            OpenFolder(QFile::encodeName(folder).toStdString());
    });
    m_RecentMenu = file->addMenu(tr("&Recent Folders"));
    UpdateRecentMenu();
    file->addSeparator();
    QAction* quit = file->addAction(tr("E&xit"));
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, this, &QWidget::close);

    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    QAction* copy = edit->addAction(tr("&Copy"));
    copy->setShortcut(QKeySequence::Copy);
    // Limits the shortcut to the table and its children, which is why the action is added to the
    // table too. With a window-wide shortcut, Ctrl+C pressed elsewhere could copy result rows.
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m_Table->addAction(copy);
    connect(copy, &QAction::triggered, this, &CArchiveWindow::CopyRows);
    QAction* find = edit->addAction(tr("&Find"));
    find->setShortcut(QKeySequence::Find);
    connect(find, &QAction::triggered, this, [this] {
        m_Tabs->setCurrentIndex(0);
        m_Search->setFocus();
        m_Search->selectAll();
    });

    QMenu* item = menuBar()->addMenu(tr("&Item"));
    QAction* openItem = item->addAction(tr("&Open in Editor"));
    connect(openItem, &QAction::triggered, this, &CArchiveWindow::OpenSelectedInEditor);
    QAction* same = item->addAction(tr("&Same as This"));
    same->setObjectName(QStringLiteral("sameAsThis"));
    same->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    connect(same, &QAction::triggered, this, &CArchiveWindow::SameAsThis);
    QAction* dupes = item->addAction(tr("Find &Duplicates"));
    dupes->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    connect(dupes, &QAction::triggered, this, [this] {
        // The tab widget holds the page, not the tree laid out in it, so the page is reached as
        // the tree's parent.
        m_Tabs->setCurrentWidget(m_Dupes->parentWidget());
        FindDuplicates();
    });
    QAction* cancel = item->addAction(tr("&Cancel Reading"));
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    cancel->setShortcutContext(Qt::WindowShortcut);
    connect(cancel, &QAction::triggered, this, &CArchiveWindow::Cancel);

    m_Table->setContextMenuPolicy(Qt::CustomContextMenu);
    // A scroll area reports this position in the coordinates of its viewport: indexAt takes them
    // as they are, and the viewport, not the table, has to map them to the screen.
    connect(m_Table, &QWidget::customContextMenuRequested, this, [=, this](const QPoint& at) {
        if (!m_Table->indexAt(at).isValid())
            return;
        QMenu menu(this);
        menu.addAction(openItem);
        menu.addAction(same);
        menu.addAction(copy);
        menu.exec(m_Table->viewport()->mapToGlobal(at));
    });
}

void CArchiveWindow::BuildNamesTab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(tr("&Search:"));
    m_Search = new QLineEdit;
    m_Search->setObjectName(QStringLiteral("search"));
    m_Search->setAccessibleName(tr("Search names"));
    m_Search->setPlaceholderText(tr("Part of a name"));
    m_Search->setClearButtonEnabled(true);
    label->setBuddy(m_Search);
    m_Regex = new QCheckBox(tr("&Regex"));
    m_Regex->setObjectName(QStringLiteral("regex"));
    m_Kind = new QComboBox;
    m_Kind->setObjectName(QStringLiteral("kind"));
    m_Kind->setAccessibleName(tr("Kind"));
    // -1 travels as the item's data and reaches the search as its kind; the entries below carry
    // the number of their kind.
    m_Kind->addItem(tr("All kinds"), -1);
    for (auto kind : {CItemAddress::Kind::Group, CItemAddress::Kind::Sound, CItemAddress::Kind::Kit,
                      CItemAddress::Kind::Drum})
        m_Kind->addItem(KindLabel(kind), int(kind));
    auto* kindLabel = new QLabel(tr("&Kind:"));
    kindLabel->setBuddy(m_Kind);
    row->addWidget(label);
    row->addWidget(m_Search, 1);
    row->addWidget(m_Regex);
    row->addWidget(kindLabel);
    row->addWidget(m_Kind);
    layout->addLayout(row);
    m_SearchError = new QLabel;
    m_SearchError->setObjectName(QStringLiteral("searchError"));
    m_SearchError->setStyleSheet(QStringLiteral("color: #b00020"));
    m_SearchError->setWordWrap(true);
    m_SearchError->hide();
    layout->addWidget(m_SearchError);

    m_Table = new QTableView;
    m_Table->setObjectName(QStringLiteral("results"));
    m_Table->setAccessibleName(tr("Results"));
    m_Table->setModel(m_Model);
    m_Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Turning sorting on, and setting the indicator after it, makes the view ask the model for a
    // sort at once. SortRequested is connected further down, so this starts no search.
    m_Table->setSortingEnabled(true);
    m_Table->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    m_Table->horizontalHeader()->setStretchLastSection(true);
    m_Table->verticalHeader()->hide();
    // With a fixed height from the font, no row's contents are measured, however many rows a
    // search returns. A font 17 pixels high gives rows of 23.
    m_Table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_Table->verticalHeader()->setDefaultSectionSize(m_Table->fontMetrics().height() + 6);
    m_Table->setWordWrap(false);
    m_Table->setColumnWidth(CResultModel::File, 260);
    m_Table->setColumnWidth(CResultModel::Item, 110);
    m_Table->setColumnWidth(CResultModel::Kind, 70);
    layout->addWidget(m_Table, 1);
    m_Tabs->addTab(page, tr("&Names"));

    // Connected only now that the kinds are filled in: the first addItem on an empty combo box
    // changes its current index and would start a search.
    connect(m_Search, &QLineEdit::textChanged, this, &CArchiveWindow::StartSearch);
    connect(m_Regex, &QCheckBox::toggled, this, &CArchiveWindow::StartSearch);
    connect(m_Kind, &QComboBox::currentIndexChanged, this, &CArchiveWindow::StartSearch);
    // Sorting is part of the search: a click on a header stores the column and order and asks the
    // question again, and the rows come back already in that order.
    connect(m_Model, &CResultModel::SortRequested, this, [this](int column, Qt::SortOrder order) {
        m_SortColumn = column;
        m_SortOrder = order;
        StartSearch();
    });
    // Enter and a double-click open the item, once each (activated would
    // come on a double-click too on some styles).
    m_Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_Table->installEventFilter(this);
    connect(m_Table, &QAbstractItemView::doubleClicked, this, &CArchiveWindow::OpenSelectedInEditor);
}

void CArchiveWindow::BuildSameAsTab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    m_SameAsTitle = new QLabel(tr("Choose a result and Same as This (Ctrl+E)."));
    m_SameAsTitle->setObjectName(QStringLiteral("sameAsTitle"));
    layout->addWidget(m_SameAsTitle);
    m_SameAs = new QTreeWidget;
    m_SameAs->setObjectName(QStringLiteral("sameAs"));
    m_SameAs->setAccessibleName(tr("Same content"));
    m_SameAs->setRootIsDecorated(false);
    m_SameAs->setHeaderLabels({tr("File"), tr("Item"), tr("Kind"), tr("Name")});
    m_SameAs->setColumnWidth(0, 260);
    layout->addWidget(m_SameAs, 1);
    connect(m_SameAs, &QTreeWidget::itemActivated, this, [this] { OpenSelectedInEditor(); });
    m_Tabs->addTab(page, tr("S&ame As"));
}

void CArchiveWindow::BuildDuplicatesTab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* row = new QHBoxLayout;
    m_DupesKind = new QComboBox;
    m_DupesKind->setObjectName(QStringLiteral("dupesKind"));
    m_DupesKind->setAccessibleName(tr("Kind"));
    for (auto kind : {CItemAddress::Kind::Sound, CItemAddress::Kind::Drum, CItemAddress::Kind::Kit,
                      CItemAddress::Kind::Group})
        m_DupesKind->addItem(KindLabel(kind), int(kind));
    auto* kindLabel = new QLabel(tr("K&ind:"));
    kindLabel->setBuddy(m_DupesKind);
    m_IncludeEmpty = new QCheckBox(tr("Include &empty items"));
    m_IncludeEmpty->setObjectName(QStringLiteral("includeEmpty"));
    auto* find = new QPushButton(tr("&Find Duplicates"));
    find->setObjectName(QStringLiteral("findDupes"));
    row->addWidget(kindLabel);
    row->addWidget(m_DupesKind);
    row->addWidget(m_IncludeEmpty);
    row->addStretch(1);
    row->addWidget(find);
    layout->addLayout(row);
    m_DupesStatus = new QLabel;
    m_DupesStatus->setObjectName(QStringLiteral("dupesStatus"));
    layout->addWidget(m_DupesStatus);
    m_Dupes = new QTreeWidget;
    m_Dupes->setObjectName(QStringLiteral("dupes"));
    m_Dupes->setAccessibleName(tr("Duplicate groups"));
    m_Dupes->setHeaderLabels({tr("File"), tr("Item"), tr("Kind"), tr("Name")});
    m_Dupes->setColumnWidth(0, 260);
    layout->addWidget(m_Dupes, 1);
    // As with the name search, connected after the kinds are added, so building the tab does not
    // set off a comparison of the whole archive.
    connect(find, &QPushButton::clicked, this, &CArchiveWindow::FindDuplicates);
    connect(m_DupesKind, &QComboBox::currentIndexChanged, this, &CArchiveWindow::FindDuplicates);
    connect(m_IncludeEmpty, &QCheckBox::toggled, this, &CArchiveWindow::FindDuplicates);
    // The top rows are group headings and carry no path; only their children stand for an item
    // that can be opened.
    connect(m_Dupes, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        if (item->parent())
            OpenSelectedInEditor();
    });
    m_Tabs->addTab(page, tr("&Duplicates"));
}

void CArchiveWindow::BuildProblemsTab() {
    m_Problems = new QTreeWidget;
    m_Problems->setObjectName(QStringLiteral("problems"));
    m_Problems->setAccessibleName(tr("Problems"));
    m_Problems->setRootIsDecorated(false);
    m_Problems->setHeaderLabels({tr("Problem")});
    m_Tabs->addTab(m_Problems, tr("&Problems"));
    // This tab is added last and the connection follows it, so the changes of current tab while
    // the window is built do not come here. The version check keeps a return to an up-to-date list
    // from building it again.
    connect(m_Tabs, &QTabWidget::currentChanged, this, [this] {
        if (m_Tabs->currentWidget() == m_Problems && m_ProblemsVersion != m_Catalog.Version())
            UpdateProblems();
    });
}

// ---------------------------------------------------------------------------
// Folders and reading

void CArchiveWindow::OpenFolder(const std::string& folder) {
    const std::uint32_t index = m_Reader.AddFolder(folder);
    QueueSync(index);
    AfterOpening(index);
}

// Takes the path from the reader, not from the caller, so the title and the recent list name the
// folder as the reader keeps it. The title shows the folder opened last.
void CArchiveWindow::AfterOpening(std::uint32_t folder) {
    const std::string path = m_Reader.Folder(folder);
    RememberFolder(path);
    setWindowTitle(tr("QOR Archive") + QStringLiteral(" - ") + ShownPath(path));
}

// Polls right after queueing, so the progress bar and the Cancel button need not wait for the next
// tick of the timer.
void CArchiveWindow::QueueSync(std::uint32_t folder) {
    m_Reading->Queue(folder);
    Poll();
}

bool CArchiveWindow::IsReading() const {
    return m_Reading->IsReading();
}

// True when the result table has nothing more to expect. The version test covers the gap in which
// a reading has ended but the Poll that starts its search has not yet run.
bool CArchiveWindow::IsSettled() const {
    return !IsReading() && !m_SearchRunning && !m_SearchPending &&
           m_SearchedVersion == m_Catalog.Version();
}

// Ends the reading only. m_SearchGeneration is left alone, so a search under way still delivers
// its rows.
void CArchiveWindow::Cancel() {
    m_Reading->Cancel();
}

void CArchiveWindow::Rescan() {
    for (std::uint32_t i = 0, n = m_Reader.FolderCount(); i < n; ++i)
        QueueSync(i);
}

bool CArchiveWindow::eventFilter(QObject* watched, QEvent* event) {
    // Return and the keypad's Enter are different key codes. The event is reported as handled, so
    // the table does not act on the same key press as well.
    if (watched == m_Table && event->type() == QEvent::KeyPress) {
        const auto key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            OpenSelectedInEditor();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

bool CArchiveWindow::event(QEvent* event) {
    // Past the watch limits, changes are looked for whenever the user comes back.
    if (event->type() == QEvent::WindowActivate && m_Watch->OverLimit())
        Rescan();
    return QMainWindow::event(event);
}

// Cheap when nothing has changed: apart from the progress widgets it only compares version
// numbers. It touches widgets and search state without a lock, so it must run on the window's
// thread.
void CArchiveWindow::Poll() {
    // Asked once, so that the bar, the button and the problem list go by the same answer even if
    // the reading ends in between.
    const bool reading = IsReading();
    if (reading) {
        const CArchiveReader::Progress& progress = m_Reading->Progress();
        // The counters are wider than the bar's int, so 3,000,000,000 would be shown as
        // 2,147,483,647. The maximum goes first because the bar ignores a value beyond it: with 10
        // still set, a value of 15 would be lost. While nothing is found the maximum is 0, which
        // Qt draws as a busy bar.
        m_Progress->setMaximum(int(std::min<std::size_t>(progress.found.load(), INT_MAX)));
        m_Progress->setValue(int(std::min<std::size_t>(progress.read.load(), INT_MAX)));
    }
    m_Progress->setVisible(reading);
    m_Cancel->setVisible(reading);
    // While a search is running this only marks another as pending, so calling it on every tick
    // does not pile up searches.
    if (m_Catalog.Version() != m_SearchedVersion)
        RunSearch(false);
    // Shown, or once the reading ends, so the tab's count is right.
    if (m_Catalog.Version() != m_ProblemsVersion && (!m_Problems->isHidden() || !reading))
        UpdateProblems();
}

void CArchiveWindow::UpdateProblems() {
    // Noted before the catalog is read: an image added during the loop then leaves the versions
    // different, and a later Poll lists it.
    m_ProblemsVersion = m_Catalog.Version();
    m_Problems->clear();
    QList<QTreeWidgetItem*> rows;
    for (const std::string& note : m_Reader.Notes())
        rows << new QTreeWidgetItem(QStringList{ShownPath(note)});
    // Only the few with an error are sorted, not the whole archive.
    std::vector<const CCatalog::Image*> failed;
    for (std::uint32_t i = 0, n = m_Catalog.Count(); i < n; ++i) {
        const CCatalog::Image& image = m_Catalog.At(i);
        if (!image.error.empty() && !image.removed.load())
            failed.push_back(&image);
    }
    std::sort(failed.begin(), failed.end(),
              [](const CCatalog::Image* a, const CCatalog::Image* b) { return a->path < b->path; });
    for (const CCatalog::Image* image : failed)
        rows << new QTreeWidgetItem(QStringList{ShownPath(image->error)});
    m_Problems->addTopLevelItems(rows);
    m_Tabs->setTabText(m_Tabs->indexOf(m_Problems),
                       rows.isEmpty() ? tr("&Problems") : tr("&Problems (%1)").arg(rows.size()));
}

// Copies the paths of the images not removed, in path order, so that a worker can use them while
// the catalog goes on changing. prefixes may be null; otherwise it is filled in step, so one index
// serves both lists.
std::vector<std::string> CArchiveWindow::LiveFiles(std::vector<std::uint32_t>* prefixes) const {
    std::vector<std::string> files;
    for (std::uint32_t index : m_Catalog.LiveInPathOrder()) {
        files.push_back(m_Catalog.At(index).path);
        if (prefixes)
            prefixes->push_back(m_Catalog.At(index).prefix);
    }
    return files;
}

// ---------------------------------------------------------------------------
// Searching

void CArchiveWindow::StartSearch() {
    RunSearch(true);
}

// Keeps at most one name search on the pool. newQuestion is true when the user changed the text,
// the options or the sorting, and false when only the catalog has moved on. The members it sets
// belong to the window's thread, except m_SearchGeneration, which the worker reads as well.
void CArchiveWindow::RunSearch(bool newQuestion) {
    if (m_SearchRunning) {
        // This one starts when the running one ends. A new question gives
        // the running one up; more images read only wait for it, so a long
        // search still shows its rows while the walk runs.
        m_SearchPending = true;
        if (newQuestion)
            m_SearchGeneration.fetch_add(1);
        return;
    }
    m_SearchRunning = true;
    m_SearchPending = false;
    // If the generation was 4, this search is number 5. A key typed meanwhile makes it 6, and the
    // search, which is given both the counter and its own number, can tell that it is out of date.
    const std::uint64_t mine = m_SearchGeneration.fetch_add(1) + 1;
    // Taken before the search starts. Images that arrive during it raise the catalog's version
    // past this one, so the next Poll searches again and none is missed.
    const std::uint64_t version = m_Catalog.Version();
    // The controls are read here and copied into the task, because widgets may not be used from a
    // pool thread.
    const QByteArray text = m_Search->text().toUtf8();
    const bool regex = m_Regex->isChecked();
    const int kind = m_Kind->currentData().toInt();
    const auto column = static_cast<CatalogSearch::Column>(m_SortColumn);
    const bool descending = m_SortOrder == Qt::DescendingOrder;
    QPointer<CArchiveWindow> self(this);
    m_Pool.start([=, this] {
        auto result = std::make_shared<CatalogSearch::Result>();
        QString error;
        // The typed UTF-8 text is converted before it is matched with names. Text that cannot be
        // converted is answered with the reason, and no search is run.
        const ItemName::Conversion pattern =
            ItemName::ToLatin1(std::string_view(text.constData(), std::size_t(text.size())));
        if (text.isEmpty()) {
            // Nothing asked, nothing listed: every name of a large archive
            // would be millions of rows.
        } else if (!pattern) {
            error = QString::fromStdString("the pattern " + pattern.why);
        } else {
            // The matcher's constructor is what compiles the user's pattern. An exception must not
            // leave a function run by the pool, so a bad pattern becomes a message here and is
            // shown under the search field.
            try {
                const CNameMatcher matcher(pattern.bytes, regex);
                *result = CatalogSearch::Run(m_Catalog, matcher, kind, column, descending,
                                             &m_SearchGeneration, mine);
            } catch (const CPatternError& e) {
                error = QString::fromUtf8(e.what());
            }
        }
        QMetaObject::invokeMethod(
            this,
            [=, this] {
                // Cleared before anything else: the RunSearch at the end would otherwise take this
                // search for a running one and merely mark itself pending.
                m_SearchRunning = false;
                // An outdated result changes nothing on screen; the earlier rows and count stay
                // until the search started below has its answer. An error counts as an answer: its
                // empty row list clears the table.
                if (!result->stale) {
                    m_SearchedVersion = version;
                    m_SearchError->setText(error);
                    m_SearchError->setVisible(!error.isEmpty());
                    // The rows are moved out of result, so the count below has to ask the model
                    // for their number.
                    m_Model->SetRows(std::move(result->rows));
                    if (text.isEmpty())
                        m_Count->setText(tr("Type to search %1").arg(CountText(
                            std::size_t(m_Catalog.LiveCount()) * CItemAddress::kItemCount,
                            m_Catalog.NamedCount())));
                    else
                        m_Count->setText(CountText(m_Model->Rows().size(), result->images));
                }
                // Whatever was asked meanwhile is answered by one more search, which reads the
                // controls afresh: five keys typed during a long search cost one further search,
                // not five.
                if (m_SearchPending || result->stale)
                    RunSearch(false);
            },
            Qt::QueuedConnection);
    });
}

// ---------------------------------------------------------------------------
// Items

namespace {

// What the editor needs to open an item: the file's path in its own bytes and the item's address
// as text. An empty path means that nothing is chosen.
struct Chosen {
    std::string path;
    std::string item;
};

// focus names the tree to ask, which need not really have the keyboard focus. A tree answers only
// when it has a suitable current item; in all other cases the current row of the name table does.
Chosen ChosenIn(QWidget* focus, QTableView* table, QTreeWidget* sameAs, QTreeWidget* dupes) {
    QModelIndex index;
    if (focus == sameAs && sameAs->currentItem())
        index = sameAs->currentIndex();
    else if (focus == dupes && dupes->currentItem() && dupes->currentItem()->parent())
        index = dupes->currentIndex();
    else
        index = table->currentIndex();
    if (!index.isValid())
        return {};
    // The current cell may be in any column, but the tree rows hold their path and item in the
    // first.
    index = index.siblingAtColumn(0);
    const QByteArray path = index.data(CResultModel::PathRole).toByteArray();
    return {path.toStdString(), index.data(CResultModel::ItemRole).toString().toStdString()};
}

} // namespace

void CArchiveWindow::OpenSelectedInEditor() {
    QWidget* focus = QApplication::focusWidget();
    const int tab = m_Tabs->currentIndex();
    // On the two tree tabs the tab decides, not the keyboard focus, so the menu command finds the
    // row even after a click on a button or check box.
    const Chosen chosen = ChosenIn(tab == 1   ? static_cast<QWidget*>(m_SameAs)
                                   : tab == 2 ? static_cast<QWidget*>(m_Dupes)
                                              : focus,
                                   m_Table, m_SameAs, m_Dupes);
    if (chosen.path.empty())
        return;
    std::string error;
    // Kept in a variable so that the message names the very program that was tried.
    const std::string program = EditorProgram();
    if (!StartEditor(program, chosen.path, chosen.item, error))
        QMessageBox::warning(this, tr("QOR Archive"),
                             tr("The editor %1 could not be started: %2")
                                 .arg(ShownPath(program), QString::fromLocal8Bit(error.c_str())));
}

// Starts from the current row of the name table, whichever tab is in front. Everything the worker
// needs is gathered here first, and the tree is filled when its answer comes back.
void CArchiveWindow::SameAsThis() {
    const QModelIndex index = m_Table->currentIndex();
    if (!index.isValid())
        return;
    const std::string path =
        index.siblingAtColumn(0).data(CResultModel::PathRole).toByteArray().toStdString();
    const std::string itemText = index.siblingAtColumn(0).data(CResultModel::ItemRole).toString().toStdString();
    // The model hands the address over as text, so it is parsed back; text that is no address ends
    // the command without a message.
    const auto item = CItemAddress::Parse(itemText);
    if (!item)
        return;
    m_Tabs->setCurrentWidget(m_SameAs->parentWidget());
    m_SameAs->clear();
    m_SameAsTitle->setText(tr("Looking for %1 of %2...").arg(QString::fromStdString(itemText), ShownPath(path)));
    // Shared pointers let the task and the queued call after it use the same lists without copying
    // them, and keep them alive until the later of the two is done.
    auto prefixes = std::make_shared<std::vector<std::uint32_t>>();
    auto files = std::make_shared<std::vector<std::string>>(LiveFiles(prefixes.get()));
    const std::vector<std::string> records = m_Reader.RecordFiles();
    m_Pool.start([=, this] {
        auto result = std::make_shared<BlockHashes::SameAsResult>(
            BlockHashes::SameAs(records, path, *item, *files));
        QMetaObject::invokeMethod(
            this,
            [=, this] {
                m_ContentImagesRead = result->imagesRead;
                // Cleared a second time because the answer to an earlier request may have filled
                // the tree since the command began.
                m_SameAs->clear();
                if (!result->error.empty()) {
                    m_SameAsTitle->setText(ShownPath(result->error));
                    return;
                }
                QList<QTreeWidgetItem*> rows;
                // A match holds indices, not names: file counts into the list passed to the
                // comparison, item into CItemAddress::All(). The catalog's present order must not
                // be used for them, as it may have changed since.
                for (const ContentSearch::Match& match : result->matches) {
                    const std::string& file = (*files)[match.file];
                    rows << ItemRow(file, (*prefixes)[match.file], CItemAddress::All()[match.item],
                                    match.name);
                }
                // Added in one call, so the tree takes in all the rows at once and not one after
                // another.
                m_SameAs->addTopLevelItems(rows);
                m_SameAsTitle->setText(
                    tr("%1 %2 with the parameter bytes of %3 in %4")
                        .arg(QString::fromStdString(FormatByteCount(std::size_t(rows.size()))),
                             rows.size() == 1 ? tr("item") : tr("items"),
                             QString::fromStdString(itemText), ShownPath(path)));
                // Gives Open in Editor a current row on this tab without a click first.
                if (!rows.isEmpty())
                    m_SameAs->setCurrentItem(rows.first());
            },
            Qt::QueuedConnection);
    });
}

// Run by the button, the menu command and each change of the two options. Requests are not held
// back while another is running; the answer is compared with the options when it arrives.
void CArchiveWindow::FindDuplicates() {
    // The choice is copied into the task twice over: to make the comparison, and to recognise
    // afterwards whether it is still the one on screen.
    const auto kind = static_cast<CItemAddress::Kind>(m_DupesKind->currentData().toInt());
    const bool includeEmpty = m_IncludeEmpty->isChecked();
    m_DupesStatus->setText(tr("Looking for duplicates..."));
    auto prefixes = std::make_shared<std::vector<std::uint32_t>>();
    auto files = std::make_shared<std::vector<std::string>>(LiveFiles(prefixes.get()));
    const std::vector<std::string> records = m_Reader.RecordFiles();
    m_Pool.start([=, this] {
        auto result = std::make_shared<BlockHashes::DuplicatesResult>(
            BlockHashes::Duplicates(records, *files, kind, includeEmpty));
        QMetaObject::invokeMethod(
            this,
            [=, this] {
                // Only the newest choice is shown.
                if (static_cast<CItemAddress::Kind>(m_DupesKind->currentData().toInt()) != kind ||
                    m_IncludeEmpty->isChecked() != includeEmpty)
                    return;
                m_ContentImagesRead = result->imagesRead;
                m_Dupes->clear();
                QList<QTreeWidgetItem*> groups;
                for (const auto& group : result->groups) {
                    // The heading borrows the name of the first member, so a group must never be
                    // empty. Other members may be named differently, as each child row shows its
                    // own name.
                    auto* top = new QTreeWidgetItem(QStringList{
                        tr("%1 items").arg(group.size()), QString(), KindLabel(kind),
                        ShownName(group.front().Name())});
                    for (const CBlockIndex::Member& member : group)
                        top->addChild(ItemRow((*files)[member.file], (*prefixes)[member.file],
                                              member.Address(),
                                              member.Name()));
                    groups << top;
                }
                m_Dupes->addTopLevelItems(groups);
                m_DupesStatus->setText(tr("%1 groups of %2s").arg(groups.size()).arg(KindLabel(kind)));
            },
            Qt::QueuedConnection);
    });
}

void CArchiveWindow::CopyRows() {
    QModelIndexList rows = m_Table->selectionModel()->selectedRows();
    // The selection does not promise any order: rows 7 and 2, clicked in that sequence, are copied
    // as 2 and 7, the way the table shows them.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QString text;
    for (const QModelIndex& row : rows)
        text += m_Model->RowText(row.row()) + QLatin1Char('\n');
    // With nothing selected the clipboard keeps what it had.
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

// ---------------------------------------------------------------------------
// Recent folders and drops

void CArchiveWindow::RememberFolder(const std::string& folder) {
    QSettings settings;
    QVariantList recent = settings.value(QLatin1String(kRecentKey)).toList();
    // Stored as bytes, not as a string, so a folder whose name is not valid UTF-8 can be opened
    // again from the list.
    const QByteArray bytes(folder.data(), qsizetype(folder.size()));
    // Removed before it is put in front, so a folder opened again moves to the top and is not
    // listed twice. A new one on a full list makes nine entries, and the loop drops the oldest.
    recent.removeAll(bytes);
    recent.prepend(bytes);
    while (recent.size() > kMaxRecent)
        recent.removeLast();
    settings.setValue(QLatin1String(kRecentKey), recent);
    // The menu is rebuilt from the settings. Its own QSettings object sees the value just set, as
    // objects for the same settings within a process share their changes.
    UpdateRecentMenu();
}

void CArchiveWindow::UpdateRecentMenu() {
    m_RecentMenu->clear();
    const QVariantList recent = QSettings().value(QLatin1String(kRecentKey)).toList();
    int n = 0;
    for (const QVariant& entry : recent) {
        const std::string folder = entry.toByteArray().toStdString();
        // The number is the mnemonic, so an ampersand in the path is doubled to be shown as
        // itself: "/a&b" in first place becomes "&1 /a&&b". The path is filled in last, so a "%1"
        // in it is not taken for a placeholder.
        QAction* action = m_RecentMenu->addAction(
            QStringLiteral("&%1 %2").arg(++n).arg(ShownPath(folder).replace(QLatin1Char('&'), QLatin1String("&&"))));
        // The folder is captured by value, as the loop's variable is gone when the entry is
        // chosen.
        connect(action, &QAction::triggered, this, [this, folder] { OpenFolder(folder); });
    }
    m_RecentMenu->setEnabled(!recent.isEmpty());
}

// Only asks whether there are URLs at all; whether one of them is a folder is found out at the
// drop.
void CArchiveWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CArchiveWindow::dropEvent(QDropEvent* event) {
    // The URIs' own bytes, so a folder whose name is not UTF-8 opens as it is.
    const QByteArray list = event->mimeData()->data(QStringLiteral("text/uri-list"));
    bool opened = false;
    for (const QByteArray& line : list.split('\n')) {
        // Lines of a URI list end in a carriage return and a line feed. The split leaves the
        // carriage return, which would otherwise become part of the folder's name.
        const QByteArray uri = line.trimmed();
        if (!uri.startsWith("file://"))
            continue;
        QByteArray path = QByteArray::fromPercentEncoding(uri.mid(7));
        if (!path.startsWith('/'))
            path = path.mid(path.indexOf('/'));
        struct stat st;
        // stat follows links, so a link to a folder opens like the folder. Plain files and paths
        // that do not exist are passed over, and the rest of the list is still looked at.
        if (::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
            OpenFolder(path.toStdString());
            opened = true;
        }
    }
    // The drop is accepted if at least one folder was opened, whatever else was in the list.
    if (opened)
        event->acceptProposedAction();
}
