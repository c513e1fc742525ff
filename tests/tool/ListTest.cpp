// SPDX-License-Identifier: GPL-3.0-or-later
// The three forms of list against an image the test builds, with names that
// need care: Latin-1 letters, commas, quotes, control characters, full fields.

#include "ToolHarness.h"

#include <map>
#include <variant>

using namespace tooltest;

namespace {

// A strict JSON reader, enough to check shape and content of list --json.
struct Json {
    // A default Json holds nullptr_t, the first alternative; JsonReader then stores a string, an
    // array or an object over it.
    std::variant<std::nullptr_t, std::string, std::vector<Json>, std::map<std::string, Json>,
                 double, bool>
        value;
    // The map in value sorts its keys and merges repeats, so it cannot show the order of the
    // output. For a bank it would give groups, kits, label, while this keeps label, groups, kits
    // as read.
    std::vector<std::string> keys; // objects: in order, repeats kept
    // std::get throws std::bad_variant_access when value holds another type, so a string where an
    // array belongs fails the test.
    const std::string& Text() const { return std::get<std::string>(value); }
    const std::vector<Json>& Array() const { return std::get<std::vector<Json>>(value); }
    const std::map<std::string, Json>& Object() const {
        return std::get<std::map<std::string, Json>>(value);
    }
};

// Recursive descent over one cursor, m_At: Value calls String, or itself for nested values, and a
// step that succeeds leaves m_At just past what it consumed. The first mismatch throws, so there
// is no partial result to check for.
class JsonReader {
public:
    explicit JsonReader(const std::string& text) : m_Text(text) {}
    // The value may be followed by whitespace, such as a final newline, but by nothing else.
    Json Document() {
        Json json = Value();
        Space();
        if (m_At != m_Text.size())
            Fail("text after the value");
        return json;
    }

private:
    // Being noreturn, it lets callers go on as if their check had held. GoogleTest reports the
    // exception as a failure of the running test.
    [[noreturn]] void Fail(const std::string& why) {
        throw std::runtime_error("JSON: " + why + " at " + std::to_string(m_At));
    }
    void Space() {
        while (m_At < m_Text.size() && std::strchr(" \t\r\n", m_Text[m_At]))
            ++m_At;
    }
    void Expect(char c) {
        Space();
        if (m_At >= m_Text.size() || m_Text[m_At] != c)
            Fail(std::string("expected ") + c);
        ++m_At;
    }
    // A miss consumes nothing but whitespace, so Value can try '[' and then '{' at the same place.
    bool Take(char c) {
        Space();
        if (m_At < m_Text.size() && m_Text[m_At] == c) {
            ++m_At;
            return true;
        }
        return false;
    }
    // U+00E9 takes the two-byte form: 0xC0 | 3 is C3 and 0x80 | 0x29 is A9. Four hex digits give
    // at most 0xFFFF, so three bytes are the longest form needed.
    static void PutUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    std::string String() {
        Expect('"');
        std::string out;
        for (;;) {
            if (m_At >= m_Text.size())
                Fail("open string");
            // Unsigned, because a UTF-8 byte such as C3 would be negative in a signed char and be
            // taken for a control character by the test below 0x20.
            const unsigned char c = static_cast<unsigned char>(m_Text[m_At++]);
            if (c == '"')
                return out;
            if (c < 0x20)
                Fail("raw control character in a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            const char e = m_Text[m_At++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u':
                PutUtf8(out,
                        static_cast<unsigned>(std::stoul(m_Text.substr(m_At, 4), nullptr, 16)));
                m_At += 4;
                break;
            default:
                Fail("bad escape");
            }
        }
    }
    // Accepts a string, an array or an object; a number, true, false or null ends in "unexpected
    // value".
    Json Value() {
        Space();
        Json json;
        if (m_At >= m_Text.size())
            Fail("no value");
        if (m_Text[m_At] == '"') {
            json.value = String();
        } else if (Take('[')) {
            std::vector<Json> items;
            // An empty array is settled here because the loop below reads a value before it looks
            // for a comma. For the same reason a trailing comma fails: after it, Value meets the
            // closing bracket.
            if (!Take(']')) {
                do
                    items.push_back(Value());
                while (Take(','));
                Expect(']');
            }
            json.value = std::move(items);
        } else if (Take('{')) {
            std::map<std::string, Json> members;
            if (!Take('}')) {
                do {
                    std::string key = String();
                    Expect(':');
                    // Recorded before the map is touched: a repeated key overwrites its member
                    // there but appears twice here.
                    json.keys.push_back(key);
                    members[key] = Value();
                } while (Take(','));
                Expect('}');
            }
            json.value = std::move(members);
        } else {
            Fail("unexpected value");
        }
        return json;
    }

