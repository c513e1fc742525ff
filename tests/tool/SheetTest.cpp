// SPDX-License-Identifier: GPL-3.0-or-later
// export and import through .ods and .xlsx: names that spreadsheets like to
// turn into numbers, dates and formulas come back exactly, from our own files
// and from files LibreOffice Calc edited and saved (tests/tool/data, remade
// by make-calc-files.sh there); cells typed as numbers are taken as shown; bad
// cells and damaged files are refused with nothing saved.
#include "tests/tool/ToolHarness.h"

#include <functional>
#include <tuple>
#include <zip.h>

using namespace tooltest;

namespace {

const std::string kData = QOR_TOOL_DATA;
constexpr std::size_t kImageMinSize = RamLayout::kImageMinSize;

const char* const kFormats[] = {"ods", "xlsx"};

// The entries of a zip archive, written with libzip as given (the first
// stored, the others deflated).
void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& [name, data] = entries[i];
        zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0);
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 i == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 9);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

std::string ReadEntry(const std::string& path, const std::string& name) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!archive)
        return "(not a zip)";
    std::string out;
    if (zip_file_t* file = zip_fopen(archive, name.c_str(), 0)) {
        char buffer[65536];
        zip_int64_t got;
        while ((got = zip_fread(file, buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<std::size_t>(got));
        zip_fclose(file);
    }
    zip_discard(archive);
    return out;
}

std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text)
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '"' ? "&quot;" : std::string(1, c);
    return out;
}

// A minimal spreadsheet of text cells, as another program might write it;
// a cell's text goes into the XML as given (escaped).
using Rows = std::vector<std::vector<std::string>>;

void WriteWorkbook(const std::string& path, const std::string& rows, const std::string& styles);

void WriteSheet(const std::string& path, const std::string& format, const Rows& rows) {
    std::string body;
    if (format == "ods") {
        for (const auto& row : rows) {
            body += "<table:table-row>";
            for (const std::string& cell : row)
                body += cell.empty() ? "<table:table-cell/>"
                                     : "<table:table-cell office:value-type=\"string\"><text:p>" +
                                           Escaped(cell) + "</text:p></table:table-cell>";
            body += "</table:table-row>";
        }
        WriteZip(path,
                 {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                  {"content.xml",
                   "<?xml version=\"1.0\"?><office:document-content "
                   "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                   "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                   "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body>"
                   "<office:spreadsheet><table:table table:name=\"S\">" +
                       body + "</table:table></office:spreadsheet></office:body></office:document-content>"}});
        return;
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        body += "<row r=\"" + std::to_string(r + 1) + "\">";
        for (std::size_t c = 0; c < rows[r].size(); ++c)
            if (!rows[r][c].empty())
                body += "<c r=\"" + std::string(1, static_cast<char>('A' + c)) +
                        std::to_string(r + 1) + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" +
                        Escaped(rows[r][c]) + "</t></is></c>";
        body += "</row>";
    }
    WriteWorkbook(path, body, "");
}

