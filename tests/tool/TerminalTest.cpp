// SPDX-License-Identifier: GPL-3.0-or-later
// Nothing raw on a terminal: each class of control character, in a name, a
// file name or a word given on the command line, comes out of every text
// output and message as an escape; JSON and CSV keep the name exact; and
// rename and import refuse new names that hold one. Every shown form reads
// back to the exact bytes, so two names never print alike.

#include "ToolHarness.h"

#include <nlohmann/json.hpp>

#include <set>
#include <utility>

using namespace tooltest;

namespace {

using namespace RamLayout;

struct ControlClass {
    const char* title;
    unsigned char byte;
};

const ControlClass kControls[] = {
    {"NUL", 0x00},      {"BEL", 0x07},        {"TAB", 0x09},      {"LF", 0x0A},
    {"CR", 0x0D},       {"ESC", 0x1B},        {"DEL", 0x7F},      {"C1_first", 0x80},
    {"C1_NEL", 0x85},   {"C1_CSI", 0x9B},     {"C1_last", 0x9F},
};

std::string Escape(unsigned char c) {
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02X", c);
    return text;
}

// The first character a terminal would act on: a control character other
// than the line feed that ends each line (C1 too, raw or UTF-8 encoded), or a
// byte that is not UTF-8. Empty when there is none.
std::string RawControl(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n')
            continue;
        if (c < 0x20 || c == 0x7F)
            return "byte " + Escape(c) + " at " + std::to_string(i);
        if (c < 0x80)
            continue;
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (length == 0 || i + length > text.size())
            return "byte " + Escape(c) + " at " + std::to_string(i);
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return "byte " + Escape(c) + " at " + std::to_string(i);
        if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)
            return "C1 control at " + std::to_string(i);
        i += length - 1;
    }
    return {};
}

::testing::AssertionResult Clean(const Result& r) {
    for (const std::string* stream : {&r.out, &r.err}) {
        const std::string raw = RawControl(*stream);
        if (!raw.empty())
            return ::testing::AssertionFailure() << raw << " in [" << *stream << "]";
    }
    return ::testing::AssertionSuccess();
}

std::size_t Lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// One name holding the character between two letters; NUL would end the
// name, so it stands in the bytes after a short name instead.
class NameWithControl : public ::testing::TestWithParam<ControlClass> {
protected:
    void SetUp() override {
        const unsigned char c = GetParam().byte;
        auto banks = NewBanks();
        m_Name = c == 0 ? "AB" : std::string("A") + static_cast<char>(c) + "B";
        NameOf(*banks, "U1.G1.S1") = m_Name;
        Bytes bytes = ImageBytes(*banks);
        if (c == 0)
            bytes[kSoundsOffset + 3] = 'Z'; // U1.G1.S1 "AB\0Z"
        m_Image = m_Dir / "n.kx";
        WriteFileBytes(m_Image, bytes);
        m_Shown = c == 0 ? "AB" : "A" + Escape(c) + "B";
    }
    TempDir m_Dir;
    std::string m_Image, m_Name, m_Shown;
};

