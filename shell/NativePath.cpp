// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/NativePath.h"

#include <QDir>

#include <climits>
#include <unistd.h>
#include <vector>

namespace {

constexpr char16_t kCarriedByte = 0xDC00; // + the byte, 0x80..0xFF

bool IsCarriedByte(char16_t unit) {
    return unit >= kCarriedByte + 0x80 && unit <= kCarriedByte + 0xFF;
}

// The length of the valid UTF-8 sequence at p (end excluded) and its code
// point, or 0 when the bytes there are not one: overlong forms, surrogates
// and code points past U+10FFFF are not UTF-8.
int Utf8Sequence(const unsigned char* p, const unsigned char* end, char32_t& code) {
    const unsigned char lead = *p;
    int length;
    char32_t min;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, min = 0x80, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, min = 0x800, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, min = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    if (end - p < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

void AppendUtf8(QByteArray& out, char32_t code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

} // namespace

QString AfxFromNative(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* end = p + bytes.size();
    while (p < end) {
        char32_t code = 0;
        const int length = Utf8Sequence(p, end, code);
        if (length == 0) {
            // Not UTF-8: this byte alone is carried; decoding goes on after it.
            text += QChar(char16_t(kCarriedByte + *p));
            ++p;
            continue;
        }
        if (code >= 0x10000) {
            text += QChar(QChar::highSurrogate(code));
            text += QChar(QChar::lowSurrogate(code));
        } else {
            text += QChar(char16_t(code));
        }
        p += length;
    }
    return text;
}

QByteArray AfxToNative(const QString& path) {
    QByteArray bytes;
    bytes.reserve(path.size());
    const qsizetype size = path.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = path.at(i).unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < size &&
            QChar::isLowSurrogate(path.at(i + 1).unicode())) {
            AppendUtf8(bytes, QChar::surrogateToUcs4(unit, path.at(i + 1).unicode()));
            ++i;
        } else if (IsCarriedByte(unit)) {
            bytes += char(unit - kCarriedByte);
        } else if (QChar::isSurrogate(unit)) {
            AppendUtf8(bytes, QChar::ReplacementCharacter);
        } else {
            AppendUtf8(bytes, unit);
        }
    }
    return bytes;
}

QString AfxForDisplay(const QString& text) {
    QString shown = text;
    const qsizetype size = shown.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = shown.at(i).unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < size &&
            QChar::isLowSurrogate(shown.at(i + 1).unicode()))
            ++i;
        else if (QChar::isSurrogate(unit))
            shown[i] = QChar::ReplacementCharacter;
    }
    return shown;
}

QString AfxAbsolutePath(const QString& path) {
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(path);
    // QDir::currentPath() would replace the bytes of a working folder whose
    // name is not UTF-8.
    std::vector<char> buffer(PATH_MAX + 1);
    if (!::getcwd(buffer.data(), buffer.size()))
        return QDir::cleanPath(path);
    return QDir::cleanPath(AfxFromNative(QByteArray(buffer.data())) + QLatin1Char('/') + path);
}

QStringList AfxArguments(int argc, const char* const* argv) {
    QStringList arguments;
    for (int i = 0; i < argc && argv[i]; ++i)
        arguments << AfxFromNative(QByteArray(argv[i]));
    return arguments;
}
