// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/NativePath.h"

#include "base/TerminalText.h"

#include <QDir>

#include <algorithm>
#include <filesystem>
#include <string>

namespace {

// Converts names between raw bytes and QString without loss, by parking each byte that is not
// UTF-8 in a lone low surrogate. AfxFromNative and AfxToNative are inverses and must agree on that
// range; AfxForDisplay gives the parking up for readable text, so its result must not be used as a
// path.
constexpr char16_t kCarriedByte = 0xDC00; // + the byte, 0x80..0xFF

bool StartsPair(const QString& text, qsizetype i) {
    return text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
}

} // namespace

QString AfxFromNative(const QByteArray& bytes) {
    const std::string_view text(bytes.constData(), bytes.size());
    QString path;
    path.reserve(bytes.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t code = 0;
        const std::size_t length = TerminalText::DecodeUtf8(text, i, code);
        // Not UTF-8: this byte alone is carried; decoding goes on after it.
        if (length == 0)
            path += QChar(char16_t(kCarriedByte + static_cast<unsigned char>(text[i])));
        else
            path += QString::fromUcs4(&code, 1);
        // A failed decode has length 0; stepping at least one byte keeps the loop from standing
        // still. Byte 0xE9 becomes U+DCE9.
        i += std::max<std::size_t>(length, 1);
    }
    return path;
}

QByteArray AfxToNative(const QString& path) {
    std::string bytes;
    bytes.reserve(path.size());
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t unit = path.at(i).unicode();
        // Tested before the pair: U+DCE9 gives back 0xE9. The low half of a real pair never
        // arrives here, since the pair branch steps over it.
        if (unit >= kCarriedByte + 0x80 && unit <= kCarriedByte + 0xFF)
            bytes += char(unit - kCarriedByte);
        else if (StartsPair(path, i))
            TerminalText::AppendUtf8(bytes, QChar::surrogateToUcs4(unit, path.at(++i).unicode()));
        else // a lone surrogate as U+FFFD
            TerminalText::AppendUtf8(bytes, QChar::isSurrogate(unit) ? U'\uFFFD' : unit);
    }
    return QByteArray::fromStdString(bytes);
}

QString AfxForDisplay(const QString& text) {
    QString shown = text;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        // A real pair, such as an emoji, is skipped whole so that neither half is replaced.
        if (StartsPair(shown, i))
            ++i;
        else if (shown.at(i).isSurrogate())
            shown[i] = QChar::ReplacementCharacter;
    }
    return shown;
}

QString AfxAbsolutePath(const QString& path) {
    if (path.isEmpty() || path.startsWith(u'/'))
        return QDir::cleanPath(path);
    // QDir::currentPath() would replace the bytes of a folder name not in UTF-8.
    std::error_code error;
    // If the folder cannot be read, error is set and the path is only cleaned, staying relative.
    const std::string folder = std::filesystem::current_path(error).native();
    return QDir::cleanPath(error ? path
                                 : AfxFromNative(QByteArray::fromStdString(folder)) + u'/' + path);
}

QStringList AfxArguments(int argc, const char* const* argv) {
    QStringList arguments;
    for (int i = 0; i < argc && argv[i]; ++i)
        arguments << AfxFromNative(QByteArray(argv[i]));
    return arguments;
}
