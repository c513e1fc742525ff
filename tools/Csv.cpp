// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/Csv.h"

#include "document/core/ImageFile.h"
#include "base/File.h"
#include "base/FileException.h"
#include "archive/engine/FileReader.h"
#include "tools/ToolError.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace Csv {

// Reads a names file into memory, splits CSV text into records and quotes single fields for
// output. ReadInput delivers raw bytes and Parse works on text already in memory, so neither calls
// the other. AppendField writes no commas or line ends; its caller adds them. The functions share
// no state, and Parse puts its path into messages as given, without passing it through InputName.
std::string InputName(const std::string& path) {
    return path == "-" ? "standard input" : path;
}

std::string ReadInput(const std::string& path) {
    const std::string name = InputName(path);
    struct stat st{};
    const bool standardInput = path == "-";
    CFile owned; // closes what was opened here, never standard input
    if (!standardInput)
        OpenRegularFile(owned, path, st, true);
    const int fd = standardInput ? STDIN_FILENO : owned.GetHandle();
    const auto tooLarge = [&] {
        return CToolError(name + ": larger than " + FormatByteCount(kMaxInputSize) +
                          " bytes, more than a names file holds");
    };
    // This spares reading a file already known to be too large. A pipe has no such size and a file
    // may grow, so the count is tested again after the loop.
    if (!standardInput && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) > kMaxInputSize)
        throw tooLarge();
    // One byte past the limit tells a file at the limit from a longer one.
    std::string text(kMaxInputSize + 1, '\0');
    std::size_t got = 0;
    // One read may return less than asked for, so reading goes on until the end or until the extra
    // byte is filled.
    while (got < text.size()) {
        const ssize_t n =
            RetryOnSignal([&] { return ::read(fd, text.data() + got, text.size() - got); });
        if (n < 0) {
            // Standard input may have been left non-blocking by whoever shares it.
            if (errno == EAGAIN) {
                pollfd ready{fd, POLLIN, 0};
                ::poll(&ready, 1, -1);
                continue;
            }
            throw CFileException(CFileException::Operation::Read, name, errno);
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got > kMaxInputSize)
        throw tooLarge();
    text.resize(got);
    return text;
}

void AppendField(std::string& out, std::string_view field) {
    // An empty field stays unquoted. A field such as a "b" comes out as "a ""b""", with each inner
    // quote doubled.
    const bool quote = field.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!field.empty() && (field.front() == ' ' || field.back() == ' '));
    if (!quote) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

std::vector<Record> Parse(std::string_view text, const std::string& path) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    std::vector<Record> records;
    std::size_t line = 1, i = 0;
    auto fail = [&](std::size_t at, const std::string& reason) {
        throw CToolError(path + ":" + std::to_string(at) + ": " + reason);
    };
    while (i < text.size()) {
        // The line is noted before any field is read, because a quoted line break moves the
        // counter on within the record.
        Record record{line, {}};
        std::string field;
        bool endOfRecord = false;
        while (!endOfRecord) {
            field.clear();
            if (i < text.size() && text[i] == '"') {
                // Kept so that an unclosed quote is reported where it opened, not at the end of
                // the text.
                const std::size_t opened = line;
                ++i;
                for (;;) {
                    if (i >= text.size())
                        fail(opened, "quoted field is not closed");
                    if (text[i] == '"') {
                        // A doubled quote stands for one quote and the field goes on; a single one
                        // closes it.
                        if (i + 1 < text.size() && text[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    if (text[i] == '\n')
                        ++line;
                    field += text[i++];
                }
                if (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n')
                    fail(line, "unexpected text after a closing quote");
            } else {
                while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
                    if (text[i] == '"')
                        fail(line, "quote inside an unquoted field");
                    field += text[i++];
                }
            }
            record.fields.push_back(field);
            // After a comma another field always follows, even at the end of the text: "a," gives
            // two fields, the second empty.
            if (i < text.size() && text[i] == ',') {
                ++i;
                continue;
            }
            endOfRecord = true;
            // CRLF counts as one ending, and a carriage return as the very last byte is accepted
            // too.
            if (i < text.size() && text[i] == '\r') {
                ++i;
                if (i < text.size() && text[i] != '\n')
                    fail(line, "carriage return without line feed");
            }
            if (i < text.size() && text[i] == '\n')
                ++i;
            ++line;
        }
        // A line holding only "" is skipped as well, since it also yields one empty field. The
        // line count has already moved on, so later records keep their right numbers.
        if (record.fields.size() == 1 && record.fields[0].empty())
            continue; // an empty line
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace Csv