    // A reference, so the text must outlive the reader.
    const std::string& m_Text;
    std::size_t m_At = 0;
};

// The image of the list tests: random names, a few chosen to be awkward.
struct ListImage {
    // Members are initialised in this order, and path needs dir to exist already.
    TempDir dir;
    std::unique_ptr<CBankArray> banks = NewBanks();
    std::string path = dir / "list.kx";
    ListImage() {
        // Random names go in first, so that the chosen ones below replace them. The banks stay in
        // memory as the expected values for the output.
        FillRandom(*banks, 21);
        CBankArray& b = *banks;
        b[0].m_Groups[0].m_Name = "Grand, \"Piano\"";
        // Latin-1, one byte a letter: E9 here must come out as the UTF-8 pair C3 A9.
        b[0].m_Groups[0].m_Sounds[0].m_Name = "Caf\xE9 \xC0 l'\xE9t\xE9";
        b[0].m_Groups[0].m_Sounds[1].m_Name = "Tab\there\nline";
        b[0].m_Groups[0].m_Sounds[2].m_Name = "\x01\x1F\x7F\x85\\end";
        b[0].m_Groups[0].m_Sounds[3].m_Name = " padded ";
        b[0].m_Groups[0].m_Sounds[4].m_Name = "";
        // Fourteen ASCII bytes and two more fill the 16 of the name, in the last sound of the last
        // group, U2.G16.S8.
        b[1].m_Groups[15].m_Sounds[7].m_Name = "Sixteen bytes \xFF\xFE";
        b[1].m_Kits[1].m_Name = "Kit \xA9 \xB5";
        // Twelve ASCII bytes and FC make 13, a full drum name, so the resize below changes
        // nothing. This is the last drum, U2.K2.D128.
        b[1].m_Kits[1].m_Drums[127].m_Name = "Thirteen, dr\xFC";
        b[1].m_Kits[1].m_Drums[127].m_Name.resize(13);
        WriteFileBytes(path, ImageBytes(b));
    }
};

TEST(ListJson, HasExactlyTheShapeAndEveryName) {
    ListImage image;
    const Result r = Tool({"list", "--json", image.path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Decoding hides how a character was escaped, so the raw output is searched as well at the end
    // of the test.
    const Json doc = JsonReader(r.out).Document();
    using Keys = std::vector<std::string>;
    ASSERT_EQ(doc.keys, Keys{"banks"});
    const auto& banks = doc.Object().at("banks").Array();
    // Sizes are asserted, not just expected, because the loops index by these counts.
    ASSERT_EQ(banks.size(), 2u);
    for (std::size_t b = 0; b < 2; ++b) {
        const Json& bank = banks[b];
        ASSERT_EQ(bank.keys, (Keys{"label", "groups", "kits"}));
        EXPECT_EQ(bank.Object().at("label").Text(), "User " + std::to_string(b + 1));
        const auto& groups = bank.Object().at("groups").Array();
        ASSERT_EQ(groups.size(), 16u);
        for (std::size_t g = 0; g < 16; ++g) {
            ASSERT_EQ(groups[g].keys, (Keys{"name", "sounds"}));
            const CGroup& group = (*image.banks)[b].m_Groups[g];
            EXPECT_EQ(groups[g].Object().at("name").Text(), Utf8(group.m_Name));
            const auto& sounds = groups[g].Object().at("sounds").Array();
            ASSERT_EQ(sounds.size(), 8u);
            for (std::size_t s = 0; s < 8; ++s)
                EXPECT_EQ(sounds[s].Text(), Utf8(group.m_Sounds[s].m_Name)) << b << g << s;
        }
        const auto& kits = bank.Object().at("kits").Array();
        ASSERT_EQ(kits.size(), 2u);
        for (std::size_t k = 0; k < 2; ++k) {
            ASSERT_EQ(kits[k].keys, (Keys{"name", "drums"}));
            const CKit& kit = (*image.banks)[b].m_Kits[k];
            EXPECT_EQ(kits[k].Object().at("name").Text(), Utf8(kit.m_Name));
            const auto& drums = kits[k].Object().at("drums").Array();
            ASSERT_EQ(drums.size(), 128u);
            for (std::size_t d = 0; d < 128; ++d)
                EXPECT_EQ(drums[d].Text(), Utf8(kit.m_Drums[d].m_Name));
        }
    }
    // Control characters are written as \u00XX escapes.
    EXPECT_NE(r.out.find(R"("Tab\u0009here\u000Aline")"), std::string::npos)
        << r.out.substr(0, 400);
}

TEST(ListCsv, EveryNameInFileOrderAsRfc4180) {
    ListImage image;
    const Result r = Tool({"list", "--csv", image.path});
    ASSERT_EQ(r.status, 0) << r.err;
    // Parsing undoes the quoting, so the exact quotes and line ends are checked on the raw output
    // further down.
    const auto records = ParseCsv(r.out);
    const std::vector<std::string> order = FileOrder();
    // The header takes record 0, which puts order[i] in record i + 1.
    ASSERT_EQ(records.size(), order.size() + 1);
    EXPECT_EQ(records[0], (std::vector<std::string>{"item", "name"}));
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(records[i + 1],
                  (std::vector<std::string>{order[i], Utf8(NameOf(*image.banks, order[i]))}));
    // The comma forces quotes around the field, and the quotes inside it are doubled.
    EXPECT_NE(r.out.find("U1.G1,\"Grand, \"\"Piano\"\"\"\r\n"), std::string::npos);
    EXPECT_NE(r.out.find("U1.G1.S1,Caf\xC3\xA9 \xC3\x80 l'\xC3\xA9t\xC3\xA9\r\n"),
              std::string::npos);
}

// The tree: bank, groups with sounds, then kits; names in one column per depth.
TEST(ListTree, ShowsTheWindowsTreeInAlignedColumns) {
    ListImage image;
    for (const bool drums : {false, true}) {
        const Result r = drums ? Tool({"list", "--drums", image.path}) : Tool({"list", image.path});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines;
        for (std::size_t at = 0, end; at < r.out.size(); at = end + 1) {
            end = r.out.find('\n', at);
            lines.push_back(r.out.substr(at, end - at));
        }
        // Control characters are escaped, so the newline inside one name cannot
        // split it over two lines.
        std::vector<std::string> expected;
        for (int b = 1; b <= 2; ++b) {
            expected.push_back("U" + std::to_string(b));
            for (int g = 1; g <= 16; ++g) {
                expected.push_back("U" + std::to_string(b) + ".G" + std::to_string(g));
                // For S1 the last entry is the group, where ".S" is not found and substr keeps it
                // whole; from S2 on, it is the previous sound, cut back from U1.G1.S1 to U1.G1.
                for (int s = 1; s <= 8; ++s)
                    expected.push_back(expected.back().substr(0, expected.back().find(".S")) +
                                       ".S" + std::to_string(s));
            }
            for (int k = 1; k <= 2; ++k) {
                expected.push_back("U" + std::to_string(b) + ".K" + std::to_string(k));
                for (int d = 1; drums && d <= 128; ++d)
                    expected.push_back("U" + std::to_string(b) + ".K" + std::to_string(k) + ".D" +
                                       std::to_string(d));
            }
        }
        // Without drums this is 2 * (1 + 16 * 9 + 2) = 294 lines; the 4 * 128 drums make it 806.
        ASSERT_EQ(lines.size(), expected.size());
        // The name column is measured from the first line, so the test fixes the alignment and not
        // the width.
        const std::size_t column = lines[0].find("User 1");
        ASSERT_NE(column, std::string::npos);
        std::size_t line = 0;
        for (const std::string& address : expected) {
            const std::string& text = lines[line++];
            ASSERT_EQ(text.substr(0, address.size()), address) << text;
            // The dots give the depth: none in U1, one in U1.G1, two in U1.G1.S1. Each level moves
            // the name two columns right.
            const std::size_t depth = std::count(address.begin(), address.end(), '.');
            std::string name;
            if (depth == 0) {
                name = "User " + address.substr(1);
            } else {
                name = Shown(NameOf(*image.banks, address));
            }
            // An unnamed item ends right after its address, with no trailing blanks. Otherwise the
            // padding shrinks by the address length: were the column 12, U1.G1.S1 would get 12 + 4
            // - 8 = 8 spaces.
            if (name.empty())
                EXPECT_EQ(text, address);
            else
                EXPECT_EQ(text.substr(address.size()),
                          std::string(column + 2 * depth - address.size(), ' ') + name)
                    << text;
        }
    }
}

} // namespace
