// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/ShellRegistration.h"

#include "base/TerminalText.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtDebug>
#include <QtEndian>

#include <algorithm>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Larger files are none of ours and are not read.
constexpr qint64 kMaxOwnFileSize = 1 << 20;
const char kChecksumKey[] = "Checksum";

// "cannot WHAT PATH[: WHY]" on stderr, control characters escaped.
void Warn(const char* what, const QString& path, const QString& why = QString()) {
    const auto shown = [](const QString& text) {
        return TerminalText::EscapeText(text.toStdString());
    };
    qWarning("Desktop registration: cannot %s %s%s%s", what, shown(path).c_str(),
             why.isNull() ? "" : ": ", shown(why).c_str());
}

QByteArray Sha256Hex(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The text with a last line that holds the checksum of all before it.
QByteArray Marked(const QString& text, const char* open, const char* close) {
    const QByteArray body = text.toUtf8();
    return body + open + "Written by QOR, sha256 " + Sha256Hex(body) + close + '\n';
}

// The checksum text an icon carries: of its size and ARGB32 pixels.
QString PixelChecksum(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const QByteArray pixels(reinterpret_cast<const char*>(argb.constBits()), argb.sizeInBytes());
    return QString::fromLatin1("sha256 " +
                               Sha256Hex(QByteArray::number(argb.width()) + 'x' +
                                         QByteArray::number(argb.height()) + ':' + pixels));
}

// The bytes of path when it is a plain file of a plausible size: opened
// without blocking, then looked at, so that anything else (a folder, a
// pipe, a device) or a file that cannot be read counts as the user's.
std::optional<QByteArray> ReadPlainFile(const QString& path, int flags = 0) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | flags);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    QFile file;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxOwnFileSize ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    // As much as it holds, and a byte more to see it grew meanwhile.
    return file.read(qint64(st.st_size) + 1);
}

// The text of a PNG's tEXt or zTXt chunk under key, or nothing: read from the
// chunks alone, as Qt's image reader would load every image plugin first.
QString PngText(const QByteArray& png, const QByteArray& key) {
    if (!png.startsWith("\x89PNG\r\n\x1a\n"))
        return QString();
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
        if (length > quint64(png.size() - at - 12))
            break;
        const QByteArray type = png.mid(at + 4, 4), data = png.mid(at + 8, length);
        if (type == "IEND")
            break;
        if ((type == "tEXt" || type == "zTXt") && data.startsWith(key + '\0')) {
            QByteArray text = data.mid(key.size() + 1);
            // zTXt: method 0 (zlib); qUncompress wants the size first, and a checksum is short.
            if (type == "zTXt")
                text = text.size() >= 2 && text[0] == 0
                           ? qUncompress(QByteArray("\0\0\x01\0", 4) + text.mid(1))
                           : QByteArray();
            return QString::fromLatin1(text);
        }
        at += 12 + qsizetype(length);
    }
    return QString();
}

// Writes path when it is absent, or still ours and different: a file the
// user changed, replaced by something else or cannot read stays as it is.
bool WriteIfOurs(const QString& path, const QByteArray& bytes) {
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink()) {
        const std::optional<QByteArray> old = ReadPlainFile(path);
        if (!old || *old == bytes || !CShellRegistration::IsOurOwn(*old))
            return false;
    }
    if (!QDir().mkpath(info.absolutePath())) {
        Warn("create the folder of", path);
        return false;
    }
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    Warn("write", path, file.errorString());
    return false;
}

// A file that carries these very pixels' checksum stays, ours or the user's:
// looking costs far less than encoding, which loads the image plugins.
bool WriteIconIfOurs(const QString& path, const QPixmap& pixmap) {
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    const QString checksum = PixelChecksum(image);
    if (const auto old = ReadPlainFile(path); old && PngText(*old, kChecksumKey) == checksum)
        return false;
    image.setText(kChecksumKey, checksum);
    QByteArray bytes;
    QBuffer buffer(&bytes); // opened by the image writer
    image.save(&buffer, "PNG");
    return WriteIfOurs(path, bytes);
}

// A desktop entry's string value: what a line cannot hold, and a leading space, escaped.
QString DesktopString(QString text) {
    text.replace(u'\\', QStringLiteral("\\\\"))
        .replace(u'\n', QStringLiteral("\\n"))
        .replace(u'\t', QStringLiteral("\\t"))
        .replace(u'\r', QStringLiteral("\\r"));
    return text.startsWith(u' ') ? text.replace(0, 1, QStringLiteral("\\s")) : text;
}

