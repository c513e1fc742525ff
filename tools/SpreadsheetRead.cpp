// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/Spreadsheet.h"

#include "base/TerminalText.h"
#include "model/ItemName.h"
#include "tools/ToolError.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <expat.h>
#include <functional>
#include <map>
#include <memory>
#include <zip.h>

namespace Sheet {

namespace {

// What a hostile archive may make us do: entries to look through, bytes to
// inflate for one of them, cells to keep, characters in one cell.
constexpr zip_int64_t kMaxEntries = 10000;
// Bounds one entry as inflated, not the archive as a whole: 64u << 20 is 67,108,864 bytes.
// Archive::Stream holds an entry to it twice, by the size its header gives and by the bytes that
// really come out.
constexpr std::uint64_t kMaxEntrySize = 64u << 20;
// 131,072. Besides the cells it bounds the shared strings, the custom number formats and the cell
// styles, so those tables cannot grow without end either.
constexpr std::size_t kMaxCells = 1u << 17;
// 16 MiB for the text of all cells together, added up by CellSink. It is needed beside the
// per-cell bound because a repeated cell or a shared string costs the file a few bytes but a full
// copy here each time.
constexpr std::size_t kMaxTextTotal = 16u << 20;
// 65,536 bytes. Unlike the other bounds this one does not refuse the file: AppendCapped drops what
// goes beyond it.
constexpr std::size_t kMaxCellText = 1u << 16;
// 16,777,216 rows and 16,384 columns. Repeat counts and references are held to these before they
// are added up or multiplied, and CellSink::Add refuses a cell that still lies outside.
constexpr std::size_t kMaxRow = 1u << 24, kMaxColumn = 1u << 14;

// Every refusal of a file in this reader goes through here, so that the message begins with the
// path. It never returns, which lets callers such as FormatOf end on it without a return value.
[[noreturn]] void Damaged(const std::string& path, const std::string& why) {
    throw CToolError(path + ": damaged or not a spreadsheet: " + why);
}

// Opens the bytes as a read-only zip archive and gives its entries out by name. The bytes are not
// copied: they must stay in place as long as the Archive lives, because libzip reads from them at
// each Stream.
class Archive {
public:
    Archive(std::string_view bytes, const std::string& path) : m_Path(path) {
        zip_error_t error;
        zip_error_init(&error);
        // The 0 tells libzip not to free the buffer, which belongs to the caller.
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        if (source)
            m_Zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
        if (!m_Zip) {
            // The text belongs to the error and goes with zip_error_fini, so it is copied first.
            // The source is freed here because libzip takes it over only when the open succeeds;
            // once m_Zip is set, closing the archive frees it.
            const std::string why = zip_error_strerror(&error);
            zip_error_fini(&error);
            if (source)
                zip_source_free(source);
            Damaged(path, "the zip archive cannot be read (" + why + "); is it truncated?");
        }
        if (zip_get_num_entries(m_Zip, 0) > kMaxEntries)
            Damaged(path, "the archive has more than " + std::to_string(kMaxEntries) + " entries");
    }
    // Discarding rather than closing: nothing was changed, so nothing is to be written back.
    ~Archive() {
        if (m_Zip)
            zip_discard(m_Zip);
    }
    // A copy would discard the same zip handle twice.
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    bool Has(const std::string& name) const { return zip_name_locate(m_Zip, name.c_str(), 0) >= 0; }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        const zip_int64_t count = zip_get_num_entries(m_Zip, 0);
        for (zip_int64_t i = 0; i < count; ++i)
            if (const char* name = zip_get_name(m_Zip, static_cast<zip_uint64_t>(i), 0))
                names.emplace_back(name);
        return names;
    }

    // The entry's bytes in pieces, inflated and checked (CRC), no more than
    // kMaxEntrySize of them whatever its header claims.
    void Stream(const std::string& name, const std::function<bool(const char*, std::size_t)>& take) {
        const zip_int64_t index = zip_name_locate(m_Zip, name.c_str(), 0);
        if (index < 0)
            Damaged(m_Path, "it has no " + name);
        zip_stat_t st;
        if (zip_stat_index(m_Zip, static_cast<zip_uint64_t>(index), 0, &st) != 0)
            Fail(name);
        // Refuses early when the header admits to too much, before anything is inflated. The count
        // in the loop below holds whether or not the header gives a size.
        if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaxEntrySize)
            TooLarge(name);
        const std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(
            zip_fopen_index(m_Zip, static_cast<zip_uint64_t>(index), 0), &zip_fclose);
        if (!file)
            Fail(name);
        char buffer[1 << 16];
        std::uint64_t total = 0;
        for (;;) {
            const zip_int64_t got = zip_fread(file.get(), buffer, sizeof buffer);
            if (got < 0)
                Damaged(m_Path, name + " cannot be read (" +
                                    zip_error_strerror(zip_file_get_error(file.get())) + ")");
            // Counted and checked before the piece is handed on, so take never sees more than
            // kMaxEntrySize bytes in all.
            total += static_cast<std::uint64_t>(got);
            if (total > kMaxEntrySize)
                TooLarge(name);
            if (!take(buffer, static_cast<std::size_t>(got)) || got == 0)
                return;
        }
    }

    // For entries expected to hold one short line, such as mimetype. It stops once 4096 bytes or
    // more have come, but keeps the whole piece that got it there, so the result can be as long as
    // one 64 KiB piece; callers cut it before they show it.
    std::string ReadSmall(const std::string& name) {
        std::string out;
        Stream(name, [&](const char* data, std::size_t size) {
            out.append(data, size);
            return out.size() < 4096;
        });
        return out;
    }

private:
    [[noreturn]] void Fail(const std::string& name) {
        Damaged(m_Path, name + " cannot be read (" + zip_error_strerror(zip_get_error(m_Zip)) + ")");
    }
    [[noreturn]] void TooLarge(const std::string& name) {
        Damaged(m_Path, name + " inflates to more than " + std::to_string(kMaxEntrySize >> 20) +
                            " MiB");
    }

    std::string m_Path;
    zip_t* m_Zip = nullptr;
};

// Element and attribute names arrive as "namespace\nlocal".
constexpr char kSeparator = '\n';

// Splits a name as expat reports it: "urn:x\ntable" gives space "urn:x" and local "table", a name
// without a namespace an empty space. Both are views into expat's string and hold only during the
// callback that received it.
struct Name {
    std::string_view space, local;
    explicit Name(const char* full) {
        const std::string_view name(full);
        const std::size_t at = name.find(kSeparator);
        if (at == std::string_view::npos) {
            local = name;
        } else {
            space = name.substr(0, at);
            local = name.substr(at + 1);
        }
    }
};

// expat passes attributes as name, value, name, value and a null at the end, hence the steps of
// two. An attribute without a prefix has no namespace, even when its element has one, so the
// attributes of .xlsx parts are looked up with an empty space. Returns null when the attribute is
// absent.
const char* Attribute(const char** attributes, std::string_view space, std::string_view local) {
    for (const char** a = attributes; *a; a += 2) {
        const Name name(*a);
        if (name.local == local && name.space == space)
            return a[1];
    }
    return nullptr;
}

