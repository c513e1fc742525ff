// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// The rules for names, shared by the window, the printer and qor-tool. Names
// are 8-bit bytes shown as Latin-1: byte n is the character U+00nn. Text
// coming in and going out is UTF-8.
namespace ItemName {

// The name a field holds: its bytes up to the first zero byte, or all of
// them when it has none.
inline std::string_view InField(std::string_view field) {
    return field.substr(0, field.find('\0'));
}

// C0 controls, DEL and the C1 controls: nothing a name should hold or a
// terminal should be sent raw.
inline constexpr bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The length of the UTF-8 sequence at text[i], with its code point in code,
// or 0 when the bytes there are not UTF-8 (overlong forms, surrogates and
// values past U+10FFFF included).
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& code);

// Byte n becomes U+00nn in UTF-8.
std::string ToUtf8(std::string_view bytes);
void AppendUtf8(std::string& out, std::string_view bytes);

// What a conversion of UTF-8 text to Latin-1 bytes found: the bytes, or the
// first fault and why ("is not valid UTF-8 (byte 3)", "holds ...").
struct Conversion {
    enum class Fault { None, NotUtf8, NotLatin1, Control };
    Fault fault = Fault::None;
    std::string bytes; // when fault is None
    std::string why;   // otherwise
    explicit operator bool() const noexcept { return fault == Fault::None; }
};

// UTF-8 text as Latin-1 bytes: fails when the text is not valid UTF-8 or
// holds a character outside Latin-1.
Conversion ToLatin1(std::string_view text);

// A new name, given as UTF-8, as the bytes to store: fails as ToLatin1 does,
// and on a control character too (the zero byte included, which would end
// the name).
Conversion FromUtf8(std::string_view text);

// The byte's other-case partner folded to lower case; bytes without case map
// to themselves. ß and ÿ have no upper case in Latin-1.
inline constexpr std::array<unsigned char, 256> kFold = [] {
    std::array<unsigned char, 256> fold{};
    for (unsigned c = 0; c < 256; ++c)
        fold[c] = static_cast<unsigned char>(c);
    for (unsigned c = 'A'; c <= 'Z'; ++c)
        fold[c] = static_cast<unsigned char>(c + 32);
    for (unsigned c = 0xC0; c <= 0xDE; ++c)
        if (c != 0xD7)
            fold[c] = static_cast<unsigned char>(c + 32);
    return fold;
}();

// For a terminal: the name as UTF-8 with each control character written as
// \xNN and a backslash as \\, so a name can neither steer the terminal nor
// break a line, and every shown form reads back to exactly one name.
void AppendForTerminal(std::string& out, std::string_view bytes);
std::string ForTerminal(std::string_view bytes);

// The name in double quotes, as ForTerminal, with quotes escaped (\") too so
// the quoted form ends where the name does.
std::string Quoted(std::string_view bytes);

// Text that should be UTF-8 but comes from outside (a file name, a whole
// message echoing what was typed): valid printable UTF-8 stays, control
// characters (C1 included) and bytes that are not UTF-8 become \xNN and a
// backslash \\, so the text reads back to its exact bytes. A message is
// built from raw parts and escaped once, as it is printed.
std::string EscapeText(std::string_view text);

} // namespace ItemName