// One Exec argument that reads back unchanged: bare when only letters,
// digits and / . _ + - (a bare name is found on the PATH), else quoted with
// " ` $ \ escaped and % doubled (no field code), then as any string value.
QString ExecArgument(const QString& argument) {
    if (!argument.isEmpty() && std::all_of(argument.begin(), argument.end(), [](QChar c) {
            return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') ||
                   (c >= u'a' && c <= u'z') || QStringView(u"/._+-").contains(c);
        }))
        return argument;
    QString quoted = argument;
    quoted.replace(u'\\', QStringLiteral("\\\\"))
        .replace(u'"', QStringLiteral("\\\""))
        .replace(u'`', QStringLiteral("\\`"))
        .replace(u'$', QStringLiteral("\\$"))
        .replace(u'%', QStringLiteral("%%"));
    return DesktopString(u'"' + quoted + u'"');
}

QString BaseName(const CShellRegistration::Info& info) {
    return info.appName.toLower();
}

QString MimeType(const CShellRegistration::Info& info) {
    return QStringLiteral("application/x-") + info.typeId.toLower().replace(u'.', u'-');
}

QString MimeIconName(const CShellRegistration::Info& info) {
    return MimeType(info).replace(u'/', u'-');
}

// The program's entry in a system data folder, the user's own folder listed
// among them not counted: an installed package registers through its files.
bool Installed(const CShellRegistration::Info& info, const QString& root) {
    return std::any_of(
        info.systemDataDirs.begin(), info.systemDataDirs.end(), [&](const QString& dir) {
            return QDir::cleanPath(dir) != QDir::cleanPath(root) &&
                   QFileInfo(dir + u'/' + CShellRegistration::DesktopEntryPath(info)).isFile();
        });
}

// The file contents, the same at run time and for installation.
QByteArray MimePackage(const CShellRegistration::Info& info) {
    const QString text = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="%1">
    <comment>%2</comment>
    <icon name="%3"/>
    <glob pattern="%4" case-sensitive="false"/>
%5  </mime-type>
</mime-info>
)");
    const QString magic = QStringLiteral(R"(    <magic priority="50">
      <match type="string" offset="0" value="%1"/>
    </magic>
)");
    // Magic string values take C-style backslash escapes.
    const QString value = QString(info.magic).replace(u'\\', QStringLiteral("\\\\"));
    return Marked(text.arg(MimeType(info).toHtmlEscaped(), info.typeName.toHtmlEscaped(),
                           MimeIconName(info).toHtmlEscaped(),
                           (u'*' + info.extension.toLower()).toHtmlEscaped(),
                           info.magic.isEmpty() ? QString() : magic.arg(value.toHtmlEscaped())),
                  "<!-- ", " -->");
}

QByteArray DesktopEntry(const CShellRegistration::Info& info) {
    const QString text = QStringLiteral(R"([Desktop Entry]
Type=Application
Name=%2
GenericName=Sound RAM Editor
Comment=Rename the groups, sounds and kits of sound RAM images
Exec=%1 %f
Icon=%3
Terminal=false
Categories=AudioVideo;Audio;Qt;
Keywords=sound;RAM;image;bank;group;kit;drum;instrument;rename;
MimeType=%4;
Actions=Print;

[Desktop Action Print]
Name=Print
Exec=%1 --print %f
)");
    return Marked(text.arg(ExecArgument(info.executable), DesktopString(info.appName),
                           BaseName(info), MimeType(info)),
                  "# ", "");
}

// Detached on purpose: a refresh takes a moment, nothing waits for it, and
// it runs to its end on its own even when the program has ended first.
void StartIfPresent(const char* tool, const QString& folder) {
    const QString program = QStandardPaths::findExecutable(QString::fromLatin1(tool));
    if (!program.isEmpty() && !QProcess::startDetached(program, {folder}))
        Warn("start", program);
}

void Refresh(const CShellRegistration::Info& info, const QString& root, bool mime, bool desktop) {
    if (info.refreshDatabases && mime)
        StartIfPresent("update-mime-database", root + QStringLiteral("/mime"));
    if (info.refreshDatabases && desktop)
        StartIfPresent("update-desktop-database", root + QStringLiteral("/applications"));
}

} // namespace

CShellRegistration::Info CShellRegistration::FromDocString(const QString& docString) {
    const QStringList fields = docString.split(u'\n');
    Info info;
    info.appName = fields.value(0);
    info.extension = fields.value(4);
    info.typeId = fields.value(5);
    info.typeName = fields.value(6);
    return info;
}

QString CShellRegistration::DefaultDataHome() {
    const QString env = qEnvironmentVariable("XDG_DATA_HOME");
    return !env.isEmpty() && QDir::isAbsolutePath(env)
               ? env
               : QDir::homePath() + QStringLiteral("/.local/share");
}

