// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/TerminalText.h"

#include <cstdio>

namespace TerminalText {

// Decodes and encodes UTF-8 and escapes what is not fit to show. EscapeText drives the decoding:
// it asks DecodeUtf8 for the sequence at each position, then either copies those bytes or sends
// them through AppendHexEscape, and moves on by the number it used.
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& code) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length;
    if (c < 0x80) {
        code = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        // 0xC0 and 0xC1 are not accepted as first bytes, since they could only start overlong
        // forms.
        code = c & 0x1F;
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        code = c & 0x0F;
        length = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
        code = c & 0x07;
        length = 4;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC. A later
        // failure leaves a partial value in code, so callers must check the length first.
        code = (code << 6) | (next & 0x3F);
    }
    // E0 80 AF, for instance, would give 0x2F, which belongs in one byte.
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
        (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return length;
}

void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
        return;
    }
    if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
    } else {
        // 0x20AC takes this branch and yields E2, then 82 and AC from the shared lines below.
        if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        }
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (code & 0x3F));
}

void AppendHexEscape(std::string& out, unsigned char c) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    out += hex;
}

std::string EscapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t code = 0;
        const std::size_t length = DecodeUtf8(text, i, code);
        if (length == 0 || IsControl(code)) {
            // A C1 control arrives as two bytes; both are shown.
            const std::size_t shown = length == 0 ? 1 : length;
            for (std::size_t k = 0; k < shown; ++k)
                AppendHexEscape(out, static_cast<unsigned char>(text[i + k]));
            // After an invalid byte, decoding resumes at the very next one, so E2 followed by "A"
            // gives \xE2 and an intact "A".
            i += shown;
            continue;
        }
        // Doubling keeps a literal \x41 in the text distinct from an escaped byte.
        if (code == '\\')
            out += '\\';
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

} // namespace TerminalText
