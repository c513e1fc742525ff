// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text bound for a terminal or a log: what may be shown raw and how the rest
// is written so that it can neither steer the terminal nor be misread.
namespace TerminalText {

// C0 controls, DEL and the C1 controls: nothing a name should hold or a
// terminal should be sent raw.
inline constexpr bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The length of the UTF-8 sequence at text[i], with its code point in code,
// or 0 when the bytes there are not UTF-8 (overlong forms, surrogates and
// values past U+10FFFF included).
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& code);
// Appends code point code as UTF-8.
void AppendUtf8(std::string& out, char32_t code);

// Writes byte c as \xNN.
void AppendHexEscape(std::string& out, unsigned char c);

// Text that should be UTF-8 but comes from outside (a file name, a whole
// message echoing what was typed): valid printable UTF-8 stays, control
// characters (C1 included) and bytes that are not UTF-8 become \xNN and a
// backslash \\, so the text reads back to its exact bytes. A message is
// built from raw parts and escaped once, as it is printed.
std::string EscapeText(std::string_view text);

} // namespace TerminalText