// A workbook whose first sheet's rows are given as XML, with styles.xml
// when styles is not empty.
void WriteWorkbook(const std::string& path, const std::string& rows, const std::string& styles) {
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    WriteZip(path,
             {{"[Content_Types].xml",
               "<?xml version=\"1.0\"?><Types "
               "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
              {"_rels/.rels", "<?xml version=\"1.0\"?><Relationships "
                              "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                              "<Relationship Id=\"rId1\" Type=\"" +
                                  rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
              {"xl/workbook.xml", "<?xml version=\"1.0\"?><workbook xmlns=\"" + main + "\" xmlns:r=\"" +
                                      rel + "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"
                                            "</sheets></workbook>"},
              {"xl/_rels/workbook.xml.rels",
               "<?xml version=\"1.0\"?><Relationships "
               "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
               "<Relationship Id=\"rId1\" Type=\"" +
                   rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" +
                   rel + "/styles\" Target=\"/xl/styles.xml\"/></Relationships>"},
              {"xl/styles.xml", "<?xml version=\"1.0\"?><styleSheet xmlns=\"" + main + "\">" + styles +
                                    "</styleSheet>"},
              {"xl/worksheets/sheet1.xml", "<?xml version=\"1.0\"?><worksheet xmlns=\"" + main +
                                               "\"><sheetData>" + rows + "</sheetData></worksheet>"}});
}

std::string ReadText(const std::string& path) {
    const Bytes bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The names of data/mangled.csv: the table of names spreadsheets mangle.
std::vector<std::vector<std::string>> Mangled() {
    auto records = ParseCsv(ReadText(kData + "/mangled.csv"));
    records.erase(records.begin());
    return records;
}

// A blank image given the names of data/mangled.csv.
std::string MangledImage(const TempDir& dir, const std::string& name) {
    const std::string image = dir / name;
    EXPECT_EQ(Tool({"new", image}).status, 0);
    const Result r = Tool({"import", image, kData + "/mangled.csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    return image;
}

// What import --dry-run prints for names set on a blank image.
std::string ChangesFromBlank(const std::vector<std::vector<std::string>>& names) {
    std::string out;
    for (const auto& row : names) {
        std::string quoted;
        for (char c : row[1])
            quoted += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
        out += row[0] + ": \"\" -> \"" + quoted + "\"\n";
    }
    return out;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(Export, MangleProneNamesComeBackExactlyFromBothFormats) {
    TempDir dir;
    const std::string image = MangledImage(dir, "m.kx");
    const std::string blank = dir / "blank.kx";
    ASSERT_EQ(Tool({"new", blank}).status, 0);
    const auto names = Mangled();
    for (const char* format : kFormats) {
        SCOPED_TRACE(format);
        const std::string sheet = dir / (std::string("names.") + format);
        const Result exported = Tool({"export", image, sheet});
        ASSERT_EQ(exported.status, 0) << exported.err;
        EXPECT_EQ(exported.err, "");
        // Text cells only: nothing a spreadsheet would compute or convert.
        if (std::string(format) == "ods") {
            const std::string content = ReadEntry(sheet, "content.xml");
            EXPECT_EQ(Count(content, "<table:table-cell "),
                      Count(content, "office:value-type=\"string\""));
            EXPECT_EQ(Count(content, "<table:table-row>"), 1 + FileOrder().size());
            EXPECT_EQ(content.find("table:formula"), std::string::npos);
            EXPECT_EQ(ReadEntry(sheet, "mimetype"), "application/vnd.oasis.opendocument.spreadsheet");
            // Stored first, so its bytes stand at a fixed place.
            EXPECT_EQ(ReadText(sheet).substr(30, 8), "mimetype");
            EXPECT_NE(ReadText(sheet).find("mimetypeapplication/vnd.oasis"), std::string::npos);
        } else {
            const std::string cells = ReadEntry(sheet, "xl/worksheets/sheet1.xml");
            EXPECT_EQ(Count(cells, "<c "), Count(cells, " t=\"s\""));
            EXPECT_EQ(cells.find("<f>"), std::string::npos);
        }
        const Result dry = Tool({"import", "--dry-run", blank, sheet});
        EXPECT_EQ(dry.status, 0) << dry.err;
        EXPECT_EQ(dry.err, "");
        EXPECT_EQ(dry.out, ChangesFromBlank(names));
        const Result same = Tool({"import", "--dry-run", image, sheet});
        EXPECT_EQ(same.out, "");
        EXPECT_EQ(same.err, "");
    }
}

TEST(Export, EveryPrintableLatin1NameRoundTripsOntoABlankImage) {
    for (const char* format : kFormats) {
        SCOPED_TRACE(format);
        TempDir dir;
        const std::string source = RandomImage(dir, "s.kx", 31);
        const std::string blank = dir / "blank.kx";
        ASSERT_EQ(Tool({"new", blank}).status, 0);
        const std::string sheet = dir / (std::string("all.") + format);
        ASSERT_EQ(Tool({"export", source, sheet}).status, 0);
        const Result r = Tool({"import", blank, sheet});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(Tool({"list", "--csv", blank}).out, Tool({"list", "--csv", source}).out);
    }
}

TEST(Export, ColumnsForReadingAndAFrozenHeaderRow) {
    TempDir dir;
    const std::string image = MangledImage(dir, "m.kx");
    ASSERT_EQ(Tool({"export", image, dir / "n.ods"}).status, 0);
    ASSERT_EQ(Tool({"export", image, dir / "n.xlsx"}).status, 0);
    const std::string content = ReadEntry(dir / "n.ods", "content.xml");
    // The header, then a sound with its kind, bank and group; then a drum.
    for (const char* part :
         {"<text:p>item</text:p></table:table-cell><table:table-cell table:style-name=\"ce2\" "
          "office:value-type=\"string\"><text:p>kind</text:p>",
          "<text:p>bank</text:p>", "<text:p>group or kit</text:p>", "<text:p>U1.G1.S2</text:p>",
          "<text:p>sound</text:p>", "<text:p>=1+1</text:p>", "<text:p>User 1</text:p>",
          "<text:p>U1.K1.D1</text:p>", "<text:p>drum</text:p>",
          // Spaces a reader may fold away go as elements.
          "<text:p><text:s/><text:s/>two spaces</text:p>", "<text:p>a <text:s/><text:s/>b</text:p>",
          "table:table-header-rows", "style:column-width="})
        EXPECT_NE(content.find(part), std::string::npos) << part;
    const std::string settings = ReadEntry(dir / "n.ods", "settings.xml");
    EXPECT_NE(settings.find("\"VerticalSplitMode\" config:type=\"short\">2<"), std::string::npos);
    EXPECT_NE(settings.find("\"VerticalSplitPosition\" config:type=\"int\">1<"), std::string::npos);
    const std::string sheet = ReadEntry(dir / "n.xlsx", "xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find("<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" "
                         "state=\"frozen\"/>"),
              std::string::npos);
    EXPECT_EQ(Count(sheet, "customWidth=\"1\""), 5u);
    // Widths fit the longest text with a margin: the item column "U1.K1.D128",
    // the name column "=HYPERLINK("x")".
    EXPECT_NE(sheet.find("<col min=\"1\" max=\"1\" width=\"12.7"), std::string::npos);
    EXPECT_NE(sheet.find("<col min=\"3\" max=\"3\" width=\"17.7"), std::string::npos);
    const std::string strings = ReadEntry(dir / "n.xlsx", "xl/sharedStrings.xml");
    for (const char* part : {">group or kit<", ">=HYPERLINK(\"x\")<", ">Caf\xC3\xA9<",
                             ">_x005F_x0041_<", ">  two spaces<"})
        EXPECT_NE(strings.find(part), std::string::npos) << part;
}

TEST(Export, CsvIsWhatListCsvPrints) {
    TempDir dir;
    const std::string image = RandomImage(dir, "c.kx", 32);
    ASSERT_EQ(Tool({"export", image, dir / "names.CSV"}).status, 0);
    EXPECT_EQ(ReadText(dir / "names.CSV"), Tool({"list", "--csv", image}).out);
}

TEST(Export, WritesWholeOrNotAtAllAndReplacesOnlyWithForce) {
    TempDir dir;
    const std::string image = MangledImage(dir, "w.kx");
    for (const char* format : {"ods", "xlsx", "csv"}) {
        SCOPED_TRACE(format);
        const std::string target = dir / (std::string("names.") + format);
        WriteText(target, "keep me");
        Result r = Tool({"export", image, target});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(OneLineError(r, {target, "already exists", "--force"}));
        EXPECT_EQ(ReadText(target), "keep me");
        // A disk that fills up part way leaves the old file and nothing else.
        RunOptions small;
        small.fileSizeLimit = 2000;
        r = Tool({"export", "--force", image, target}, small);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(ReadText(target), "keep me");
        r = Tool({"export", image, "--force", target});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(ReadText(target), "keep me");
        // Nor a new file half written.
        const std::string fresh = dir / (std::string("fresh.") + format);
        EXPECT_EQ(Tool({"export", image, fresh}, small).status, 2);
        EXPECT_FALSE(std::filesystem::exists(fresh));
    }
    EXPECT_EQ(qortest::Entries(dir.Path()).size(), 4u) << "a temporary was left behind";
    const Result r = Tool({"export", image, dir / "names.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(OneLineError(r, {".ods, .xlsx or .csv"}));
}

// The spreadsheet libraries are a module the tool loads when it first needs
// them: a tool without it still lists, finds and reads and writes CSV, and a
// spreadsheet it cannot write or read is refused by name, with nothing saved.
TEST(Export, WithoutItsModuleOnlySpreadsheetsAreRefused) {
    TempDir dir;
    const std::string tool = dir / "qor-tool";
    std::filesystem::copy_file(kTool, tool);
    const std::string image = MangledImage(dir, "m.kx");
    const Bytes before = ReadFileBytes(image);
    ASSERT_EQ(qortest::Run({tool, "export", image, dir / "names.csv"}).status, 0);
    EXPECT_EQ(qortest::Run({tool, "import", image, dir / "names.csv"}).status, 0);
    EXPECT_EQ(qortest::Run({tool, "find", "e", image}).out, Tool({"find", "e", image}).out);
    for (const char* format : kFormats) {
        SCOPED_TRACE(format);
        const std::string target = dir / (std::string("names.") + format);
        Result r = qortest::Run({tool, "export", image, target});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(OneLineError(r, {"the spreadsheet support is missing", "qor-tool-sheets.so"}));
        EXPECT_FALSE(std::filesystem::exists(target));
        // One the tool with its module wrote, which this one cannot read.
        ASSERT_EQ(Tool({"export", image, target}).status, 0);
        r = qortest::Run({tool, "import", image, target});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(OneLineError(r, {"the spreadsheet support is missing"}));
    }
    EXPECT_EQ(ReadFileBytes(image), before);
    // A file of that name that is no module is refused as such.
    WriteText(dir / "qor-tool-sheets.so", "not a library");
    const Result r = qortest::Run({tool, "export", image, dir / "other.ods"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(OneLineError(r, {"cannot load the spreadsheet support"}));
    EXPECT_FALSE(std::filesystem::exists(dir / "other.ods"));
}

TEST(Export, ControlCharactersGoAsPicturesThatImportRefuses) {
    TempDir dir;
    auto banks = NewBanks();
    NameOf(*banks, "U1.G1.S1") = std::string("Tab\tEnd\x7F");
    NameOf(*banks, "U1.G1.S2") = std::string("Bell\x07");
    // C1 controls XML can carry: written as the characters, refused the same.
    NameOf(*banks, "U1.G1.S3") = std::string("Next\x85Line\x9F");
    const std::string image = dir / "c.kx";
    WriteFileBytes(image, ImageBytes(*banks, kImageMinSize, 1));
    const Bytes before = ReadFileBytes(image);
    for (const char* format : kFormats) {
        SCOPED_TRACE(format);
        const std::string sheet = dir / (std::string("c.") + format);
        ASSERT_EQ(Tool({"export", image, sheet}).status, 0);
        const std::string xml = ReadEntry(sheet, std::string(format) == "ods" ? "content.xml"
                                                                               : "xl/sharedStrings.xml");
        EXPECT_NE(xml.find("Tab\xE2\x90\x89" "End\xE2\x90\xA1"), std::string::npos);
        EXPECT_NE(xml.find("Next\xC2\x85Line\xC2\x9F"), std::string::npos);
        const Result r = Tool({"import", image, sheet});
        EXPECT_EQ(r.status, 2);
        // U1.G1.S1 is the third row: after the header and U1.G1.
        EXPECT_TRUE(OneLineError(r, {sheet + ": C3: U1.G1.S1", "control character 0x09"}));
        EXPECT_TRUE(SameBytes(ReadFileBytes(image), before));
    }
}

TEST(Import, FilesCalcSavedShowExactlyTheEditMadeThere) {
    TempDir dir;
    const std::string image = MangledImage(dir, "m.kx");
    const Bytes before = ReadFileBytes(image);
    // "1/2" typed into a name cell stays text, as the cell is formatted as
    // text; saved in the same format, or only opened and saved in the other.
    const std::pair<const char*, const char*> kSaved[] = {
        {"calc-edited.ods", "U1.G1: \"007\" -> \"1/2\"\n"},
        {"calc-edited.xlsx", "U1.G1: \"007\" -> \"1/2\"\n"},
        {"calc-converted.ods", ""},
        {"calc-converted.xlsx", ""},
    };
    for (const auto& [fixture, changes] : kSaved) {
        SCOPED_TRACE(fixture);
        const Result r = Tool({"import", "--dry-run", image, kData + "/" + fixture});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, changes);
        EXPECT_TRUE(SameBytes(ReadFileBytes(image), before));
    }
    // Recognised by content: the names say nothing.
    std::filesystem::copy_file(kData + "/calc-edited.xlsx", dir / "names.csv");
    const Result r = Tool({"import", image, dir / "names.csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(NameOf(*LoadBanks(image), "U1.G1"), "1/2");
    EXPECT_EQ(NameOf(*LoadBanks(image), "U1.K1"), "=HYPERLINK(\"x\")");
}

TEST(Import, CellsTypedAsNumbersOrDatesAreTakenAsShownWithAWarning) {
    struct Typed {
        const char* item;
        const char* shown;
        const char* cell;
        const char* kind; // in the .ods; the .xlsx may say less
    };
    const Typed kTyped[] = {
        {"U1.G1", "7", "B2", "a number"},          {"U1.G1.S1", "03/04/26", "B3", "a date"},
        {"U1.G1.S2", "2", "B4", "a formula"},      {"U1.G1.S3", "12:30", "B5", "a time"},
        {"U1.G1.S4", "50%", "B6", "a percentage"}, {"U1.G1.S5", "2.50", "B7", "a number"},
        {"U1.G1.S6", "100000", "B8", "a number"},  {"U1.G1.S7", "1999-12-31", "B9", "a date"},
        {"U1.G1.S8", "-5", "B10", "a number"},
    };
    for (const char* format : kFormats) {
        SCOPED_TRACE(format);
        TempDir dir;
        const std::string image = dir / "t.kx";
        ASSERT_EQ(Tool({"new", image}).status, 0);
        const std::string fixture = kData + "/calc-typed." + format;
        const Result r = Tool({"import", image, fixture});
        ASSERT_EQ(r.status, 0) << r.err;
        auto banks = LoadBanks(image);
        EXPECT_EQ(NameOf(*banks, "U1.G2"), "Plain");
        for (const Typed& t : kTyped) {
            SCOPED_TRACE(t.item);
            EXPECT_EQ(NameOf(*banks, t.item), t.shown);
            const std::string warning = "qor-tool: warning: " + fixture + ": " + t.cell + ": holds ";
            const std::size_t at = r.err.find(warning);
            ASSERT_NE(at, std::string::npos) << r.err;
            const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
            EXPECT_NE(line.find(std::string("\"") + t.shown + "\""), std::string::npos) << line;
            if (std::string(format) == "ods") {
                EXPECT_NE(line.find(t.kind), std::string::npos) << line;
            }
        }
        EXPECT_EQ(Count(r.err, "\n"), std::size(kTyped));
    }
}

TEST(Import, NumbersInAWorkbookAreTakenAsTheirFormatShowsThem) {
    struct Shown {
        const char* value;
        const char* format; // a code, or a built-in format's number
        const char* shown;
        const char* kind;
    };
    const Shown kShown[] = {
        {"3", "0", "3", "a number"},
        {"0.30000000000000004", "0", "0.3", "a number"},
        {"1E+20", "0", "1E+20", "a number"},
        {"-2.5", "0", "-2.5", "a number"},
        {"7", "49", "7", "a number"},
        {"1234567", "#,##0", "1,234,567", "a number"},
        {"1234.5", "4", "1,234.50", "a number"},
        {"-1234", "#,##0 ;(#,##0)", "(1,234)", "a number"},
        {"12345", "0.00E+00", "1.23E+04", "a number"},
        {"0.125", "0.0%", "12.5%", "a number"},
        {"5", "\"#\"0", "#5", "a number"},
        {"46085", "14", "03-04-26", "a date"},
        {"46085.75", "yyyy-mm-dd hh:mm", "2026-03-04 18:00", "a date"},
        {"44927", "mmmm d, yyyy", "January 1, 2023", "a date"},
        {"44927", "[$-409]ddd d mmm", "Sun 1 Jan", "a date"},
        {"0.5", "h:mm AM/PM", "12:00 PM", "a time"},
        {"1.5", "[h]:mm:ss", "36:00:00", "a time"},
    };
    // Case i names the sound i of bank 1, groups in turn.
    auto SoundOf = [](std::size_t i) {
        return "U1.G" + std::to_string(i / 8 + 1) + ".S" + std::to_string(i % 8 + 1);
    };
    std::string styles = "<numFmts>", xfs = "<cellXfs>", rows = "<row r=\"1\"><c r=\"A1\" "
                                                                  "t=\"inlineStr\"><is><t>item</t></is></c><c r=\"B1\" "
                                                                  "t=\"inlineStr\"><is><t>name</t></is></c></row>";
    for (std::size_t i = 0; i < std::size(kShown); ++i) {
        const Shown& c = kShown[i];
        std::string id = c.format;
        if (!std::all_of(id.begin(), id.end(), ::isdigit)) {
            id = std::to_string(164 + i);
            styles += "<numFmt numFmtId=\"" + id + "\" formatCode=\"" + Escaped(c.format) + "\"/>";
        }
        xfs += "<xf numFmtId=\"" + id + "\"/>";
        const std::string row = std::to_string(i + 2);
        rows += "<row r=\"" + row + "\"><c r=\"A" + row + "\" t=\"inlineStr\"><is><t>" +
                SoundOf(i) + "</t></is></c><c r=\"B" + row + "\" s=\"" + std::to_string(i) +
                "\"><v>" + c.value + "</v></c></row>";
    }
    TempDir dir;
    const std::string image = dir / "n.kx";
    ASSERT_EQ(Tool({"new", image}).status, 0);
    const std::string sheet = dir / "numbers.xlsx";
    WriteWorkbook(sheet, rows, styles + "</numFmts>" + xfs + "</cellXfs>");
    const Result r = Tool({"import", image, sheet});
    ASSERT_EQ(r.status, 0) << r.err;
    auto banks = LoadBanks(image);
    for (std::size_t i = 0; i < std::size(kShown); ++i) {
        const Shown& c = kShown[i];
        SCOPED_TRACE(std::string(c.value) + " as " + c.format);
        EXPECT_EQ(NameOf(*banks, SoundOf(i)), c.shown);
        EXPECT_NE(r.err.find(sheet + ": B" + std::to_string(i + 2) + ": holds " + c.kind +
                             ", taken as the text it shows: \"" + c.shown + "\""),
                  std::string::npos)
            << r.err;
    }
}

TEST(Import, RefusalsNameTheCellAndNothingIsSaved) {
    struct Refused {
        const char* title;
        Rows rows;
        const char* where;
        const char* reason;
    };
    const Refused kRefusedSheets[] = {
        {"unknown item", {{"item", "name"}, {"U1.G1", "Fine"}, {"U3.G1", "x"}}, ": A3: ", "bank 3"},
        {"malformed item", {{"item", "name"}, {"U1.G1", "Fine"}, {"Group", "x"}}, ": A3: ", "malformed"},
        {"repeated item",
         {{"item", "name"}, {"U1.G4", "One"}, {"U1.G2", "Two"}, {"u1.g4", "Again"}},
         ": A4: ",
         "already named in A2"},
        {"outside Latin-1",
         {{"note", "name", "item"}, {"", "Fine", "U1.G1"}, {"x", "Price \xE2\x82\xAC", "U1.G2"}},
         ": B3: U1.G2",
         "U+20AC"},
        {"C1 control", {{"item", "name"}, {"U1.G1", "Next\xC2\x85"}}, ": B2: U1.G1", "control"},
        {"control picture", {{"item", "name"}, {"U1.G1", "A\xE2\x90\x80"}}, ": B2: U1.G1", "control character 0x00"},
        {"name without item", {{"item", "name"}, {"U1.G1", "Fine"}, {"", "Lost"}}, ": B3: ", "no item in A3"},
        {"no item header", {{"items", "name"}, {"U1.G1", "x"}}, ": A1: ", "item and name"},
        {"headers twice", {{"item", "name", "Name"}, {"U1.G1", "x", "y"}}, ": C1: ", "second column headed name"},
        {"empty sheet", {}, ": ", "empty"},
    };
    for (const char* format : kFormats) {
        for (const Refused& c : kRefusedSheets) {
            SCOPED_TRACE(std::string(format) + ": " + c.title);
            TempDir dir;
            const std::string image = RandomImage(dir, "a.kx", 9);
            const Bytes before = ReadFileBytes(image);
            const std::string sheet = dir / (std::string("bad.") + format);
            WriteSheet(sheet, format, c.rows);
            const Result r = Tool({"import", image, sheet});
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(OneLineError(r, {sheet + c.where, c.reason}));
            EXPECT_TRUE(SameBytes(ReadFileBytes(image), before));
        }
    }
}

TEST(Import, SheetsFromOtherProgramsAreReadByTheirHeaders) {
    // Columns in any order, others ignored, rows with no item nor name
    // skipped, an empty name cell clearing the name.
    for (const char* format : kFormats) {
        SCOPED_TRACE(format);
        TempDir dir;
        const std::string image = RandomImage(dir, "o.kx", 12);
        const std::string sheet = dir / (std::string("o.") + format);
        WriteSheet(sheet, format,
                   {{"Note", "NAME", "Item"},
                    {"first", "Strings", "U1.G3"},
                    {"just a note"},
                    {"", "", "U2.K1.D7"},
                    {"", "=SUM(A1:A2)", "u1.g3.s1"}});
        const Result r = Tool({"import", image, sheet});
        ASSERT_EQ(r.status, 0) << r.err;
        auto banks = LoadBanks(image);
        EXPECT_EQ(NameOf(*banks, "U1.G3"), "Strings");
        EXPECT_EQ(NameOf(*banks, "U2.K1.D7"), "");
        EXPECT_EQ(NameOf(*banks, "U1.G3.S1"), "=SUM(A1:A2)");
    }
}

TEST(Import, DamagedOrHostileSpreadsheetsAreRefusedAndNothingIsSaved) {
    TempDir dir;
    const std::string image = MangledImage(dir, "d.kx");
    ASSERT_EQ(Tool({"export", image, dir / "good.ods"}).status, 0);
    ASSERT_EQ(Tool({"export", image, dir / "good.xlsx"}).status, 0);
    const Bytes before = ReadFileBytes(image);
    const std::string ods = ReadText(dir / "good.ods"), xlsx = ReadText(dir / "good.xlsx");
    const std::string mime = "application/vnd.oasis.opendocument.spreadsheet";
    const std::string head = "<?xml version=\"1.0\"?>";
    const std::string office =
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\">";
    struct Damaged {
        const char* title;
        std::function<void(const std::string&)> make;
        const char* reason;
    };
    auto bytes = [](const std::string& text) {
        return [text](const std::string& path) { WriteText(path, text); };
    };
    auto zip = [](std::vector<std::pair<std::string, std::string>> entries) {
        return [entries](const std::string& path) { WriteZip(path, entries); };
    };
    // A byte in the middle of the deflated content flipped: its CRC fails.
    std::string flipped = ods;
    flipped[flipped.size() / 2] ^= 0x55;
    // A bomb that says it holds 1000 bytes: its sizes in both headers lowered.
    const std::string bomb = dir / "bomb.zip";
    WriteZip(bomb, {{"mimetype", mime}, {"content.xml", head + office + std::string(200u << 20, ' ')}});
    std::string liar = ReadText(bomb);
    // Where each header keeps the uncompressed size, and the entry's name.
    for (const auto& [header, size, name] : {std::tuple{"PK\x03\x04", 22, 30}, {"PK\x01\x02", 24, 46}})
        for (std::size_t at = liar.find(header); at != std::string::npos; at = liar.find(header, at + 4))
            if (liar.compare(at + name, 11, "content.xml") == 0)
                liar.replace(at + size, 4, std::string("\xE8\x03\0\0", 4));
    ASSERT_EQ(liar.size(), ReadText(bomb).size());
    ASSERT_NE(liar, ReadText(bomb));
    const Damaged kDamaged[] = {
        {"a bomb that lies about its size", bytes(liar), "inflates to more than"},
        {"truncated .ods", bytes(ods.substr(0, ods.size() / 2)), "truncated"},
        {"truncated .xlsx", bytes(xlsx.substr(0, xlsx.size() - 30)), "truncated"},
        {"a flipped byte", bytes(flipped), "damaged"},
        {"only a zip's first bytes", bytes("PK\x03\x04"), "truncated"},
        {"text named .ods", bytes("item,name\r\nU1.G1,x\r\n"), "not a zip archive"},
        {"not a spreadsheet", zip({{"mimetype", "application/vnd.oasis.opendocument.text"}}),
         "not a spreadsheet"},
        {"no content", zip({{"mimetype", mime}}), "no content.xml"},
        {"neither", zip({{"readme.txt", "hello"}}), "neither an .ods nor an .xlsx"},
        {"malformed XML", zip({{"mimetype", mime}, {"content.xml", head + office + "<a></b>"}}),
         "mismatched tag"},
        {"entities",
         zip({{"mimetype", mime},
              {"content.xml", head + "<!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
                                     "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>" + office + "&b;"}}),
         "document type"},
        // 200 MiB of spaces deflate to about 200 KB.
        {"zip bomb", zip({{"mimetype", mime}, {"content.xml", head + office + std::string(200u << 20, ' ')}}),
         "inflates to more than"},
        {"no sheet", zip({{"mimetype", mime}, {"content.xml", head + office + "</office:document-content>"}}),
         "no sheet"},
        {"workbook without sheets", zip({{"[Content_Types].xml", "<Types/>"}}), "no workbook"},
    };
    const long floor = Tool({"--version"}).maxResidentKiB;
    for (const Damaged& c : kDamaged) {
        SCOPED_TRACE(c.title);
        const std::string sheet =
            dir / (std::string(c.title).find("xlsx") != std::string::npos ? "bad.xlsx" : "bad.ods");
        c.make(sheet);
        for (const char* dry : {"--dry-run", "--"}) {
            const Result r = Tool({"import", dry, image, sheet});
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(OneLineError(r, {sheet + ": damaged or not a spreadsheet", c.reason}));
            EXPECT_LT(r.maxResidentKiB, floor + 64 * 1024);
            EXPECT_TRUE(SameBytes(ReadFileBytes(image), before));
        }
    }
}

TEST(Import, RoundTripThroughCalcWhereItIsInstalled) {
    const char* path = std::getenv("PATH");
    std::string soffice;
    for (std::string rest = path ? path : ""; !rest.empty();) {
        const std::size_t colon = rest.find(':');
        const std::string folder = rest.substr(0, colon);
        if (!folder.empty() && ::access((folder + "/soffice").c_str(), X_OK) == 0) {
            soffice = folder + "/soffice";
            break;
        }
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
    if (soffice.empty())
        GTEST_SKIP() << "soffice is not installed";
    TempDir dir;
    const std::string image = MangledImage(dir, "m.kx");
    const std::string blank = dir / "blank.kx";
    ASSERT_EQ(Tool({"new", blank}).status, 0);
    for (const auto& [from, to] : {std::pair{"ods", "xlsx"}, {"xlsx", "ods"}}) {
        SCOPED_TRACE(from);
        const std::string ours = dir / (std::string("ours.") + from);
        ASSERT_EQ(Tool({"export", image, ours}).status, 0);
        std::filesystem::create_directories(dir / "calc");
        // Calc keeps its profile under HOME: a fresh one here.
        const Result converted =
            qortest::Run({"env", "HOME=" + std::string(dir / "calc"), soffice, "--headless",
                          "--convert-to", to, "--outdir", dir / "calc", ours});
        ASSERT_EQ(converted.status, 0) << converted.err;
        const std::string saved = dir / (std::string("calc/ours.") + to);
        const Result same = Tool({"import", "--dry-run", image, saved});
        EXPECT_EQ(same.status, 0) << same.err;
        EXPECT_EQ(same.out, "");
        EXPECT_EQ(same.err, "");
        EXPECT_EQ(Tool({"import", "--dry-run", blank, saved}).out, ChangesFromBlank(Mangled()));
    }
}

TEST(Export, AFailingSystemCallLeavesTheOldFileOrNoneAndNoTemporary) {
    if (::access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is not installed";
    // The first call fails: the first write is the new file's, the message's comes later.
    struct Fault {
        const char* call;
        bool force; // replacing a file, or writing a new one
    };
    const Fault kFaults[] = {{"write", true},  {"write", false}, {"fsync", true},
                             {"fsync", false}, {"renameat", true}, {"renameat2", false}};
    TempDir dir;
    const std::string image = MangledImage(dir, "f.kx");
    for (const char* format : {"ods", "xlsx", "csv"}) {
        for (const Fault& fault : kFaults) {
            SCOPED_TRACE(std::string(format) + ": " + fault.call + (fault.force ? " --force" : ""));
#ifdef __SANITIZE_ADDRESS__
            // The sanitizer's runtime makes writes of its own first.
            if (std::string(fault.call) == "write")
                continue;
#endif
            const std::string target = dir / (std::string("names.") + format);
            std::filesystem::remove(target);
            if (fault.force)
                WriteText(target, "keep me");
            RunOptions options;
            options.prefix = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                              std::string("trace=") + fault.call, "-e",
                              std::string("inject=") + fault.call + ":error=EIO:when=1"};
            const Result r = Tool({"export", fault.force ? "--force" : "--", image, target}, options);
            if (r.status != 2 && r.err.find("ptrace") != std::string::npos)
                GTEST_SKIP() << "strace cannot trace here: " << r.err;
            EXPECT_EQ(r.status, 2);
            EXPECT_TRUE(OneLineError(r, {target}));
            if (fault.force)
                EXPECT_TRUE(ReadText(target) == "keep me") << "replaced";
            else
                EXPECT_FALSE(qortest::Exists(target));
            EXPECT_EQ(qortest::Entries(dir.Path()).size(), fault.force ? 2u : 1u)
                << "a temporary was left behind";
        }
    }
}
