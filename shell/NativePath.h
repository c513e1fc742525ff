// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// File names are bytes, and not every name is UTF-8 (old archives carry
// Latin-1 names). A QString carries a path without losing a byte: valid UTF-8
// decodes as usual, and each other byte becomes the lone surrogate U+DC00 +
// byte, which no decoded text holds. QFile and QFileInfo would replace those
// bytes, so a path reaches the system through AfxToNative alone.

// The bytes of a name (a path, an argument, an error text) as a QString.
QString AfxFromNative(const QByteArray& bytes);
// The bytes again: for every QString AfxFromNative made, the very bytes.
QByteArray AfxToNative(const QString& path);
// For the eye: each carried byte shown as U+FFFD.
QString AfxForDisplay(const QString& text);

// Made absolute against the working folder and cleaned of "." and "..",
// its bytes kept.
QString AfxAbsolutePath(const QString& path);

// The arguments of main() as AfxFromNative gives them.
QStringList AfxArguments(int argc, const char* const* argv);
