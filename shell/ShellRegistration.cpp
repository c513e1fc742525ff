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
#include <QStringList>
#include <QtDebug>
#include <QtEndian>

#include <algorithm>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class WriteResult { Unchanged, Written, Kept, Failed };

// Larger files are none of ours and are not read.
constexpr qint64 kMaxOwnFileSize = 1 << 20;
const char kChecksumKey[] = "Checksum";

// A path or error text on stderr, its control characters escaped.
std::string ForStderr(const QString& text) {
    return TerminalText::EscapeText(text.toStdString());
}

QByteArray Sha256Hex(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The text with a last line that holds the checksum of all before it.
QByteArray Marked(const QString& text, const char* open, const char* close) {
    const QByteArray body = text.toUtf8();
    return body + open + "Written by QOR, sha256 " + Sha256Hex(body) + close + '\n';
}

// The pixels an icon's checksum covers.
QByteArray PixelBytes(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    return QByteArray::number(argb.width()) + 'x' + QByteArray::number(argb.height()) + ':' +
           QByteArray(reinterpret_cast<const char*>(argb.constBits()), argb.sizeInBytes());
}

// The bytes of path when it is a plain file of a plausible size: opened
// without blocking, then looked at, so that anything else (a folder, a
// pipe, a device) or a file that cannot be read counts as the user's.
// flags: more open flags (O_NOFOLLOW).
std::optional<QByteArray> ReadPlainFile(const QString& path, int flags = 0) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | flags);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    QFile existing;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxOwnFileSize ||
        !existing.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    // As much as it holds, and a byte more to see it grew meanwhile.
    return existing.read(qint64(st.st_size) + 1);
}

// Writes path only when it is absent, or still ours and different. A file
// the user changed, replaced by something else or cannot read stays as it is.
WriteResult WriteIfOurs(const QString& path, const QByteArray& bytes) {
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink()) {
        const std::optional<QByteArray> read = ReadPlainFile(path);
        if (!read)
            return WriteResult::Kept;
        const QByteArray& old = *read;
        if (old == bytes)
            return WriteResult::Unchanged;
        if (!CShellRegistration::IsOurOwn(old))
            return WriteResult::Kept;
    }
    if (!QDir().mkpath(info.absolutePath())) {
        qWarning("Desktop registration: cannot create the folder of %s", ForStderr(path).c_str());
        return WriteResult::Failed;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        qWarning("Desktop registration: cannot write %s: %s", ForStderr(path).c_str(),
                 ForStderr(file.errorString()).c_str());
        return WriteResult::Failed;
    }
    return WriteResult::Written;
}

// A PNG that carries the checksum of its own pixels.
QByteArray PngBytes(const QPixmap& pixmap) {
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    image.setText(kChecksumKey, QString::fromLatin1("sha256 " + Sha256Hex(PixelBytes(image))));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The text of a PNG's tEXt or zTXt chunk under key, or nothing: read from the
// chunks alone, as Qt's image reader would load every image plugin first.
QString PngText(const QByteArray& png, const QByteArray& key) {
    if (!png.startsWith("\x89PNG\r\n\x1a\n"))
        return QString();
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
        if (length > quint64(png.size() - at - 12))
            return QString();
        const QByteArray type = png.mid(at + 4, 4);
        const QByteArray data = png.mid(at + 8, length);
        if (type == "IEND")
            break;
        if ((type == "tEXt" || type == "zTXt") && data.startsWith(key + '\0')) {
            const QByteArray text = data.mid(key.size() + 1);
            if (type == "tEXt")
                return QString::fromLatin1(text);
            if (text.size() < 2 || text[0] != 0) // method 0: zlib
                return QString();
            // qUncompress wants the size first; a checksum is short.
            return QString::fromLatin1(qUncompress(QByteArray("\0\0\x01\0", 4) + text.mid(1)));
        }
        at += 12 + qsizetype(length);
    }
    return QString();
}

