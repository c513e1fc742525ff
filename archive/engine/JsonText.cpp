// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/engine/JsonText.h"

#include "model/ItemName.h"

#include <cstdio>

namespace JsonText {

namespace {

// Builds JSON strings by appending to the caller's string, from Latin-1 bytes, from text meant as
// UTF-8, or from a file name as a whole member. Decoding is left to ItemName; what is added here
// is the quoting, the escapes and a way to carry bytes that no JSON string can hold.
void AppendEscape(std::string& out, unsigned c) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04X", c);
    out += escape;
}

// The length of the valid UTF-8 sequence at text[i], or 0.
std::size_t SequenceLength(std::string_view text, std::size_t i) {
    char32_t code;
    return ItemName::DecodeUtf8(text, i, code);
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
            // Goes on one byte later, so a good character after a bad byte is kept: C3 28 gives
            // U+FFFD and "(".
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

void AppendFileName(std::string& out, std::string_view key, std::string_view path) {
    out += '"';
    // The key is written as it is, so it must need no escaping.
    out += key;
    out += "\":";
    AppendUtf8(out, path);
    bool utf8 = true;
    for (std::size_t i = 0; i < path.size() && utf8;) {
        const std::size_t length = SequenceLength(path, i);
        utf8 = length != 0;
        i += length;
    }
    if (utf8)
        return;
    out += ",\"";
    out += key;
    out += "_bytes\":[";
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i)
            out += ',';
        // Unsigned, so that byte E9 is written as 233 and not as a negative number.
        out += std::to_string(static_cast<unsigned char>(path[i]));
    }
    out += ']';
}

} // namespace JsonText
