// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/Profile.h"

#include "shell/Prompts.h"

// Uses the application title as both organisation and application name.
QSettings AfxProfileSettings() {
    return QSettings(AppTitle(), AppTitle());
}
