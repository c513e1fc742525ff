// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The XDG data, configuration, cache and state folders, the user's and the
// system's, all below one folder of the test's: nothing of the host's (a QOR
// installed there, the tester's settings) reaches the code under test.

#include <QFile>
#include <QProcessEnvironment>
#include <QString>

namespace qortest {

struct XdgFolder {
    const char* variable;
    const char* below; // the folder below the root
};

inline constexpr XdgFolder kXdgFolders[] = {
    {"XDG_DATA_HOME", "data"},         {"XDG_CONFIG_HOME", "config"},
    {"XDG_CACHE_HOME", "cache"},       {"XDG_STATE_HOME", "state"},
    {"XDG_DATA_DIRS", "system-data"},  {"XDG_CONFIG_DIRS", "system-config"},
};

// For this process, before anything reads them.
inline void SealXdgFolders(const QString& root) {
    for (const XdgFolder& folder : kXdgFolders)
        qputenv(folder.variable, QFile::encodeName(root + u'/' + QLatin1String(folder.below)));
}

// For a program the test starts.
inline void SealXdgFolders(QProcessEnvironment& env, const QString& root) {
    for (const XdgFolder& folder : kXdgFolders)
        env.insert(QLatin1String(folder.variable), root + u'/' + QLatin1String(folder.below));
}

} // namespace qortest
