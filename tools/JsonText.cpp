/*
 * Appends names and text to a JSON document as quoted strings. Latin-1 bytes are converted one at
 * a time, while UTF-8 input is checked sequence by sequence and copied through, with a replacement
 * character for what does not decode. Both writers only append, so a caller can build a document
 * in one string.
 */
#include "tools/JsonText.h"

#include "model/ItemName.h"

#include <cstdio>

namespace JsonText {

namespace {

void AppendEscape(std::string& out, unsigned c) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04X", c);
    out += escape;
}

// The length of the valid UTF-8 sequence at text[i], or 0.
std::size_t SequenceLength(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length;
    char32_t code;
    if (c < 0x80)
        return 1;
    // C0 and C1 could only start overlong forms and F5 upwards only values past U+10FFFF, so these
    // leads fall through to 0.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        code = c & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
        (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return length;
}

} // namespace

void AppendLatin1(std::string& out, std::string_view bytes) {
    out += '"';
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (ItemName::IsControl(c)) {
            AppendEscape(out, c);
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else {
            ItemName::AppendUtf8(out, std::string_view(&ch, 1));
        }
    }
    out += '"';
}

void AppendUtf8(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = SequenceLength(text, i);
        if (length == 0) {
            // U+FFFD stands for one bad byte, and the scan resumes at the next. A lone E2 82 at
            // the end therefore gives two of them.
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7F)
            AppendEscape(out, c);
        else if (c == '"' || c == '\\')
            (out += '\\') += static_cast<char>(c);
        else
            out.append(text, i, length);
        i += length;
    }
    out += '"';
}

} // namespace JsonText