// Writes the icon as WriteIfOurs does, but first looks whether the file
// already carries the checksum of these very pixels: then it is either ours
// as we would write it, or the user's, and stays as it is either way. That
// look costs far less at every start than encoding the icon, which also
// loads every image plugin there is.
WriteResult WriteIconIfOurs(const QString& path, const QPixmap& pixmap) {
    const QFileInfo info(path);
    if (info.isFile() && info.size() <= kMaxOwnFileSize) {
        QFile existing(path);
        if (existing.open(QIODevice::ReadOnly) &&
            PngText(existing.read(info.size() + 1), kChecksumKey) ==
                QString::fromLatin1("sha256 " + Sha256Hex(PixelBytes(pixmap.toImage()))))
            return WriteResult::Unchanged;
    }
    return WriteIfOurs(path, PngBytes(pixmap));
}

QString XmlEscaped(const QString& text) {
    return text.toHtmlEscaped();
}

// A string value of a desktop entry: backslash escapes for the characters a
// line cannot hold, and a leading space kept as \s.
QString DesktopString(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\\')
            out += "\\\\";
        else if (c == u'\n')
            out += "\\n";
        else if (c == u'\t')
            out += "\\t";
        else if (c == u'\r')
            out += "\\r";
        else if (c == u' ' && i == 0)
            out += "\\s";
        else
            out += c;
    }
    return out;
}

QString BaseName(const CShellRegistration::Info& info) {
    return info.appName.toLower();
}

QString MimeIconName(const CShellRegistration::Info& info) {
    return CShellRegistration::MimeType(info).replace(u'/', u'-');
}

// Detached on purpose: a refresh takes a moment, nothing waits for it, and
// it runs to its end on its own even when the program has ended first.
void StartIfPresent(const QString& tool, const QString& folder) {
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty())
        return;
    if (!QProcess::startDetached(program, {folder}))
        qWarning("Desktop registration: cannot start %s", ForStderr(program).c_str());
}

} // namespace

QString CShellRegistration::MimeType(const Info& info) {
    QString id = info.typeId.toLower();
    id.replace(u'.', u'-');
    return QStringLiteral("application/x-") + id;
}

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
    if (!env.isEmpty() && QDir::isAbsolutePath(env))
        return env;
    return QDir::homePath() + QStringLiteral("/.local/share");
}

