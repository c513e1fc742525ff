// SPDX-License-Identifier: GPL-3.0-or-later
#include "framework/Profile.h"

#include "framework/MessageBox.h"

QSettings AfxProfileSettings() {
    return QSettings(AfxGetAppTitle(), AfxGetAppTitle());
}