// Parses one entry of the archive as XML, without document type
// declarations (so without entities) and with expat's limits on
// amplification. The handler's calls come through the three callbacks.
class XmlEntry {
public:
    using Start = std::function<void(const Name&, const char**)>;
    using End = std::function<void(const Name&)>;
    using Text = std::function<void(std::string_view)>;

    // The callbacks are kept for the whole parse and may refer to variables of the caller. One
    // XmlEntry serves one Parse: m_bFinished, m_Refusal and m_Error are not reset.
    XmlEntry(Start start, End end, Text text)
        : m_Start(std::move(start)), m_End(std::move(end)), m_Text(std::move(text)) {}

    // Stops the parse early, without a fault: what is wanted has been read.
    void Finish() {
        // The flag is needed beside the stop, since expat may still deliver an end tag after it,
        // as for an empty element stopped in its start handler. It also tells Parse that the error
        // XML_Parse then returns is no damage.
        m_bFinished = true;
        XML_StopParser(m_Parser, XML_FALSE);
    }

    // Feeds the entry to expat piece by piece as Archive::Stream inflates it, so the XML is never
    // held whole in memory. It throws for malformed XML, for a document type and for whatever a
    // callback threw, and returns normally after Finish.
    void Parse(Archive& archive, const std::string& entry, const std::string& path) {
        const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
            XML_ParserCreateNS(nullptr, kSeparator), &XML_ParserFree);
        if (!parser)
            throw std::bad_alloc();
        m_Parser = parser.get();
        XML_SetUserData(m_Parser, this);
        XML_SetElementHandler(
            m_Parser,
            [](void* self, const char* name, const char** attributes) {
                // expat is a C library and knows only a plain function and a pointer, so the
                // object comes back through the user data. Each call goes through Guard, which
                // keeps an exception from unwinding through expat.
                auto* me = static_cast<XmlEntry*>(self);
                if (!me->m_bFinished)
                    me->Guard([&] { me->m_Start(Name(name), attributes); });
            },
            [](void* self, const char* name) {
                auto* me = static_cast<XmlEntry*>(self);
                if (!me->m_bFinished)
                    me->Guard([&] { me->m_End(Name(name)); });
            });
        // expat may hand over one run of text in several calls, for instance around a line break
        // or a character reference. Text callbacks must therefore append, and decoding has to wait
        // for the end tag.
        XML_SetCharacterDataHandler(m_Parser, [](void* self, const char* text, int size) {
            auto* me = static_cast<XmlEntry*>(self);
            if (!me->m_bFinished)
                me->Guard([&] { me->m_Text(std::string_view(text, static_cast<std::size_t>(size))); });
        });
        XML_SetStartDoctypeDeclHandler(
            m_Parser, [](void* self, const char*, const char*, const char*, int) {
                auto* me = static_cast<XmlEntry*>(self);
                // Refusing at the start of the declaration means that no entity in it is ever
                // declared, let alone expanded. m_bFinished stays false, so Parse reports this as
                // damage and not as an early finish.
                me->m_Refusal = "it declares a document type, which a spreadsheet has no need of";
                XML_StopParser(me->m_Parser, XML_FALSE);
            });
        XML_SetParamEntityParsing(m_Parser, XML_PARAM_ENTITY_PARSING_NEVER);
        bool ended = false;
        archive.Stream(entry, [&](const char* data, std::size_t size) {
            // The empty piece at the end of the stream is what makes expat check that the document
            // is complete; without it a file cut off between two tags would pass.
            const bool last = size == 0;
            if (XML_Parse(m_Parser, data, static_cast<int>(size), last) == XML_STATUS_ERROR) {
                // The order matters. A kept exception comes first because Guard sets m_bFinished
                // too, and testing that flag first would swallow it. Then comes the wanted stop,
                // then the refusal with its own words, and what is left is a fault in the XML.
                if (m_Error)
                    std::rethrow_exception(m_Error);
                if (m_bFinished)
                    return false;
                if (!m_Refusal.empty())
                    Damaged(path, entry + ": " + m_Refusal);
                Damaged(path, entry + ": line " +
                                  std::to_string(XML_GetCurrentLineNumber(m_Parser)) + ": " +
                                  XML_ErrorString(XML_GetErrorCode(m_Parser)));
            }
            ended = last;
            return !last;
        });
        if (m_Error)
            std::rethrow_exception(m_Error);
        if (!ended && !m_bFinished)
            Damaged(path, entry + " ends early");
        m_Parser = nullptr;
    }

private:
    // Exceptions must not cross expat's frames: kept, and the parse stopped.
    template <class F> void Guard(F&& f) {
        // The exception is kept in m_Error and thrown again by Parse once XML_Parse has returned.
        // Setting m_bFinished keeps later callbacks from running on the half-changed state of the
        // one that failed.
        try {
            f();
        } catch (...) {
            m_Error = std::current_exception();
            m_bFinished = true;
            XML_StopParser(m_Parser, XML_FALSE);
        }
    }

    Start m_Start;
    End m_End;
    Text m_Text;
    XML_Parser m_Parser = nullptr;
    bool m_bFinished = false;
    std::string m_Refusal;
    std::exception_ptr m_Error;
};

// Cells as they come, with the bounds on how many.
class CellSink {
public:
    // The path is held by reference, so it must outlive the sink; both readers pass their own
    // parameter.
    explicit CellSink(const std::string& path) : m_Path(path) {}
    // Expects a row and column from 1. The checks come before the cell is stored, so neither a
    // huge repeat count nor a far reference can make the list grow past its bounds: the first cell
    // too many throws and ends the reading.
    void Add(std::size_t row, std::size_t column, const std::string& text, const std::string& typed) {
        if (row == 0 || column == 0 || row > kMaxRow || column > kMaxColumn)
            Damaged(m_Path, "a cell lies outside any sheet (" + std::to_string(row) + ", " +
                                std::to_string(column) + ")");
        if (m_Cells.size() >= kMaxCells)
            Damaged(m_Path, "more than " + std::to_string(kMaxCells) + " cells hold something");
        m_Bytes += text.size();
        if (m_Bytes > kMaxTextTotal)
            Damaged(m_Path, "its cells hold more than " + std::to_string(kMaxTextTotal >> 20) +
                                " MiB of text");
        m_Cells.push_back({row, column, text, typed});
    }
    // Gives the cells in row order, then column order, since an .xlsx file may name its cells in
    // any order. Cells with the same position are both kept, in the order they came. The list is
    // moved out, so call this once, at the end.
    std::vector<Cell> Take() {
        std::stable_sort(m_Cells.begin(), m_Cells.end(), [](const Cell& a, const Cell& b) {
            return a.row != b.row ? a.row < b.row : a.column < b.column;
        });
        return std::move(m_Cells);
    }

private:
    const std::string& m_Path;
    std::vector<Cell> m_Cells;
    std::size_t m_Bytes = 0;
};

// Cuts what does not fit, without a sign to the caller: with 65,530 bytes in out, a text of 10
// adds its first 6. It may be called again when out is full, and then does nothing.
void AppendCapped(std::string& out, std::string_view text) {
    if (out.size() < kMaxCellText)
        out.append(text.substr(0, kMaxCellText - out.size()));
}