QStringList CShellRegistration::SystemDataDirs() {
    QStringList dirs;
    const QString env = qEnvironmentVariable("XDG_DATA_DIRS");
    for (const QString& dir : env.split(u':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(dir))
            dirs << QDir::cleanPath(dir);
    if (dirs.isEmpty())
        dirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    return dirs;
}

QString CShellRegistration::SystemEntryFolder(const Info& info) {
    for (const QString& dir : info.systemDataDirs)
        if (QFileInfo(dir + u'/' + DesktopEntryPath(info)).isFile())
            return dir;
    return QString();
}

bool CShellRegistration::IsOurOwn(const QByteArray& bytes) {
    if (bytes.startsWith("\x89PNG")) {
        const QImage image = QImage::fromData(bytes, "PNG");
        return !image.isNull() &&
               image.text(kChecksumKey) ==
                   QString::fromLatin1("sha256 " + Sha256Hex(PixelBytes(image)));
    }
    if (!bytes.endsWith('\n'))
        return false;
    // The last line: "# " or "<!-- ", "Written by ...", ", sha256 " and the
    // lowercase hex digest of all before it, perhaps " -->". Taken apart by
    // hand: a regular expression would cost every start its engine.
    const qsizetype start = bytes.lastIndexOf('\n', bytes.size() - 2) + 1;
    QByteArrayView line = QByteArrayView(bytes).sliced(start).chopped(1);
    if (line.startsWith("# "))
        line = line.sliced(2);
    else if (line.startsWith("<!-- "))
        line = line.sliced(5);
    else
        return false;
    const QByteArrayView by = "Written by ", sha = ", sha256 ";
    constexpr qsizetype kDigest = 64;
    if (!line.startsWith(by))
        return false;
    line = line.sliced(by.size());
    if (line.endsWith(" -->"))
        line.chop(4);
    if (line.size() < sha.size() + kDigest || !line.chopped(kDigest).endsWith(sha))
        return false;
    const QByteArrayView digest = line.last(kDigest);
    return std::all_of(digest.begin(), digest.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }) &&
           digest == Sha256Hex(bytes.left(start));
}

QString CShellRegistration::MimePackagePath(const Info& info) {
    return QStringLiteral("mime/packages/") + BaseName(info) + QStringLiteral(".xml");
}

QString CShellRegistration::DesktopEntryPath(const Info& info) {
    return QStringLiteral("applications/") + BaseName(info) + QStringLiteral(".desktop");
}

QString CShellRegistration::AppIconPath(const Info& info, int size) {
    return QStringLiteral("icons/hicolor/%1x%1/apps/").arg(size) + BaseName(info) +
           QStringLiteral(".png");
}

QString CShellRegistration::DocIconPath(const Info& info, int size) {
    return QStringLiteral("icons/hicolor/%1x%1/mimetypes/").arg(size) + MimeIconName(info) +
           QStringLiteral(".png");
}

QByteArray CShellRegistration::MimePackage(const Info& info) {
    // Magic string values take C-style backslash escapes.
    QString magic = info.magic;
    magic.replace(u'\\', QStringLiteral("\\\\"));
    QString glob = QStringLiteral("*") + info.extension.toLower();
    QString xml;
    xml += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
    xml += "  <mime-type type=\"" + XmlEscaped(MimeType(info)) + "\">\n";
    xml += "    <comment>" + XmlEscaped(info.typeName) + "</comment>\n";
    xml += "    <icon name=\"" + XmlEscaped(MimeIconName(info)) + "\"/>\n";
    xml += "    <glob pattern=\"" + XmlEscaped(glob) + "\" case-sensitive=\"false\"/>\n";
    if (!info.magic.isEmpty()) {
        xml += "    <magic priority=\"50\">\n";
        xml += "      <match type=\"string\" offset=\"0\" value=\"" + XmlEscaped(magic) + "\"/>\n";
        xml += "    </magic>\n";
    }
    xml += "  </mime-type>\n";
    xml += "</mime-info>\n";
    return Marked(xml, "<!-- ", " -->");
}

QString CShellRegistration::ExecArgument(const QString& argument) {
    // Only these need no quotes (no regular expression: its engine would
    // cost every start).
    const bool plain =
        !argument.isEmpty() && std::all_of(argument.begin(), argument.end(), [](QChar c) {
            return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') ||
                   (c >= u'a' && c <= u'z') || QStringView(u"/._+-").contains(c);
        });
    if (plain)
        return argument;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%'; // a literal % is written %% so it is no field code
        quoted += c;
    }
    quoted += u'"';
    return DesktopString(quoted);
}

QByteArray CShellRegistration::DesktopEntry(const Info& info) {
    const QString program = ExecArgument(info.executable);
    const QString name = DesktopString(info.appName);
    QString text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + name + "\n";
    text += "GenericName=Sound RAM Editor\n";
    text += "Comment=Rename the groups, sounds and kits of sound RAM images\n";
    text += "Exec=" + program + " %f\n";
    text += "Icon=" + BaseName(info) + "\n";
    text += "Terminal=false\n";
    text += "Categories=AudioVideo;Audio;Qt;\n";
    text += "Keywords=sound;RAM;image;bank;group;kit;drum;instrument;rename;\n";
    text += "MimeType=" + MimeType(info) + ";\n";
    text += "Actions=Print;\n";
    text += "\n";
    text += "[Desktop Action Print]\n";
    text += "Name=Print\n";
    text += "Exec=" + program + " --print %f\n";
    return Marked(text, "# ", "");
}

