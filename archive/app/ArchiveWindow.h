// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "archive/engine/ArchiveReading.h"
#include "archive/engine/ArchiveReader.h"
#include "archive/engine/Catalog.h"

#include <QMainWindow>
#include <QThreadPool>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

class CResultModel;
class CFolderWatch;
class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableView;
class QTreeWidget;

// The archive window: the folders opened, read in the background, searched
// as one types, with duplicates, items of the same content and the images
// that could not be read.
class CArchiveWindow : public QMainWindow {
    Q_OBJECT
public:
    // cacheFolder: where the names read are kept between runs; empty for
    // none. folders are opened as by OpenFolder, their reading started first.
    explicit CArchiveWindow(std::string cacheFolder, const std::vector<std::string>& folders = {},
                            QWidget* parent = nullptr);
    // The same over a reading already started (before the application was).
    explicit CArchiveWindow(std::unique_ptr<CArchiveReading> reading, QWidget* parent = nullptr);
    ~CArchiveWindow() override;

    // Opens a folder (bytes of its path) and starts reading it.
    void OpenFolder(const std::string& folder);
    // Whether a walk is running or waiting.
    bool IsReading() const;
    // Whether the table shows the newest search of everything read so far.
    bool IsSettled() const;
    const CCatalog& Catalog() const { return m_Catalog; }
    CResultModel* Results() const { return m_Model; }
    // Images the last Same as This or Duplicates read (the others were
    // answered by the cache's block hashes).
    std::size_t ContentImagesRead() const { return m_ContentImagesRead; }
    // The editor started by Open in Editor; test builds may name another.
    static std::string EditorProgram();

public slots:
    void Cancel();
    void OpenSelectedInEditor();
    void SameAsThis();
    void FindDuplicates();
    void CopyRows();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenus();
    void BuildNamesTab();
    void BuildDuplicatesTab();
    void BuildSameAsTab();
    void BuildProblemsTab();
    void StartSearch();
    void RunSearch(bool newQuestion);
    void Poll();
    void UpdateProblems();
    void UpdateRecentMenu();
    void RememberFolder(const std::string& folder);
    void QueueSync(std::uint32_t folder);
    // What opening a folder changes in the window: the recent folders, the title.
    void AfterOpening(std::uint32_t folder);
    void Rescan();
    // The images read, in path order, and where each one's folder ends.
    std::vector<std::string> LiveFiles(std::vector<std::uint32_t>* prefixes = nullptr) const;

    // Declared first, destroyed last: everything below reads it.
    std::unique_ptr<CArchiveReading> m_Reading;
    CCatalog& m_Catalog;
    CArchiveReader& m_Reader;

    CResultModel* m_Model = nullptr;
    QTabWidget* m_Tabs = nullptr;
    QLineEdit* m_Search = nullptr;
    QCheckBox* m_Regex = nullptr;
    QComboBox* m_Kind = nullptr;
    QLabel* m_SearchError = nullptr;
    QTableView* m_Table = nullptr;
    QLabel* m_Count = nullptr;
    QProgressBar* m_Progress = nullptr;
    QPushButton* m_Cancel = nullptr;
    QMenu* m_RecentMenu = nullptr;
    QComboBox* m_DupesKind = nullptr;
    QCheckBox* m_IncludeEmpty = nullptr;
    QTreeWidget* m_Dupes = nullptr;
    QLabel* m_DupesStatus = nullptr;
    QTreeWidget* m_SameAs = nullptr;
    QLabel* m_SameAsTitle = nullptr;
    QTreeWidget* m_Problems = nullptr;
    CFolderWatch* m_Watch = nullptr;

    int m_SortColumn = 0;
    Qt::SortOrder m_SortOrder = Qt::AscendingOrder;
    std::atomic<std::uint64_t> m_SearchGeneration{0};
    std::uint64_t m_SearchedVersion = UINT64_MAX; // catalog version the table shows
    bool m_SearchRunning = false, m_SearchPending = false;
    std::uint64_t m_ProblemsVersion = UINT64_MAX;
    std::size_t m_ContentImagesRead = 0;

    // Searches and content searches; destroyed first, so it waits for them.
    QThreadPool m_Pool;
};