// Reads a whole decimal number from an attribute. A missing, malformed, overflowing or zero value
// gives fallback, and a larger one than most gives most: with fallback 1 and most 16384, "3" gives
// 3, "0" and "3x" give 1, and "99999" gives 16384. Where 0 is a valid value, the caller must use 0
// as fallback or test for it first.
std::size_t Count(const char* value, std::size_t fallback, std::size_t most) {
    if (!value)
        return fallback;
    std::size_t n = 0;
    const char* end = value + std::strlen(value);
    const auto [at, fault] = std::from_chars(value, end, n);
    if (fault != std::errc() || at != end || n == 0)
        return fallback;
    return std::min(n, most);
}

// ---- OpenDocument --------------------------------------------------------

constexpr std::string_view kOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr std::string_view kTable = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr std::string_view kText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";

// Says what a cell held if it was not text, and gives an empty string for text or no type. A
// formula is named as one whatever its result. A type not listed here, float among them, counts as
// a number.
std::string OdsKind(const char* valueType, bool formula) {
    if (formula)
        return "a formula";
    const std::string_view type = valueType ? valueType : "";
    if (type.empty() || type == "string")
        return {};
    if (type == "date")
        return "a date";
    if (type == "time")
        return "a time";
    if (type == "boolean")
        return "a truth value";
    if (type == "percentage")
        return "a percentage";
    if (type == "currency")
        return "an amount of money";
    return "a number";
}

// Reads the first table of content.xml as a small state machine. A position there is not written
// down but follows from the cells and rows before it, so empty and covered cells must be counted
// too. The cells of a row wait in rowCells until the row ends, because the row may have to be
// repeated as a whole.
std::vector<Cell> ReadOds(Archive& archive, const std::string& path) {
    CellSink sink(path);
    bool inTable = false, inCell = false, done = false;
    // annotation and paragraph are depths, not flags: 1 in the element itself and one more for
    // each element nested in it, so they fall back to 0 exactly at its own end tag. paragraphs
    // counts those of the current cell.
    int annotation = 0, paragraph = 0, paragraphs = 0;
    std::size_t row = 0, column = 0, rowRepeat = 1, cellRepeat = 1;
    std::string text, typed, fallback;
    struct Pending {
        std::size_t column, repeat;
        std::string text, typed;
    };
    std::vector<Pending> rowCells; // the row's cells, repeated as it says when it ends
    // The callbacks are built before xml exists, yet must call its Finish. They reach it through
    // this pointer, which is set before Parse starts.
    XmlEntry* self = nullptr;
    XmlEntry xml(
        [&](const Name& name, const char** attributes) {
            if (done)
                return;
            if (!inTable) {
                if (name.space == kTable && name.local == "table")
                    inTable = true;
                return;
            }
            // A comment attached to a cell holds paragraphs of its own. Everything in it is only
            // counted, so that its text does not become part of the cell's; this test must come
            // before those for cells and paragraphs.
            if (annotation) {
                ++annotation;
                return;
            }
            if (name.space == kTable && name.local == "table-row") {
                rowRepeat = Count(Attribute(attributes, kTable, "number-rows-repeated"), 1, kMaxRow);
                column = 0;
                rowCells.clear();
            } else if (name.space == kTable &&
                       (name.local == "table-cell" || name.local == "covered-table-cell")) {
                // Covered cells, hidden below a merged one, take up columns as well; leaving them
                // out would shift the rest of the row to the left.
                inCell = true;
                cellRepeat =
                    Count(Attribute(attributes, kTable, "number-columns-repeated"), 1, kMaxColumn);
                text.clear();
                paragraphs = 0;
                const char* type = Attribute(attributes, kOffice, "value-type");
                typed = OdsKind(type, Attribute(attributes, kTable, "formula") != nullptr);
                fallback.clear();
                // Keeps the first of these attributes that is not empty, for a cell that has a
                // value but no paragraph with the text shown for it.
                for (const char* value : {"value", "date-value", "time-value", "boolean-value",
                                          "string-value"})
                    if (const char* v = Attribute(attributes, kOffice, value); v && fallback.empty())
                        fallback = v;
            } else if (inCell && name.space == kOffice && name.local == "annotation") {
                annotation = 1;
            } else if (inCell && name.space == kText && name.local == "p" && paragraph == 0) {
                // Several paragraphs in a cell become lines of one text. The break goes before
                // each but the first, so none is left at the end.
                if (paragraphs++)
                    AppendCapped(text, "\n");
                paragraph = 1;
            } else if (paragraph) {
                // Inside a paragraph, plain spaces beyond the first, tabs and line breaks are
                // elements and not characters. text:s with c="3" stands for three spaces, without
                // c for one; the count is capped before the string is made.
                ++paragraph;
                if (name.space == kText && name.local == "s")
                    AppendCapped(text, std::string(Count(Attribute(attributes, kText, "c"), 1,
                                                         kMaxCellText),
                                                   ' '));
                else if (name.space == kText && name.local == "tab")
                    AppendCapped(text, "\t");
                else if (name.space == kText && name.local == "line-break")
                    AppendCapped(text, "\n");
            }
        },
        [&](const Name& name) {
            if (done || !inTable)
                return;
            if (annotation) {
                --annotation;
                return;
            }
            if (paragraph) {
                --paragraph;
                return;
            }
            if (name.space == kTable &&
                (name.local == "table-cell" || name.local == "covered-table-cell")) {
                inCell = false;
                // The paragraphs hold the value as the spreadsheet shows it, so they win; the raw
                // value serves when there are none.
                if (paragraphs == 0 && !typed.empty())
                    text = fallback;
                if (!text.empty() || !typed.empty()) {
                    if (rowCells.size() >= kMaxCells)
                        Damaged(path, "more than " + std::to_string(kMaxCells) +
                                          " cells hold something");
                    // column is the number of columns passed so far. After an empty cell repeated
                    // three times it is 3, and the next cell lies in column 4, "D".
                    rowCells.push_back({column + 1, cellRepeat, text, typed});
                }
                column += cellRepeat;
            } else if (name.space == kTable && name.local == "table-row") {
                // Rows repeated empty (a sheet's end) are counted, not made.
                if (!rowCells.empty())
                    for (std::size_t n = 0; n < rowRepeat; ++n)
                        for (const Pending& cell : rowCells)
                            for (std::size_t k = 0; k < cell.repeat; ++k)
                                sink.Add(row + n + 1, cell.column + k, cell.text, cell.typed);
                row += rowRepeat;
            } else if (name.space == kTable && name.local == "table") {
                done = true;
                // One sheet is read, so the rest of content.xml is neither inflated nor parsed.
                self->Finish();
            }
        },
        [&](std::string_view data) {
            if (paragraph && !annotation)
                AppendCapped(text, data);
        });
    self = &xml;
    xml.Parse(archive, "content.xml", path);
    if (!inTable)
        Damaged(path, "content.xml holds no sheet");
    return sink.Take();
}

// ---- Office Open XML -----------------------------------------------------