bool CShellRegistration::Register(const Info& info, const QString& dataHome) {
    const QString root = dataHome.isEmpty() ? DefaultDataHome() : dataHome;
    const auto path = [&root](const QString& relative) { return root + u'/' + relative; };
    // The user's own data folder listed among the system's is no installation.
    Info system = info;
    system.systemDataDirs.removeIf(
        [&root](const QString& dir) { return QDir::cleanPath(dir) == QDir::cleanPath(root); });
    if (!SystemEntryFolder(system).isEmpty()) {
        // Installed: an earlier registration for the user (a run from a
        // build tree) would shadow the package's files, and start a program
        // that may be gone.
        Unregister(info, root);
        return false;
    }

    const WriteResult mime = WriteIfOurs(path(MimePackagePath(info)), MimePackage(info));
    const WriteResult desktop = WriteIfOurs(path(DesktopEntryPath(info)), DesktopEntry(info));

    bool iconsWritten = false;
    struct Icon {
        QPixmap pixmap;
        QString relative;
    };
    QList<Icon> icons = {
        {info.appIcon32, AppIconPath(info, 32)},
        {info.appIcon16, AppIconPath(info, 16)},
        {info.docIcon32, DocIconPath(info, 32)},
        {info.docIcon16, DocIconPath(info, 16)},
    };
    for (const QPixmap& pixmap : info.moreAppIcons)
        icons.append({pixmap, AppIconPath(info, pixmap.width())});
    for (const QPixmap& pixmap : info.moreDocIcons)
        icons.append({pixmap, DocIconPath(info, pixmap.width())});
    for (const auto& icon : icons) {
        if (icon.pixmap.isNull())
            continue;
        if (WriteIconIfOurs(path(icon.relative), icon.pixmap) == WriteResult::Written)
            iconsWritten = true;
    }

    if (info.refreshDatabases) {
        if (mime == WriteResult::Written)
            StartIfPresent(QStringLiteral("update-mime-database"), path(QStringLiteral("mime")));
        if (desktop == WriteResult::Written)
            StartIfPresent(QStringLiteral("update-desktop-database"),
                           path(QStringLiteral("applications")));
    }
    return mime == WriteResult::Written || desktop == WriteResult::Written || iconsWritten;
}

QStringList CShellRegistration::Unregister(const Info& info, const QString& dataHome,
                                           QStringList* failed) {
    const QString root = dataHome.isEmpty() ? DefaultDataHome() : dataHome;
    QStringList candidates = {root + u'/' + MimePackagePath(info),
                              root + u'/' + DesktopEntryPath(info)};
    // The icons at whatever sizes a start or an installation wrote.
    const QString theme = root + QStringLiteral("/icons/hicolor");
    const QString appIcon = QFileInfo(AppIconPath(info, 16)).fileName();
    const QString docIcon = QFileInfo(DocIconPath(info, 16)).fileName();
    if (QFileInfo(theme).isDir()) {
        for (const QString& size : QDir(theme).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            candidates << theme + u'/' + size + QStringLiteral("/apps/") + appIcon;
            candidates << theme + u'/' + size + QStringLiteral("/mimetypes/") + docIcon;
        }
    }
    QStringList removed;
    for (const QString& path : candidates) {
        // Never through a link: what it points at is the user's.
        const std::optional<QByteArray> bytes = ReadPlainFile(path, O_NOFOLLOW);
        // An icon without our checksum text is not decoded: an installed
        // copy looks at every start, and a decode loads the image plugins.
        if (!bytes || (bytes->startsWith("\x89PNG") && PngText(*bytes, kChecksumKey).isEmpty()) ||
            !IsOurOwn(*bytes))
            continue;
        if (QFile::remove(path)) {
            removed << path;
        } else {
            qWarning("Desktop registration: cannot remove %s", ForStderr(path).c_str());
            if (failed)
                *failed << path;
        }
    }
    if (info.refreshDatabases) {
        if (removed.contains(root + u'/' + MimePackagePath(info)))
            StartIfPresent(QStringLiteral("update-mime-database"), root + QStringLiteral("/mime"));
        if (removed.contains(root + u'/' + DesktopEntryPath(info)))
            StartIfPresent(QStringLiteral("update-desktop-database"),
                           root + QStringLiteral("/applications"));
    }
    return removed;
}
