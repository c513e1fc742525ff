// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

// JSON strings for what the tool prints: always valid JSON, whatever the bytes.
namespace JsonText {

// Latin-1 bytes (a name) as a JSON string; control characters as \u escapes.
void AppendLatin1(std::string& out, std::string_view bytes);

// Text meant as UTF-8 (a file name) as a JSON string. A byte that is not part
// of valid UTF-8 becomes U+FFFD, since a JSON string can only hold characters.
void AppendUtf8(std::string& out, std::string_view text);

// A file name as the member "key": its text as AppendUtf8 writes it and, only
// when the name is not valid UTF-8, "key_bytes" after it: the name's exact
// bytes as an array of numbers 0-255, since the text then lost some.
void AppendFileName(std::string& out, std::string_view key, std::string_view path);

} // namespace JsonText
