// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSettings>

// The program's profile settings (the recent-file list, the print-preview
// state): one store, named after the application title.
QSettings AfxProfileSettings();