TEST_P(NameWithControl, EveryTextOutputEscapesIt) {
    const unsigned char c = GetParam().byte;
    const std::string blank = m_Dir / "blank.kx";
    WriteFileBytes(blank, ImageBytes(*NewBanks()));
    WriteText(m_Dir / "rename.csv", "item,name\nU1.G1.S1,Plain\n");

    Result r = Tool({"list", m_Image});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Clean(r));
    EXPECT_NE(r.out.find("U1.G1.S1       " + m_Shown + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(Lines(r.out), 2u * (1 + 16 + 128 + 2)); // no line was faked

    r = Tool({"list", "--drums", m_Image});
    EXPECT_TRUE(Clean(r));

    for (const std::vector<std::string>& find :
         {std::vector<std::string>{"find", "a"}, {"find", "--regex", "^a[^x]?b"}}) {
        std::vector<std::string> args = find;
        args.push_back(m_Image);
        r = Tool(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(Clean(r));
        EXPECT_EQ(r.out, m_Image + ": U1.G1.S1: " + m_Shown + "\n");
    }

    r = Tool({"verify", m_Image});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Clean(r));
    EXPECT_NE(r.out.find("U1.G1.S1: "), std::string::npos) << r.out;

    r = Tool({"diff", blank, m_Image});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Clean(r));
    EXPECT_NE(r.out.find("U1.G1.S1: name \"\" -> \"" + m_Shown + "\"\n"), std::string::npos)
        << r.out;

    r = Tool({"import", "--dry-run", m_Image, m_Dir / "rename.csv"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Clean(r));
    EXPECT_EQ(r.out, "U1.G1.S1: \"" + m_Shown + "\" -> \"Plain\"\n");

    // The machine-readable forms stay exact.
    if (c != 0) {
        r = Tool({"list", "--csv", m_Image});
        EXPECT_NE(r.out.find("U1.G1.S1," + std::string(c == '\n' || c == '\r' ? "\"" : "") +
                             Utf8(m_Name)),
                  std::string::npos);
        r = Tool({"list", "--json", m_Image});
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04X", c);
        EXPECT_NE(r.out.find("\"A" + std::string(escape) + "B\""), std::string::npos);
    }
}

// A new name holding the character is refused by rename and by import,
// with the character named, and the image stays as it was.
TEST_P(NameWithControl, RenameAndImportRefuseIt) {
    const unsigned char c = GetParam().byte;
    if (c == 0)
        GTEST_SKIP() << "a zero byte cannot be given on a command line";
    const std::string given = "X" + Utf8(std::string(1, static_cast<char>(c))) + "Y";
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", c);
    const Bytes before = ReadFileBytes(m_Image);

    Result r = Tool({"rename", m_Image, "U1.G2", given});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Clean(r));
    // Echoed as given, in UTF-8 escaped byte by byte.
    std::string echoed;
    for (unsigned char b : Utf8(std::string(1, static_cast<char>(c))))
        echoed += Escape(b);
    EXPECT_TRUE(OneLineError(r, {"U1.G2: name \"X" + echoed + "Y\"", "control character", code}));

    // In a quoted field, where even a line break may stand.
    WriteText(m_Dir / "bad.csv", "item,name\nU1.G3,Fine\nU1.G4,\"" + given + "\"\n");
    r = Tool({"import", m_Image, m_Dir / "bad.csv"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Clean(r));
    EXPECT_TRUE(OneLineError(r, {"bad.csv:3: U1.G4", "control character", code}));
    EXPECT_TRUE(SameBytes(ReadFileBytes(m_Image), before));
}

INSTANTIATE_TEST_SUITE_P(Classes, NameWithControl, ::testing::ValuesIn(kControls),
                         [](const auto& info) { return std::string(info.param.title); });

// File names and words given on the command line come back escaped in
// every output line and message that echoes them. Raw C1 bytes in a file
// name are not UTF-8 and are escaped as bytes.
class EchoedControl : public ::testing::TestWithParam<ControlClass> {};

TEST_P(EchoedControl, FileNamesAndWordsAreEscaped) {
    const unsigned char c = GetParam().byte;
    if (c == 0)
        GTEST_SKIP() << "a zero byte cannot be in a file name or a word";
    const std::string raw(1, static_cast<char>(c));
    TempDir dir;
    const std::string image = dir / ("img" + raw + ".kx");
    const std::string shownImage = dir / ("img" + Escape(c) + ".kx");
    auto banks = NewBanks();
    NameOf(*banks, "U2.G7") = "Marker";
    WriteFileBytes(image, ImageBytes(*banks));
    WriteFileBytes(dir / ("short" + raw + ".kx"), Bytes(10, 0));

    Result r = Tool({"find", "marker", dir.Path()});
    EXPECT_EQ(r.status, 2); // the short file
    EXPECT_TRUE(Clean(r));
    EXPECT_EQ(r.out, shownImage + ": U2.G7: Marker\n");
    EXPECT_TRUE(OneLineError(r, {dir / ("short" + Escape(c) + ".kx"), "not a complete"}));

    r = Tool({"verify", image, dir / ("short" + raw + ".kx")});
    EXPECT_TRUE(Clean(r));
    EXPECT_NE(r.out.find(shownImage + ": ok\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(dir / ("short" + Escape(c) + ".kx: not a complete image")),
              std::string::npos)
        << r.out;

    const std::vector<std::vector<std::string>> failing = {
        {"list", dir / ("missing" + raw + ".kx")},
        {"rename", image, "U1.G1" + raw, "x"},
        {"list", "--bad" + raw, image},
        {"frob" + raw},
        {"find", "--regex", "(" + Utf8(raw), image},
        {"rename", dir / ("short" + raw + ".kx"), "U1.G1", "x"},
    };
    for (const std::vector<std::string>& args : failing) {
        SCOPED_TRACE(args.front() + " ... " + args.back());
        r = Tool(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(Clean(r));
        EXPECT_TRUE(OneLineError(r, {Escape(c)}));
    }
}

INSTANTIATE_TEST_SUITE_P(Classes, EchoedControl, ::testing::ValuesIn(kControls),
                         [](const auto& info) { return std::string(info.param.title); });

// A C1 control written in UTF-8 (two bytes) is escaped as those bytes.
TEST(EchoedControl, EncodedC1InAFileName) {
    TempDir dir;
    const Result r = Tool({"list", dir / "x\xC2\x9B" "2J.kx"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Clean(r));
    EXPECT_TRUE(OneLineError(r, {"x\\xC2\\x9B2J.kx", "No such file"}));
}

// Names that would print alike if a backslash went unescaped or a byte that
// is not UTF-8 were replaced: each is both a file's name and the name of an
// item in it.
const std::pair<const char*, std::string> kLookAlikes[] = {
    {"line_feed", "a\nb"},
    {"spelt_line_feed", "a\\x0Ab"},
    {"backslash", "a\\b"},
    {"two_backslashes", "a\\\\b"},
    {"backslash_then_spelt_line_feed", "a\\\\x0Ab"},
    {"trailing_backslash", "ab\\"},
    {"quote", "a\"b"},
    {"backslash_quote", "a\\\"b"},
    {"raw_c1", "a\x85" "b"},
    {"spelt_c1", "a\\x85b"},
    {"encoded_c1", "a\xC2\x85" "b"},
    {"not_utf8", "a\xFF" "b"},
    {"encoded_y_umlaut", "a\xC3\xBF" "b"},
    {"escape_sequence", "a\x1B[1mb"},
};

// Reads a shown form back, strictly: \\ and \xNN are the only escapes (\"
// too inside quotes). Names are Latin-1, so their UTF-8 characters are
// bytes; file names are bytes as they stand.
class Reader {
public:
    Reader(std::string_view shown, bool latin1) : m_Shown(shown), m_Latin1(latin1) {}

    // Up to the end, or up to the closing quote when quoted.
    std::string Read(bool quoted = false) {
        std::string out;
        while (m_At < m_Shown.size()) {
            const auto c = static_cast<unsigned char>(m_Shown[m_At]);
            if (quoted && c == '"') {
                ++m_At;
                return out;
            }
            if (c == '\\') {
                const char next = m_At + 1 < m_Shown.size() ? m_Shown[m_At + 1] : '\0';
                if (next == '\\' || (quoted && next == '"')) {
                    out += next;
                    m_At += 2;
                } else if (next == 'x' && m_At + 4 <= m_Shown.size()) {
                    out += static_cast<char>(std::stoi(std::string(m_Shown.substr(m_At + 2, 2)),
                                                       nullptr, 16));
                    m_At += 4;
                } else {
                    throw std::runtime_error("a bare backslash in " + std::string(m_Shown));
                }
            } else if (m_Latin1 && (c == 0xC2 || c == 0xC3) && m_At + 1 < m_Shown.size()) {
                out += static_cast<char>(((c & 0x03) << 6) | (m_Shown[m_At + 1] & 0x3F));
                m_At += 2;
            } else if (m_Latin1 && c >= 0x80) {
                throw std::runtime_error("not Latin-1 in " + std::string(m_Shown));
            } else {
                out += static_cast<char>(c);
                ++m_At;
            }
        }
        if (quoted)
            throw std::runtime_error("no closing quote in " + std::string(m_Shown));
        return out;
    }
    // Skips text that must stand here.
    void Expect(std::string_view text) {
        if (m_Shown.substr(m_At, text.size()) != text)
            throw std::runtime_error("no \"" + std::string(text) + "\" at " +
                                     std::to_string(m_At) + " in " + std::string(m_Shown));
        m_At += text.size();
    }
    std::string_view Rest() const { return m_Shown.substr(m_At); }

private:
    std::string_view m_Shown;
    bool m_Latin1;
    std::size_t m_At = 0;
};

std::string FileBack(std::string_view shown) {
    return Reader(shown, false).Read();
}

std::string NameBack(std::string_view shown) {
    return Reader(shown, true).Read();
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "no line feed at the end";
    return lines;
}

// UTF-8 of characters up to U+00FF as the bytes they stand for.
std::string Latin1(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
            out += static_cast<char>(((c & 0x03) << 6) | (utf8[++i] & 0x3F));
        } else {
            throw std::runtime_error("not Latin-1: " + utf8);
        }
    }
    return out;
}

using FileAndName = std::set<std::pair<std::string, std::string>>;

// "FILE: ITEM: NAME" lines, as find and dupes print them, read back.
FileAndName ItemLinesBack(const std::string& out) {
    FileAndName back;
    for (const std::string& line : SplitLines(out)) {
        const std::size_t at = line.find(": U1.G1.S1: ");
        EXPECT_NE(at, std::string::npos) << line;
        if (at != std::string::npos)
            back.emplace(FileBack(line.substr(0, at)), NameBack(line.substr(at + 12)));
    }
    return back;
}

TEST(LookAlikes, EveryOutputReadsBackToTheExactBytes) {
    TempDir dir;
    FileAndName expected;
    for (const auto& [title, name] : kLookAlikes) {
        auto banks = NewBanks();
        CSound& sound = banks->at(0).m_Groups[0].m_Sounds[0];
        sound.m_Name = name;
        sound.m_SoundData.fill(0x5A);
        WriteFileBytes(dir / (name + ".kx"), ImageBytes(*banks));
        expected.emplace(dir / (name + ".kx"), name);
    }
    const std::string blank = dir / "blank";
    WriteFileBytes(blank, ImageBytes(*NewBanks()));
    const std::string first = dir / (kLookAlikes[0].second + ".kx");

    try {
        Result r = Tool({"dupes", dir.Path()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ItemLinesBack(r.out), expected) << r.out;
        EXPECT_TRUE(Clean(r));

        r = Tool({"find", "--same-as", first, "U1.G1.S1", dir.Path()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ItemLinesBack(r.out), expected) << r.out;

        // JSON: the name exact, the file name exact where it is UTF-8 and in
        // "file_bytes" where it is not.
        r = Tool({"dupes", "--json", dir.Path()});
        EXPECT_EQ(r.status, 0) << r.err;
        const nlohmann::json json = nlohmann::json::parse(r.out);
        FileAndName fromJson;
        for (const auto& item : json.at("groups").at(0).at("items")) {
            std::string file = item.at("file").get<std::string>();
            if (item.contains("file_bytes")) {
                EXPECT_NE(file.find("\xEF\xBF\xBD"), std::string::npos) << file;
                file.clear();
                for (const auto& byte : item.at("file_bytes"))
                    file += static_cast<char>(byte.get<unsigned>());
            }
            fromJson.emplace(file, Latin1(item.at("name").get<std::string>()));
        }
        EXPECT_EQ(fromJson, expected) << r.out;

        for (const auto& [file, name] : expected) {
            SCOPED_TRACE(file);
            // The tree: the name after its address.
            r = Tool({"list", file});
            const std::size_t at = r.out.find("\nU1.G1.S1       ");
            ASSERT_NE(at, std::string::npos) << r.out;
            const std::size_t end = r.out.find('\n', at + 1);
            EXPECT_EQ(NameBack(r.out.substr(at + 16, end - at - 16)), name);

            // verify: the file name, and the name in quotes where it holds a
            // control character.
            r = Tool({"verify", file});
            Reader verified(r.out, false);
            EXPECT_EQ(Reader(r.out.substr(0, r.out.find(": ")), false).Read(), file);
            verified.Expect(r.out.substr(0, r.out.find(": ")));
            if (r.status == 0) {
                verified.Expect(": ok\n");
            } else {
                verified.Expect(": U1.G1.S1: control character 0x");
                const std::string rest(verified.Rest());
                Reader quoted(rest, true);
                quoted.Expect(rest.substr(0, rest.find('"') + 1));
                EXPECT_EQ(quoted.Read(true), name);
                quoted.Expect("\n");
            }

            // diff: the name in quotes.
            r = Tool({"diff", blank, file});
            Reader diffed(r.out, true);
            diffed.Expect("U1.G1.S1: name \"\" -> \"");
            EXPECT_EQ(diffed.Read(true), name);
            diffed.Expect("\nU1.G1.S1: parameters differ\n");

            // A message naming the file.
            r = Tool({"list", file + ".missing"});
            EXPECT_EQ(r.status, 2);
            Reader message(r.err, false);
            message.Expect("qor-tool: Cannot open ");
            const std::string rest(message.Rest());
            EXPECT_EQ(FileBack(rest.substr(0, rest.rfind(": No such file"))), file + ".missing");
        }
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
}

} // namespace