QStringList CShellRegistration::SystemDataDirs() {
    QStringList dirs;
    for (const QString& dir : qEnvironmentVariable("XDG_DATA_DIRS").split(u':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(dir))
            dirs << QDir::cleanPath(dir);
    return dirs.isEmpty()
               ? QStringList{QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")}
               : dirs;
}

bool CShellRegistration::IsOurOwn(const QByteArray& bytes) {
    if (bytes.startsWith("\x89PNG")) {
        const QImage image = QImage::fromData(bytes, "PNG");
        return !image.isNull() && image.text(kChecksumKey) == PixelChecksum(image);
    }
    // The last line: "# " or "<!-- ", "Written by ", anything, ", sha256 ",
    // the digest of all before it in lowercase hex, perhaps " -->".
    if (bytes.size() < 2 || !bytes.endsWith('\n'))
        return false;
    const qsizetype start = bytes.lastIndexOf('\n', bytes.size() - 2) + 1;
    const QByteArrayView line = QByteArrayView(bytes).sliced(start).chopped(1);
    if (!line.startsWith("# Written by ") && !line.startsWith("<!-- Written by "))
        return false;
    const QByteArray tail = ", sha256 " + Sha256Hex(bytes.left(start));
    return line.endsWith(tail) || line.endsWith(tail + " -->");
}

QString CShellRegistration::MimePackagePath(const Info& info) {
    return "mime/packages/" + BaseName(info) + ".xml";
}

QString CShellRegistration::DesktopEntryPath(const Info& info) {
    return "applications/" + BaseName(info) + ".desktop";
}

QString CShellRegistration::AppIconPath(const Info& info, int size) {
    return QStringLiteral("icons/hicolor/%1x%1/apps/").arg(size) + BaseName(info) + ".png";
}

QString CShellRegistration::DocIconPath(const Info& info, int size) {
    return QStringLiteral("icons/hicolor/%1x%1/mimetypes/").arg(size) + MimeIconName(info) + ".png";
}

bool CShellRegistration::Register(const Info& info, const QString& dataHome) {
    const QString root = dataHome.isEmpty() ? DefaultDataHome() : dataHome;
    if (Installed(info, root)) {
        // An earlier registration for the user (a run from a build tree)
        // would shadow the package's files, and start a program that may be gone.
        Unregister(info, root);
        return false;
    }
    const bool mime = WriteIfOurs(root + u'/' + MimePackagePath(info), MimePackage(info));
    const bool desktop = WriteIfOurs(root + u'/' + DesktopEntryPath(info), DesktopEntry(info));
    QList<std::pair<QPixmap, QString>> icons;
    for (const QPixmap& pixmap : info.appIcons)
        icons.append({pixmap, AppIconPath(info, pixmap.width())});
    for (const QPixmap& pixmap : info.docIcons)
        icons.append({pixmap, DocIconPath(info, pixmap.width())});
    bool written = mime || desktop;
    for (const auto& [pixmap, relative] : icons)
        if (!pixmap.isNull() && WriteIconIfOurs(root + u'/' + relative, pixmap))
            written = true;
    Refresh(info, root, mime, desktop);
    return written;
}

QStringList CShellRegistration::Unregister(const Info& info, const QString& dataHome,
                                           QStringList* failed) {
    const QString root = dataHome.isEmpty() ? DefaultDataHome() : dataHome;
    const QString mime = root + u'/' + MimePackagePath(info);
    const QString desktop = root + u'/' + DesktopEntryPath(info);
    QStringList candidates = {mime, desktop};
    // The icons at whatever sizes a start or an installation wrote.
    const QString theme = root + QStringLiteral("/icons/hicolor/");
    for (const QString& size : QDir(theme).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        candidates << theme + size + "/apps/" + BaseName(info) + ".png"
                   << theme + size + "/mimetypes/" + MimeIconName(info) + ".png";
    QStringList removed;
    for (const QString& path : candidates) {
        // Never through a link: what it points at is the user's. An icon
        // without our checksum text is not decoded: an installed copy looks
        // at every start, and a decode loads the image plugins.
        const std::optional<QByteArray> bytes = ReadPlainFile(path, O_NOFOLLOW);
        if (!bytes || (bytes->startsWith("\x89PNG") && PngText(*bytes, kChecksumKey).isEmpty()) ||
            !IsOurOwn(*bytes))
            continue;
        if (QFile::remove(path)) {
            removed << path;
        } else {
            Warn("remove", path);
            if (failed)
                *failed << path;
        }
    }
    Refresh(info, root, removed.contains(mime), removed.contains(desktop));
    return removed;
}