bool IsSheetNamespace(std::string_view space) {
    return space == "http://schemas.openxmlformats.org/spreadsheetml/2006/main" ||
           space == "http://purl.oclc.org/ooxml/spreadsheetml/main";
}

// Both the transitional and the strict form of the standard are in use, each with namespaces of
// its own; accepting one alone would make the other's files look as if they had no sheet.
bool IsRelationshipNamespace(std::string_view space) {
    return space == "http://schemas.openxmlformats.org/officeDocument/2006/relationships" ||
           space == "http://purl.oclc.org/ooxml/officeDocument/relationships";
}

// "_xHHHH_" stands for the character U+HHHH ("_x005F_" for the underscore).
std::string DecodeEscapes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned code = 0;
        if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_' &&
            std::from_chars(text.data() + i + 2, text.data() + i + 6, code, 16).ptr ==
                text.data() + i + 6) {
            TerminalText::AppendUtf8(out, code);
            i += 6;
            continue;
        }
        out += text[i];
    }
    return out;
}

// Where a relationship's target lies in the archive, seen from the part
// whose folder is base ("xl/").
std::string ResolveTarget(const std::string& base, std::string target) {
    std::string joined = target.starts_with('/') ? target.substr(1) : base + target;
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (from <= joined.size()) {
        std::size_t slash = joined.find('/', from);
        if (slash == std::string::npos)
            slash = joined.size();
        const std::string part = joined.substr(from, slash - from);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        from = slash + 1;
    }
    std::string out;
    for (const std::string& part : parts)
        out += (out.empty() ? "" : "/") + part;
    return out;
}

std::string FolderOf(const std::string& part) {
    const std::size_t slash = part.rfind('/');
    return slash == std::string::npos ? "" : part.substr(0, slash + 1);
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels". An empty part stands for the package
// itself and gives "_rels/.rels".
std::string RelationshipsOf(const std::string& part) {
    const std::size_t slash = part.rfind('/');
    const std::string name = slash == std::string::npos ? part : part.substr(slash + 1);
    return FolderOf(part) + "_rels/" + name + ".rels";
}

// A link from one part to another: the part names the id in its XML, and the target says where the
// other part lies, relative to the folder of the first.
struct Relationship {
    std::string id, type, target;
};

std::vector<Relationship> ReadRelationships(Archive& archive, const std::string& part,
                                            const std::string& path) {
    std::vector<Relationship> out;
    XmlEntry xml(
        [&](const Name& name, const char** attributes) {
            if (name.local != "Relationship")
                return;
            Relationship r;
            for (const char** a = attributes; *a; a += 2) {
                const Name attribute(*a);
                if (attribute.local == "Id")
                    r.id = a[1];
                else if (attribute.local == "Type")
                    r.type = a[1];
                else if (attribute.local == "Target")
                    r.target = a[1];
            }
            // Relationships beyond the limit are left out without an error; a sheet named by one
            // of them is then reported as missing.
            if (out.size() < static_cast<std::size_t>(kMaxEntries))
                out.push_back(std::move(r));
        },
        [](const Name&) {}, [](std::string_view) {});
    xml.Parse(archive, RelationshipsOf(part), path);
    return out;
}

// Compares the end of the type because the part before it differs between the transitional and the
// strict form. Returns the first match, or null; the pointer is into the vector passed in and
// holds only as long as that does.
const Relationship* OfType(const std::vector<Relationship>& relationships, std::string_view type) {
    for (const Relationship& r : relationships)
        if (r.type.ends_with(type))
            return &r;
    return nullptr;
}

// ---- Numbers as a spreadsheet shows them ---------------------------------

std::string Trimmed(std::string text) {
    if (text.find('.') != std::string::npos && text.find_first_of("eE") == std::string::npos) {
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        if (!text.empty() && text.back() == '.')
            text.pop_back();
    }
    return text;
}

// The "General" format: as many digits as the value needs, up to 15.
std::string General(double value) {
    if (value == 0)
        return "0";
    const double magnitude = std::fabs(value);
    char text[64];
    // Very large and very small values are shown with an exponent: one digit before the point and
    // 14 after it are the 15 significant ones. 1e20 is printed as "1.00000000000000E+20" and
    // becomes "1E+20" once the mantissa is trimmed.
    if (magnitude >= 1e15 || magnitude < 1e-5) {
        std::snprintf(text, sizeof text, "%.14E", value);
        std::string s = text;
        const std::size_t e = s.find('E');
        std::string mantissa = Trimmed(s.substr(0, e)), exponent = s.substr(e + 1);
        // E+05 rather than E+005: two digits at least, no more.
        const char sign = exponent[0];
        exponent = exponent.substr(1);
        while (exponent.size() > 2 && exponent[0] == '0')
            exponent.erase(0, 1);
        return mantissa + "E" + sign + exponent;
    }
    std::snprintf(text, sizeof text, "%.15g", value);
    std::string s = text;
    // "%.15g" turns to an exponent below 0.0001 already, while this format does so below 0.00001.
    // 0.00005 comes as "5e-05", is printed again with 15 decimals and trimmed to "0.00005".
    if (s.find('e') != std::string::npos) {
        std::snprintf(text, sizeof text, "%.*f", 15, value);
        s = text;
    }
    return Trimmed(s);
}

struct NumberFormat {
    std::string code;
};

// Styles may name these ids without giving a code in the file, so the codes have to be known here.
// An id that is not listed, 0 among them, is shown as General.
const char* BuiltInFormat(unsigned id) {
    switch (id) {
    case 1: return "0";
    case 2: return "0.00";
    case 3: return "#,##0";
    case 4: return "#,##0.00";
    case 9: return "0%";
    case 10: return "0.00%";
    case 11: return "0.00E+00";
    case 14: return "mm-dd-yy";
    case 15: return "d-mmm-yy";
    case 16: return "d-mmm";
    case 17: return "mmm-yy";
    case 18: return "h:mm AM/PM";
    case 19: return "h:mm:ss AM/PM";
    case 20: return "h:mm";
    case 21: return "h:mm:ss";
    case 22: return "m/d/yy h:mm";
    case 37: return "#,##0 ;(#,##0)";
    case 38: return "#,##0 ;[Red](#,##0)";
    case 39: return "#,##0.00;(#,##0.00)";
    case 40: return "#,##0.00;[Red](#,##0.00)";
    case 45: return "mm:ss";
    case 46: return "[h]:mm:ss";
    case 47: return "mm:ss.0";
    case 48: return "##0.0E+0";
    case 49: return "@";
    default: return "General";
    }
}

// The section of a format code for the value: positive (and zero) first,
// negative second, without the sign then.
std::string Section(const std::string& code, double value, bool& dropSign) {
    std::vector<std::string> sections{""};
    bool quoted = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"')
            quoted = !quoted;
        if (c == '\\' && i + 1 < code.size()) {
            sections.back() += code.substr(i, 2);
            ++i;
            continue;
        }
        if (c == ';' && !quoted) {
            sections.emplace_back();
            continue;
        }
        sections.back() += c;
    }
    dropSign = false;
    if (value < 0 && sections.size() > 1) {
        dropSign = true;
        return sections[1];
    }
    if (value == 0 && sections.size() > 2)
        return sections[2];
    return sections[0];
}

