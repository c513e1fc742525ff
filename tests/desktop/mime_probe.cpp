// SPDX-License-Identifier: GPL-3.0-or-later
// Prints, for each file named, the MIME type the desktop's database gives it
// and that type's comment, tab-separated: what a file manager would see.
#include <QCoreApplication>
#include <QMimeDatabase>
#include <QTextStream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QMimeDatabase database;
    const QStringList files = app.arguments().mid(1);
    for (const QString& file : files) {
        const QMimeType type = database.mimeTypeForFile(file);
        out << type.name() << '\t' << type.comment() << '\n';
    }
    return 0;
}
