// SPDX-License-Identifier: GPL-3.0-or-later
#include "framework/PrintSupport.h"

#include "QorVersion.h"
#include "framework/CommandBuilder.h"
#include "framework/MessageBox.h"
#include "framework/View.h"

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

// Finds the printing support once and hands out the same table afterwards. A linked-in entry takes
// precedence; otherwise the module is loaded from disk, given kHost for its calls back into the
// program, and asked for its table with the program's version.
PrintEntry s_linkedEntry = nullptr;
const CPrintSupport* s_pSupport = nullptr;

QString LoadResourceString(int id) {
    const CResources* resources = AfxGetResources();
    return resources ? resources->LoadString(id) : QString();
}

// Filled by position, so the order must match the members of CPrintHost.
const CPrintHost kHost = {
    &AfxMessageBox, &AfxPlainButtons, &LoadResourceString, &CView::PreviewPages,
    &CView::SetPreviewPages,
};

// The first candidate there is, loaded at once and in full, so that a module
// that lacks a library fails here and not halfway through printing. The
// handle stays open for the run: the shared printer lives in the module.
const CPrintSupport* LoadModule(QString* error) {
    const QStringList candidates = AfxPrintModuleCandidates();
    for (const QString& path : candidates) {
        // Only a missing file leads on to the next candidate; one that exists but fails to load
        // ends the search with its error.
        if (!QFileInfo::exists(path))
            continue;
        void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            *error = QString::fromLocal8Bit(::dlerror());
            return nullptr;
        }
        const auto entry = reinterpret_cast<PrintEntry>(::dlsym(handle, QOR_PRINT_ENTRY));
        // Null covers both a library without the entry point and an entry that refuses this
        // version.
        const CPrintSupport* support = entry ? entry(&kHost, QOR_VERSION) : nullptr;
        if (!support) {
            *error = QStringLiteral("%1 is not the printing support of %2 %3")
                         .arg(QDir::toNativeSeparators(path), AfxGetAppTitle(),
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

// Has to come before the first successful AfxPrintSupport(), whose cached result is returned
// without looking at the entry again.
void AfxLinkPrintSupport(PrintEntry entry) {
    s_linkedEntry = entry;
}

QStringList AfxPrintModuleCandidates() {
    const QString program = QCoreApplication::applicationDirPath();
    // cleanPath() folds the relative part: with the default "." both candidates name the same file
    // beside the program.
    return {QDir::cleanPath(program + QStringLiteral("/" QOR_PRINT_MODULE_DIR "/" QOR_PRINT_MODULE_NAME)),
            program + QStringLiteral("/" QOR_PRINT_MODULE_NAME)};
}

const CPrintSupport* AfxPrintSupport() {
    // Only success is cached; after a failure the next call searches again.
    if (s_pSupport)
        return s_pSupport;
    if (s_linkedEntry) {
        // A linked entry that returns null ends here, with no message and no try at the module.
        s_pSupport = s_linkedEntry(&kHost, QOR_VERSION);
        return s_pSupport;
    }
    QString error;
    s_pSupport = LoadModule(&error);
    if (!s_pSupport)
        AfxMessageBox(QStringLiteral("Printing is not available: its support could not be loaded "
                                     "(%1). Nothing was printed.")
                          .arg(error),
                      MB_OK | MB_ICONEXCLAMATION);
    return s_pSupport;
}