// Looks for a letter of a date or time outside quotes, escapes and brackets. Brackets are skipped
// because they hold colours and conditions, and the "d" of [Red] is no day; elapsed times such as
// [h] are the exception and count. It expects one section, not the whole code.
bool IsDateCode(const std::string& code) {
    bool quoted = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(code[i])));
        if (code[i] == '"')
            quoted = !quoted;
        else if (quoted)
            continue;
        else if (c == '\\')
            ++i;
        else if (c == '[') {
            const std::size_t close = code.find(']', i);
            const std::string inside = code.substr(i + 1, close == std::string::npos ? 0 : close - i - 1);
            if (inside == "h" || inside == "hh" || inside == "m" || inside == "mm" || inside == "s" ||
                inside == "ss")
                return true;
            i = close == std::string::npos ? code.size() : close;
        } else if (c == 'y' || c == 'd' || c == 'h' || c == 's' || c == 'm')
            return true;
    }
    return false;
}

std::string FormatDate(double serial, const std::string& code, bool date1904, std::string& kind) {
    static const char* const kMonths[] = {"January", "February", "March",     "April",
                                          "May",     "June",     "July",      "August",
                                          "September", "October", "November", "December"};
    static const char* const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};
    double whole = std::floor(serial);
    // Rounding to whole seconds can reach a full day: 0.999999 is 86399.91 seconds and rounds to
    // 86400. That is carried into the next day, as the hour would be 24 otherwise.
    long long seconds = std::llround((serial - whole) * 86400.0);
    if (seconds >= 86400) {
        seconds -= 86400;
        whole += 1;
    }
    // Days since 1970-01-01 of the serial's date.
    long long days = static_cast<long long>(whole);
    // Serial 0 of the 1904 system is serial 1462 of the other one. The shift goes into days and
    // not into whole, since elapsed times such as [h] count from the serial itself.
    if (date1904)
        days += 1462;
    days -= 25569; // 1899-12-30 is serial 0 in the 1900 system as it counts after February
    // The civil date of days since 1970-01-01.
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // The year is counted from March here, so that a leap day is its last day and the month
    // lengths follow one formula. mp is 0 for March and 10 for January; January and February
    // therefore belong to the next calendar year, which is the 1 added below. Serial 25569 gives
    // doy 306, mp 10, day 1, month 1 and year 1970.
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2);
    // days % 7 may be as low as -6 for dates before 1970. Adding 11, which is 4 for Thursday plus
    // 7, keeps the sum positive, so the result indexes kDays, where 0 is Sunday.
    const long long weekday = ((days % 7) + 11) % 7; // 1970-01-01 was a Thursday
    const long long hour = seconds / 3600, minute = seconds / 60 % 60, second = seconds % 60;
    // Found out before the loop because the marker usually follows the hour it changes.
    const bool twelve = [&] {
        std::string lower;
        for (char c : code)
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lower.find("am/pm") != std::string::npos || lower.find("a/p") != std::string::npos;
    }();
    bool hasDate = false, hasTime = false;
    std::string out;
    // Pads with zeros to width but never cuts, so elapsed hours may take as many digits as they
    // need.
    auto number = [&](long long value, std::size_t width) {
        std::string digits = std::to_string(value);
        if (digits.size() < width)
            digits.insert(0, width - digits.size(), '0');
        out += digits;
    };
    // Stays set across separators such as ":", so that the "mm" after an "h" is known as minutes;
    // the next letter field other than an hour clears it.
    bool lastWasHour = false;
    for (std::size_t i = 0; i < code.size();) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(code[i])));
        std::size_t run = 1;
        while (i + run < code.size() &&
               std::tolower(static_cast<unsigned char>(code[i + run])) == c)
            ++run;
        if (code[i] == '"') {
            const std::size_t close = code.find('"', i + 1);
            out += code.substr(i + 1, (close == std::string::npos ? code.size() : close) - i - 1);
            i = close == std::string::npos ? code.size() : close + 1;
            continue;
        }
        if (code[i] == '\\' && i + 1 < code.size()) {
            out += code[i + 1];
            i += 2;
            continue;
        }
        if (code[i] == '[') {
            const std::size_t close = code.find(']', i);
            std::string inside = code.substr(i + 1, close == std::string::npos ? 0 : close - i - 1);
            for (char& ch : inside)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            // Elapsed time goes on counting past a day: 1.5 with "[h]:mm" gives 1 * 24 + 12 = 36
            // and so "36:00".
            if (!inside.empty() && inside[0] == 'h') {
                number(static_cast<long long>(whole) * 24 + hour, inside.size());
                hasTime = lastWasHour = true;
            } else if (!inside.empty() && inside[0] == 'm') {
                number((static_cast<long long>(whole) * 24 + hour) * 60 + minute, inside.size());
                hasTime = true;
            }
            i = close == std::string::npos ? code.size() : close + 1;
            continue;
        }
        if (c == 'a' && (code.substr(i, 5) == "AM/PM" || code.substr(i, 5) == "am/pm")) {
            out += hour < 12 ? "AM" : "PM";
            i += 5;
            continue;
        }
        if (c == 'a' && (code.substr(i, 3) == "A/P" || code.substr(i, 3) == "a/p")) {
            out += hour < 12 ? "A" : "P";
            i += 3;
            continue;
        }
        switch (c) {
        case 'y':
            number(run <= 2 ? year % 100 : year, run <= 2 ? 2 : 4);
            hasDate = true;
            lastWasHour = false;
            break;
        case 'd':
            if (run <= 2)
                number(day, run);
            else
                out += run == 3 ? std::string(kDays[weekday]).substr(0, 3) : kDays[weekday];
            hasDate = true;
            lastWasHour = false;
            break;
        case 'h': {
            long long h = hour;
            if (twelve) {
                // Midnight and noon are 12 on a twelve-hour clock: hour 0 and hour 12 both give 0
                // here and are shown as 12.
                h %= 12;
                if (h == 0)
                    h = 12;
            }
            number(h, std::min<std::size_t>(run, 2));
            hasTime = true;
            lastWasHour = true;
            i += run;
            continue;
        }
        case 's':
            number(second, std::min<std::size_t>(run, 2));
            hasTime = true;
            lastWasHour = false;
            break;
        case 'm': {
            // Minutes after an hour or before seconds; a month otherwise.
            std::size_t next = i + run;
            while (next < code.size() && !std::isalpha(static_cast<unsigned char>(code[next])))
                ++next;
            // In "m/d/yy h:mm" the first m is followed by a d and is the month, the second comes
            // after an h and is the minutes. In "mm:ss" the next letter is an s, so it is minutes
            // without any hour. Three letters or more are a month's name in any place.
            const bool minutes =
                run <= 2 && (lastWasHour || (next < code.size() &&
                                             std::tolower(static_cast<unsigned char>(code[next])) == 's'));
            lastWasHour = false;
            if (minutes) {
                number(minute, run);
                hasTime = true;
            } else {
                if (run <= 2)
                    number(month, run);
                else
                    out += run == 3 ? std::string(kMonths[month - 1]).substr(0, 3)
                                    : run == 5 ? std::string(1, kMonths[month - 1][0])
                                               : kMonths[month - 1];
                hasDate = true;
            }
            break;
        }
        case '0':
            // Tenths of a second and the like are not shown.
            break;
        case '.':
            // The point goes together with the zeros after it: the seconds are already rounded,
            // and "mm:ss.0" is shown as "01:30" without a bare point at the end.
            if (i + 1 < code.size() && code[i + 1] == '0')
                break;
            out += code.substr(i, run);
            break;
        case '_':
        case '*':
            // "_" asks for a gap as wide as the next character and "*" for that character to fill
            // the cell. Neither is text, so both characters are passed over.
            i += 2;
            continue;
        default:
            out += code.substr(i, run);
        }
        i += run;
    }
    // A code with both parts counts as a date.
    kind = hasDate ? "a date" : hasTime ? "a time" : "a number";
    return out;
}

