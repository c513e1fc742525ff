// SPDX-License-Identifier: GPL-3.0-or-later
#include "view/print/PrintSupport.h"

#include "QorVersion.h"
#include "shell/Profile.h"
#include "shell/Prompts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

// The module's folder relative to the program's, as installed, and its name.
#ifndef QOR_PRINT_MODULE_DIR
#define QOR_PRINT_MODULE_DIR "."
#endif
#ifndef QOR_PRINT_MODULE_NAME
#define QOR_PRINT_MODULE_NAME "qorprint.so"
#endif

namespace {

// A constant initial value, so it is in place before any dynamic initializer runs and cannot
// overwrite an entry that PrintLinked.cpp registers during static initialization.
PrintEntry s_linkedEntry = nullptr;
// Caches success only: null means not tried yet or failed, so a later print command tries again.
const CPrintSupport* s_pSupport = nullptr;

const char kPreviewPagesKey[] = "Settings/PreviewPages";

void Tell(const QString& text) {
    TellUser(text);
}

// The order must match the fields of CPrintHost. It has static lifetime because the module keeps
// this pointer and calls through it long after its entry point has returned.
const CPrintHost kHost = {&Tell, &PlainButtons, &PreviewPages, &SetPreviewPages};

// The first candidate there is, loaded at once and in full, so that a module
// that lacks a library fails here and not halfway through printing. The
// handle stays open for the run: the shared printer lives in the module.
const CPrintSupport* LoadModule(QString* error) {
    const QStringList candidates = AfxPrintModuleCandidates();
    for (const QString& path : candidates) {
        // Only an absent file moves on to the next candidate; one that exists but cannot be loaded
        // or is refused ends the search with its own error.
        if (!QFileInfo::exists(path))
            continue;
        void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            *error = QString::fromLocal8Bit(::dlerror());
            return nullptr;
        }
        const auto entry = reinterpret_cast<PrintEntry>(::dlsym(handle, QOR_PRINT_ENTRY));
        // Null covers two cases alike: the symbol is not exported, or the module was built with a
        // different QOR_VERSION.
        const CPrintSupport* support = entry ? entry(&kHost, QOR_VERSION) : nullptr;
        if (!support) {
            *error = QStringLiteral("%1 is not the printing support of %2 %3")
                         .arg(QDir::toNativeSeparators(path), AppTitle(),
                              QStringLiteral(QOR_VERSION));
            ::dlclose(handle);
            return nullptr;
        }
        return support;
    }
    *error = QStringLiteral("%1 is missing").arg(QDir::toNativeSeparators(candidates.value(0)));
    return nullptr;
}

} // namespace

void AfxLinkPrintSupport(PrintEntry entry) {
    // Has to run before the first successful AfxPrintSupport(), whose cached table takes
    // precedence over an entry set later.
    s_linkedEntry = entry;
}

QStringList AfxPrintModuleCandidates() {
    const QString program = QCoreApplication::applicationDirPath();
    // With the default folder "." and a program in /opt/q, cleanPath turns /opt/q/./qorprint.so
    // into /opt/q/qorprint.so, the same path as the second candidate.
    return {QDir::cleanPath(program + QStringLiteral("/" QOR_PRINT_MODULE_DIR "/" QOR_PRINT_MODULE_NAME)),
            program + QStringLiteral("/" QOR_PRINT_MODULE_NAME)};
}

const CPrintSupport* AfxPrintSupport() {
    if (s_pSupport)
        return s_pSupport;
    if (s_linkedEntry) {
        s_pSupport = s_linkedEntry(&kHost, QOR_VERSION);
        return s_pSupport;
    }
    QString error;
    s_pSupport = LoadModule(&error);
    if (!s_pSupport)
        TellUser(QStringLiteral("Printing is not available: its support could not be loaded "
                                "(%1). Nothing was printed.")
                     .arg(error));
    return s_pSupport;
}

int PreviewPages() {
    const int pages = AfxProfileSettings().value(kPreviewPagesKey, 1).toInt();
    // The preview indexes a three-element array with this result, so a stored 3 or -1 must become
    // 1 here.
    return pages >= 0 && pages <= 2 ? pages : 1;
}

void SetPreviewPages(int pages) {
    AfxProfileSettings().setValue(kPreviewPagesKey, pages);
}

bool AfxPrintSetup(QWidget* parent) {
    const CPrintSupport* support = AfxPrintSupport();
    return support && support->setup(parent);
}

bool AfxDoPreparePrinting(CPrintView& view, CPrintInfo* pInfo) {
    if (!pInfo || !pInfo->m_pPrinter)
        return false;
    // Neither case shows a dialog, so both are accepted before the printing support is needed.
    if (pInfo->m_bDirect || pInfo->m_bPreview)
        return true;
    const CPrintSupport* support = AfxPrintSupport();
    return support && support->prepare(view, *pInfo);
}

// Only where printing is available: the in-process tests link it in.
QPrinter& AfxGetSharedPrinter() {
    const CPrintSupport* support = AfxPrintSupport();
    // A reference cannot report failure as null, so the program ends here.
    if (!support)
        qFatal("The printing support is not available");
    return support->sharedPrinter();
}

bool AfxFilePrint(CPrintView& view, bool direct, const QString& printerName) {
    const CPrintSupport* support = AfxPrintSupport();
    return support && support->print(view, direct, printerName);
}

void AfxFilePrintPreview(CPrintView& view) {
    if (const CPrintSupport* support = AfxPrintSupport())
        support->preview(view);
}
