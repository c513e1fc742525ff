// SPDX-License-Identifier: GPL-3.0-or-later
// Nothing raw on a terminal: each class of control character, in a name, a
// file name or a word given on the command line, comes out of every text
// output and message as an escape; JSON and CSV keep the name exact; and
// rename and import refuse new names that hold one.

#include "ToolHarness.h"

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

} // namespace