// Expects digits alone, without sign or point. It works from the right, so that an insertion does
// not move the places still to come: "1234567" becomes "1234,567" and then "1,234,567". The test
// at > 0 prevents a comma in front of "123".
std::string Grouped(std::string digits) {
    for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

// Splits one section of a code into a prefix, a pattern of digit places and a suffix, prints the
// magnitude to the pattern's decimals, then adjusts the text: optional zeros off, missing zeros
// on, thousands grouped, sign in front. The section must have been chosen by Section already.
std::string FormatNumber(double value, const std::string& code) {
    if (code.empty() || code == "@" || code == "General" || code == "general")
        return General(value);
    std::string prefix, suffix, pattern;
    bool inPattern = false, afterPattern = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        std::string literal;
        if (c == '"') {
            const std::size_t close = code.find('"', i + 1);
            literal = code.substr(i + 1, (close == std::string::npos ? code.size() : close) - i - 1);
            i = close == std::string::npos ? code.size() : close;
        } else if (c == '\\' && i + 1 < code.size()) {
            literal = code.substr(++i, 1);
        } else if (c == '[') {
            const std::size_t close = code.find(']', i);
            i = close == std::string::npos ? code.size() : close;
            continue;
        } else if (c == '_' || c == '*') {
            ++i;
            continue;
        } else if (std::strchr("0#?.,", c) ||
                   ((c == 'E' || c == 'e') && inPattern && !afterPattern) ||
                   ((c == '+' || c == '-') && inPattern && !afterPattern && !pattern.empty() &&
                    (pattern.back() == 'E' || pattern.back() == 'e'))) {
            if (!afterPattern) {
                inPattern = true;
                pattern += c;
                continue;
            }
            literal = std::string(1, c);
        } else {
            literal = std::string(1, c);
        }
        // The first literal after the digit places closes the pattern; what follows goes to the
        // suffix.
        if (inPattern)
            afterPattern = true;
        (inPattern ? suffix : prefix) += literal;
    }
    if (pattern.empty())
        return prefix + suffix;
    const bool percent = (prefix + suffix).find('%') != std::string::npos;
    // 0.125 with "0.0%" becomes 12.5 and is shown as "12.5%". The percent sign itself is already
    // in the suffix.
    if (percent)
        value *= 100;
    const std::size_t e = pattern.find_first_of("Ee");
    const std::string mantissa = pattern.substr(0, e);
    const std::size_t point = mantissa.find('.');
    const std::string integral = mantissa.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : mantissa.substr(point + 1);
    const std::size_t decimals = static_cast<std::size_t>(
        std::count_if(fraction.begin(), fraction.end(), [](char c) { return c != ','; }));
    // "0" is a place that is always shown, other places only when needed. 1.5 with "0.0##" is
    // printed with three decimals as "1.500" and cut back to the one required: "1.5".
    const std::size_t minDecimals =
        static_cast<std::size_t>(std::count(fraction.begin(), fraction.end(), '0'));
    const std::size_t minIntegral =
        static_cast<std::size_t>(std::count(integral.begin(), integral.end(), '0'));
    const bool grouping = integral.find(',') != std::string::npos;
    // The largest double has 309 digits before the point, which leaves close to 90 for decimals;
    // snprintf cuts anything longer.
    char text[400];
    std::string exponentText;
    double shown = std::fabs(value);
    if (e != std::string::npos) {
        int exponent = shown == 0 ? 0 : static_cast<int>(std::floor(std::log10(shown)));
        const std::size_t digits = std::max<std::size_t>(1, integral.size() ? std::count_if(integral.begin(), integral.end(), [](char c) { return c == '0' || c == '#'; }) : 1);
        // With several places before the point the exponent moves in steps of their number. 12345
        // with "##0.0E+0" has exponent 4, which becomes 3, and is shown as "12.3E+3". Rounding
        // down and not towards zero does the same for small values: 0.012 goes from -2 to -3 and
        // gives "12.0E-3".
        if (digits > 1)
            exponent = static_cast<int>(std::floor(static_cast<double>(exponent) / static_cast<double>(digits))) * static_cast<int>(digits);
        shown /= std::pow(10.0, exponent);
        const std::string exponentPattern = pattern.substr(e + 1);
        const bool plus = exponentPattern.starts_with('+');
        const std::size_t width = static_cast<std::size_t>(std::count(exponentPattern.begin(), exponentPattern.end(), '0'));
        std::string digitsText = std::to_string(std::abs(exponent));
        if (digitsText.size() < width)
            digitsText.insert(0, width - digitsText.size(), '0');
        exponentText = std::string("E") + (exponent < 0 ? "-" : plus ? "+" : "") + digitsText;
    }
    std::snprintf(text, sizeof text, "%.*f", static_cast<int>(decimals), shown);
    std::string s = text;
    std::string whole = s.substr(0, s.find('.'));
    std::string part = s.find('.') == std::string::npos ? "" : s.substr(s.find('.') + 1);
    while (part.size() > minDecimals && part.back() == '0')
        part.pop_back();
    // Without a "0" before the point the zero is not shown: 0.5 with "#.##" gives ".5".
    if (whole == "0" && minIntegral == 0)
        whole.clear();
    if (whole.size() < minIntegral)
        whole.insert(0, minIntegral - whole.size(), '0');
    if (grouping)
        whole = Grouped(whole);
    std::string out = whole;
    // The point stays even when no decimals are left: 5 with "0.##" gives "5.".
    if (!part.empty() || fraction.find('.') != std::string::npos || point != std::string::npos)
        out += part.empty() && point != std::string::npos && minDecimals == 0 ? "." : "." + part;
    if (out == ".")
        out = "0";
    // Looks at the rounded text and not the value, so that -0.001 with "0.00" is shown as "0.00"
    // and not as "-0.00".
    const bool negative = value < 0 && std::stod(s) != 0;
    return (negative ? "-" : "") + prefix + out + exponentText + suffix;
}

// A cell's s attribute is an index into this list, so its order must be that of the xf elements in
// the file.
struct XlsxStyles {
    std::vector<std::string> cellFormats; // by cell style: its format code
};

