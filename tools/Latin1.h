#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

// Names are 8-bit bytes shown as Latin-1: byte n is the character U+00nn.
// Everything the tool prints is UTF-8 and everything it is given is UTF-8.
namespace Latin1 {

// Byte n becomes U+00nn in UTF-8.
std::string ToUtf8(std::string_view bytes);
void AppendUtf8(std::string& out, std::string_view bytes);

// UTF-8 text to bytes. Returns nothing and says why in *why when the text is
// not valid UTF-8 or holds a character outside Latin-1 or a zero character
// (which would end the name in the image).
std::optional<std::string> FromUtf8(std::string_view text, std::string* why = nullptr);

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

// C0 controls, DEL and the C1 controls: nothing a name should show.
inline constexpr bool IsControl(unsigned char c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// For messages: the name in double quotes, UTF-8, with control characters,
// quotes and backslashes written as escapes so it stays on one line.
std::string Quoted(std::string_view bytes);

} // namespace Latin1
