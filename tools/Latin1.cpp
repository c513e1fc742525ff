/*
 * Converts names between their stored 8-bit form and the UTF-8 used outside. The way out cannot
 * fail, as every byte has a character; the way in decodes each sequence in full and stops at the
 * first that is invalid or does not fit in one nonzero byte. Quoted builds on AppendUtf8 for the
 * characters it does not escape.
 */
#include "tools/Latin1.h"

#include <cstdio>

namespace Latin1 {

void AppendUtf8(std::string& out, std::string_view bytes) {
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            // Two bytes are enough: c >> 6 is 2 or 3 here, so the lead is C2 or C3. E9 becomes C3
            // A9.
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

std::optional<std::string> FromUtf8(std::string_view text, std::string* why) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        char32_t code;
        std::size_t length;
        if (c < 0x80) {
            code = c;
            length = 1;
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
            length = 0;
        }
        // With length 0 no code was set; valid is false from the start, and every later use of
        // code is behind it.
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if (valid && ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
                      (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF))
            valid = false;
        if (!valid) {
            // The position counts from 1 and names the first byte of the bad sequence, not the
            // byte within it that failed.
            if (why)
                *why = "is not valid UTF-8 (byte " + std::to_string(i + 1) + ")";
            return std::nullopt;
        }
        if (code == 0 || code > 0xFF) {
            if (why) {
                char hex[16];
                std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(code));
                *why = std::string("holds ") + hex +
                       (code == 0 ? ", which cannot be stored in a name"
                                  : ", which is not a Latin-1 character");
            }
            return std::nullopt;
        }
        out += static_cast<char>(code);
        i += length;
    }
    return out;
}

std::string Quoted(std::string_view bytes) {
    std::string out = "\"";
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // Escapes show the stored byte, not its UTF-8 form, so 0x85 is written as \x85.
        if (IsControl(c)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else {
            AppendUtf8(out, std::string_view(&ch, 1));
        }
    }
    return out + "\"";
}

} // namespace Latin1