XlsxStyles ReadStyles(Archive& archive, const std::string& part, const std::string& path) {
    XlsxStyles styles;
    std::map<unsigned, std::string> custom;
    // xf elements also occur in other lists of the styles part. Only those in cellXfs are what
    // cells refer to, and counting others would shift every index.
    bool inCellXfs = false;
    std::vector<unsigned> ids;
    XmlEntry xml(
        [&](const Name& name, const char** attributes) {
            if (!IsSheetNamespace(name.space))
                return;
            if (name.local == "numFmt") {
                const char* id = Attribute(attributes, "", "numFmtId");
                const char* code = Attribute(attributes, "", "formatCode");
                if (id && code && custom.size() < kMaxCells)
                    custom[static_cast<unsigned>(Count(id, 0, 1u << 20))] = code;
            } else if (name.local == "cellXfs") {
                inCellXfs = true;
            } else if (name.local == "xf" && inCellXfs && ids.size() < kMaxCells) {
                const char* id = Attribute(attributes, "", "numFmtId");
                ids.push_back(id ? static_cast<unsigned>(Count(id, 0, 1u << 20)) : 0);
            }
        },
        [&](const Name& name) {
            if (IsSheetNamespace(name.space) && name.local == "cellXfs")
                inCellXfs = false;
        },
        [](std::string_view) {});
    xml.Parse(archive, part, path);
    // The ids are turned into codes after the parse, when all custom formats are known. A format
    // the file defines itself wins over the built-in one with the same id.
    for (unsigned id : ids) {
        const auto it = custom.find(id);
        styles.cellFormats.push_back(it != custom.end() ? it->second : BuiltInFormat(id));
    }
    return styles;
}

std::vector<std::string> ReadSharedStrings(Archive& archive, const std::string& part,
                                           const std::string& path) {
    std::vector<std::string> strings;
    // rPh holds a reading aid for East Asian text. It is not part of what the cell shows, so the
    // text in it is passed over.
    int phonetic = 0;
    bool inText = false, inItem = false;
    std::string text;
    XmlEntry xml(
        [&](const Name& name, const char**) {
            if (!IsSheetNamespace(name.space))
                return;
            if (name.local == "si") {
                inItem = true;
                text.clear();
            } else if (name.local == "rPh") {
                ++phonetic;
            } else if (name.local == "t" && inItem && !phonetic) {
                inText = true;
            }
        },
        [&](const Name& name) {
            if (!IsSheetNamespace(name.space))
                return;
            if (name.local == "si") {
                inItem = false;
                if (strings.size() >= kMaxCells)
                    Damaged(path, "more than " + std::to_string(kMaxCells) + " shared strings");
                // Every item is stored, an empty one too, because cells refer to them by position.
                // An item may be made of several runs with a t each, and these have been joined in
                // text by now.
                strings.push_back(DecodeEscapes(text));
            } else if (name.local == "rPh") {
                --phonetic;
            } else if (name.local == "t") {
                inText = false;
            }
        },
        [&](std::string_view data) {
            if (inText)
                AppendCapped(text, data);
        });
    xml.Parse(archive, part, path);
    return strings;
}

// "B17" as row and column from 1; false for anything else.
bool ParseReference(std::string_view reference, std::size_t& row, std::size_t& column) {
    std::size_t i = 0, c = 0, r = 0;
    while (i < reference.size() && std::isalpha(static_cast<unsigned char>(reference[i]))) {
        c = c * 26 + static_cast<std::size_t>(std::toupper(static_cast<unsigned char>(reference[i])) - 'A' + 1);
        if (c > kMaxColumn)
            return false;
        ++i;
    }
    if (i == 0 || i == reference.size())
        return false;
    const auto [at, fault] = std::from_chars(reference.data() + i, reference.data() + reference.size(), r);
    if (fault != std::errc() || at != reference.data() + reference.size() || r == 0 || r > kMaxRow)
        return false;
    row = r;
    column = c;
    return true;
}

