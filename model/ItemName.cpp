// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/ItemName.h"

#include <cstdio>

namespace ItemName {

// Converts names between Latin-1 bytes and UTF-8 and escapes them for display. Text coming in is
// decoded one sequence at a time by DecodeUtf8, which Convert and EscapeText both step through; i
// must lie inside the text, and a result of 0 means a malformed sequence. Stored bytes go out
// through AppendUtf8, with AppendForTerminal and Quoted adding escapes on top.
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& code) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length;
    if (c < 0x80) {
        code = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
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
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + length > text.size())
        return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    // Two-byte overlong forms need no test here, since lead bytes C0 and C1 were refused above.
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
        (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return length;
}

namespace {

void AppendHexEscape(std::string& out, unsigned char c) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    out += hex;
}

std::string CodeName(char32_t code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(code));
    return hex;
}

// Stops at the first fault and returns no bytes with it. newName adds only the refusal of control
// characters. The reasons are sentence ends, for the caller to put a subject before.
Conversion Convert(std::string_view text, bool newName) {
    using Fault = Conversion::Fault;
    const auto fail = [](Fault fault, std::string why) {
        return Conversion{fault, {}, std::move(why)};
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t code = 0;
        const std::size_t length = DecodeUtf8(text, i, code);
        if (length == 0)
            return fail(Fault::NotUtf8, "is not valid UTF-8 (byte " + std::to_string(i + 1) + ")");
        if (newName && IsControl(code))
            return fail(Fault::Control, "holds the control character " + CodeName(code) +
                                            ", which a name cannot hold");
        if (code > 0xFF)
            return fail(Fault::NotLatin1, "holds \"" + std::string(text.substr(i, length)) +
                                              "\" (" + CodeName(code) +
                                              "), which is not a Latin-1 character");
        // The code is at most 0xFF here, so it fits one byte: C3 A9 becomes E9, and i moves on by
        // 2.
        out += static_cast<char>(code);
        i += length;
    }
    return Conversion{Fault::None, std::move(out), {}};
}

} // namespace

void AppendUtf8(std::string& out, std::string_view bytes) {
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            // Two bytes suffice up to 0xFF: E9 gives C0 | 3 = C3 and 80 | 29 = A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

std::string ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    AppendUtf8(out, bytes);
    return out;
}

// Lets control characters through, unlike FromUtf8.
Conversion ToLatin1(std::string_view text) {
    return Convert(text, false);
}

Conversion FromUtf8(std::string_view text) {
    return Convert(text, true);
}

void AppendForTerminal(std::string& out, std::string_view bytes) {
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsControl(c))
            AppendHexEscape(out, c);
        else if (c == '\\')
            out += "\\\\";
        else
            AppendUtf8(out, std::string_view(&ch, 1));
    }
}

std::string ForTerminal(std::string_view bytes) {
    std::string out;
    AppendForTerminal(out, bytes);
    return out;
}

std::string Quoted(std::string_view bytes) {
    std::string out = "\"";
    // The quote is handled here because AppendForTerminal leaves it alone; a backslash is still
    // doubled there.
    for (char ch : bytes) {
        if (ch == '"')
            out += "\\\"";
        else
            AppendForTerminal(out, std::string_view(&ch, 1));
    }
    return out + "\"";
}

std::string EscapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t code = 0;
        const std::size_t length = DecodeUtf8(text, i, code);
        // After a malformed sequence only one byte is escaped and skipped, so decoding resumes at
        // the very next byte and valid text after it is kept.
        if (length == 0 || IsControl(code)) {
            // A C1 control arrives as two bytes; both are shown.
            const std::size_t shown = length == 0 ? 1 : length;
            for (std::size_t k = 0; k < shown; ++k)
                AppendHexEscape(out, static_cast<unsigned char>(text[i + k]));
            i += shown;
            continue;
        }
        // Adds the first backslash; the append below writes the second.
        if (code == '\\')
            out += '\\';
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

} // namespace ItemName