// Follows the links of the package: to the workbook, to its first sheet, then to the shared
// strings and styles. Those two must be read before the sheet, whose cells refer to them by index.
std::vector<Cell> ReadXlsx(Archive& archive, const std::string& path) {
    // The usual place, used when the package's relationships do not name another.
    std::string workbook = "xl/workbook.xml";
    if (archive.Has("_rels/.rels")) {
        const std::vector<Relationship> package = ReadRelationships(archive, "", path);
        if (const Relationship* office = OfType(package, "/officeDocument"))
            workbook = ResolveTarget("", office->target);
    }
    if (!archive.Has(workbook))
        Damaged(path, "it has no workbook");
    std::string firstSheet;
    bool date1904 = false;
    {
        XmlEntry* self = nullptr;
        XmlEntry xml(
            [&](const Name& name, const char** attributes) {
                if (!IsSheetNamespace(name.space))
                    return;
                if (name.local == "workbookPr") {
                    const char* value = Attribute(attributes, "", "date1904");
                    date1904 = value && (std::strcmp(value, "1") == 0 || std::strcmp(value, "true") == 0);
                } else if (name.local == "sheet") {
                    for (const char** a = attributes; *a; a += 2) {
                        const Name attribute(*a);
                        if (attribute.local == "id" && IsRelationshipNamespace(attribute.space))
                            firstSheet = a[1];
                    }
                    // Stops at the first sheet listed. The date system is known by then, because
                    // workbookPr comes before the sheets in a workbook.
                    self->Finish();
                }
            },
            [](const Name&) {}, [](std::string_view) {});
        self = &xml;
        xml.Parse(archive, workbook, path);
    }
    if (firstSheet.empty())
        Damaged(path, "the workbook lists no sheet");
    const std::string base = FolderOf(workbook);
    const std::vector<Relationship> relationships =
        archive.Has(RelationshipsOf(workbook)) ? ReadRelationships(archive, workbook, path)
                                               : std::vector<Relationship>{};
    std::string sheetPart;
    for (const Relationship& r : relationships)
        if (r.id == firstSheet)
            sheetPart = ResolveTarget(base, r.target);
    if (sheetPart.empty() || !archive.Has(sheetPart))
        Damaged(path, "the workbook's first sheet is missing");
    std::vector<std::string> strings;
    // A workbook without text cells may have no shared strings. The list is then empty, and a cell
    // that refers to it is refused as damaged.
    if (const Relationship* r = OfType(relationships, "/sharedStrings"))
        strings = ReadSharedStrings(archive, ResolveTarget(base, r->target), path);
    XlsxStyles styles;
    if (const Relationship* r = OfType(relationships, "/styles"))
        styles = ReadStyles(archive, ResolveTarget(base, r->target), path);

    CellSink sink(path);
    std::size_t row = 0, column = 0, style = 0;
    std::string type, value, inlineText;
    bool formula = false, inValue = false, inInline = false, inInlineText = false, inCell = false;
    int phonetic = 0;
    XmlEntry xml(
        [&](const Name& name, const char** attributes) {
            if (!IsSheetNamespace(name.space))
                return;
            if (name.local == "row") {
                const char* r = Attribute(attributes, "", "r");
                // The limit is one above kMaxRow on purpose: a row number too large is then
                // refused by CellSink::Add instead of being moved into the last row. A missing or
                // malformed number means the row after the last one.
                row = r ? Count(r, row + 1, kMaxRow + 1) : row + 1;
                column = 0;
            } else if (name.local == "c") {
                inCell = true;
                const char* reference = Attribute(attributes, "", "r");
                std::size_t r = 0, c = 0;
                // A valid reference sets both row and column and may go back or skip ahead.
                // Without one the cell is the right neighbour of the one before.
                if (reference && ParseReference(reference, r, c)) {
                    row = r;
                    column = c;
                } else {
                    ++column;
                }
                const char* t = Attribute(attributes, "", "t");
                type = t ? t : "n";
                const char* s = Attribute(attributes, "", "s");
                style = s ? Count(s, 0, kMaxCells) : 0;
                // Cleared for each cell, since a cell without a v or is element must not show the
                // text of the one before it.
                value.clear();
                inlineText.clear();
                formula = false;
            } else if (inCell && name.local == "v") {
                inValue = true;
            } else if (inCell && name.local == "f") {
                formula = true;
            } else if (inCell && name.local == "is") {
                inInline = true;
            } else if (inInline && name.local == "rPh") {
                ++phonetic;
            } else if (inInline && name.local == "t" && !phonetic) {
                inInlineText = true;
            }
        },
        [&](const Name& name) {
            if (!IsSheetNamespace(name.space))
                return;
            if (name.local == "v") {
                inValue = false;
            } else if (name.local == "is") {
                inInline = false;
            } else if (name.local == "rPh") {
                --phonetic;
            } else if (name.local == "t") {
                inInlineText = false;
            } else if (name.local == "c") {
                inCell = false;
                std::string text, typed = formula ? "a formula" : "";
                if (type == "s") {
                    // Leaving the callback here drops the cell: it names no string and so shows
                    // nothing.
                    if (value.empty())
                        return;
                    // Count gives the fallback for "0" as well as for malformed text, though 0 is
                    // the first shared string. So "0" is tested on its own, and SIZE_MAX stands
                    // for a fault.
                    const std::size_t index = Count(value.c_str(), SIZE_MAX, SIZE_MAX);
                    if (value != "0" && index == SIZE_MAX)
                        Damaged(path, CellReference(row, column) + " names no shared string");
                    const std::size_t at = value == "0" ? 0 : index;
                    if (at >= strings.size())
                        Damaged(path, CellReference(row, column) + " names no shared string");
                    text = strings[at];
                } else if (type == "inlineStr") {
                    text = DecodeEscapes(inlineText);
                } else if (type == "str") {
                    text = DecodeEscapes(value);
                } else if (type == "b") {
                    text = value == "1" ? "TRUE" : "FALSE";
                    // Replaces "a formula" when there is one: for truth values, errors and dates
                    // the kind of the result is reported.
                    typed = "a truth value";
                } else if (type == "e") {
                    text = value;
                    typed = "an error";
                } else if (type == "d") {
                    text = value;
                    typed = "a date";
                } else {
                    if (value.empty())
                        return; // a blank cell with a style
                    double number = 0;
                    // from_chars takes a point as the decimal sign whatever the locale. It also
                    // accepts "inf" and "nan", which no format can show, hence the test for a
                    // finite number below.
                    const auto [at, fault] =
                        std::from_chars(value.data(), value.data() + value.size(), number);
                    if (fault != std::errc() || at != value.data() + value.size() ||
                        !std::isfinite(number))
                        Damaged(path, CellReference(row, column) + " holds no number: \"" +
                                          ItemName::EscapeText(value.substr(0, 40)) + "\"");
                    const std::string code =
                        style < styles.cellFormats.size() ? styles.cellFormats[style] : "General";
                    bool dropSign = false;
                    const std::string section = Section(code, number, dropSign);
                    std::string kind = "a number";
                    // FormatDate is called for serials from 0 up to 2958465, the last day of the
                    // year 9999 in the 1900 system. A number outside that range is formatted as a
                    // plain number even if its code is a date's.
                    if (IsDateCode(section) && number >= 0 && number < 2958466)
                        text = FormatDate(number, section, date1904, kind);
                    else
                        text = FormatNumber(dropSign ? -number : number, section);
                    if (!formula)
                        typed = kind;
                }
                // A formula with an empty result has no text but is still kept, so that the caller
                // can see it was there.
                if (!text.empty() || !typed.empty())
                    sink.Add(row, column, text, typed);
            }
        },
        [&](std::string_view data) {
            if (inValue)
                AppendCapped(value, data);
            else if (inInlineText)
                AppendCapped(inlineText, data);
        });
    xml.Parse(archive, sheetPart, path);
    return sink.Take();
}

} // namespace

// The first bytes decide, and the name matters only when they are not a zip archive's: the two
// signatures are those of an archive with entries and of an empty one. A spreadsheet saved under a
// .csv name is therefore still recognised.
Format FormatOf(std::string_view bytes, const std::string& path) {
    Format named = Format::Csv;
    const bool hasName = FormatOfName(path, named);
    if (!bytes.starts_with("PK\x03\x04") && !bytes.starts_with("PK\x05\x06")) {
        if (hasName && named == Format::Ods)
            Damaged(path, "it is not a zip archive, as an .ods file is");
        if (hasName && named == Format::Xlsx)
            Damaged(path, "it is not a zip archive, as an .xlsx file is");
        return Format::Csv;
    }
    Archive archive(bytes, path);
    // Asked before [Content_Types].xml: an archive with a mimetype entry is an OpenDocument
    // spreadsheet or is refused, whatever else it holds.
    if (archive.Has("mimetype")) {
        const std::string type = archive.ReadSmall("mimetype");
        if (type == "application/vnd.oasis.opendocument.spreadsheet")
            return Format::Ods;
        Damaged(path, "an OpenDocument file, but not a spreadsheet (" +
                          ItemName::EscapeText(type.substr(0, 80)) + ")");
    }
    if (archive.Has("[Content_Types].xml"))
        return Format::Xlsx;
    Damaged(path, "a zip archive that holds neither an .ods nor an .xlsx spreadsheet");
}

// The readers stop as soon as they have their sheet, so reading a file does not show that the rest
// of it is whole. Here no callback finishes early: XML parts are parsed to the end, and other
// entries are streamed to the end for their CRC.
void CheckWhole(std::string_view bytes, const std::string& path) {
    Archive archive(bytes, path);
    for (const std::string& name : archive.Names()) {
        if (name.ends_with(".xml") || name.ends_with(".rels")) {
            // A new XmlEntry for each part, since one serves a single parse.
            XmlEntry xml([](const Name&, const char**) {}, [](const Name&) {},
                         [](std::string_view) {});
            xml.Parse(archive, name, path);
        } else {
            archive.Stream(name, [](const char*, std::size_t) { return true; });
        }
    }
}

// Any format but Ods is read as .xlsx, so a caller must deal with Csv itself; plain CSV text
// passed here is refused by Archive as an unreadable zip.
std::vector<Cell> Read(std::string_view bytes, Format format, const std::string& path) {
    Archive archive(bytes, path);
    return format == Format::Ods ? ReadOds(archive, path) : ReadXlsx(archive, path);
}

} // namespace Sheet
