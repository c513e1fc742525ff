// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/Spreadsheet.h"

#include "tools/ToolError.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <xlsxwriter.h>
#include <zip.h>

namespace Sheet {

namespace {

// Characters, not bytes: what a column's width is counted in.
std::size_t Width(std::string_view text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are passed over, so a two-byte letter
    // such as é counts as one.
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Cells past the header's last column are ignored and a short row leaves the other widths alone.
// With no rows each width is 0, and the columns get just the margin that Content and WriteXlsx
// add.
std::vector<std::size_t> ColumnWidths(const std::vector<Row>& rows) {
    std::vector<std::size_t> widths(Header().size(), 0);
    for (const Row& row : rows)
        for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c)
            widths[c] = std::max(widths[c], Width(row[c]));
    return widths;
}

// Control characters pass through unchanged, and XML 1.0 admits hardly any of them, so they must
// be replaced before the text gets here, as NameText does.
void AppendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
}

// A paragraph's text: a space that XML readers may fold away (at either end,
// or after another) goes as <text:s/>.
void AppendParagraph(std::string& out, std::string_view text) {
    out += "<text:p>";
    for (std::size_t i = 0; i < text.size(); ++i) {
        // In "a  b" the first space follows a letter and stays plain, while the second follows a
        // space and becomes the element. A cell of one space is at both ends and becomes the
        // element too.
        if (text[i] == ' ' && (i == 0 || i + 1 == text.size() || text[i - 1] == ' '))
            out += "<text:s/>";
        else
            AppendEscaped(out, text.substr(i, 1));
    }
    out += "</text:p>";
}

// Starts with a space because it is appended straight after the name of a root element, whose tag
// the caller then closes with ">". Content, Settings and Styles share it.
constexpr std::string_view kOfficeNamespaces =
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:config=\"urn:oasis:names:tc:opendocument:xmlns:config:1.0\""
    " xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\""
    " office:version=\"1.2\"";

// Goes into both the mimetype part and the manifest's entry for "/", which must agree.
constexpr std::string_view kMimeType = "application/vnd.oasis.opendocument.spreadsheet";
// The settings find the table by this name, so Content and Settings must use the same one or the
// frozen header is lost. It is put into XML unescaped and must hold no markup characters.
constexpr std::string_view kSheetName = "Names";

// Builds content.xml in one string: first the styles, then the columns that name them, then the
// header row and the rows. Cell text is the only part that needs escaping, and AppendParagraph
// sees to it.
std::string Content(const std::vector<Row>& rows) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content";
    out += kOfficeNamespaces;
    // Cells formatted as text: what a user types into one stays text too.
    out += "><office:automatic-styles>"
           "<number:text-style style:name=\"N1\"><number:text-content/></number:text-style>"
           "<style:style style:name=\"ce1\" style:family=\"table-cell\" "
           "style:parent-style-name=\"Default\" style:data-style-name=\"N1\"/>"
           "<style:style style:name=\"ce2\" style:family=\"table-cell\" "
           "style:parent-style-name=\"Default\" style:data-style-name=\"N1\">"
           "<style:text-properties fo:font-weight=\"bold\"/></style:style>";
    const std::vector<std::size_t> widths = ColumnWidths(rows);
    for (std::size_t c = 0; c < widths.size(); ++c) {
        // A longest cell of 16 characters gives 0.3 + 1.6, written as "1.900in".
        char width[32];
        // About a tenth of an inch a character, with a margin.
        std::snprintf(width, sizeof width, "%.3fin", 0.3 + 0.1 * static_cast<double>(widths[c]));
        // Column styles are named co1, co2 and so on; the table-column elements below build the
        // same names from the same index.
        out += "<style:style style:name=\"co" + std::to_string(c + 1) +
               "\" style:family=\"table-column\"><style:table-column-properties "
               "style:column-width=\"" +
               width + "\"/></style:style>";
    }
    out += "</office:automatic-styles><office:body><office:spreadsheet><table:table "
           "table:name=\"";
    out += kSheetName;
    out += "\">";
    // The columns must come before the rows in a table. Their default style makes cells that no
    // row fills, such as those below the last one, text cells as well.
    for (std::size_t c = 0; c < widths.size(); ++c)
        out += "<table:table-column table:style-name=\"co" + std::to_string(c + 1) +
               "\" table:default-cell-style-name=\"ce1\"/>";
    // Each cell is declared a string, so a name like 007 or =1+1 is read as text and not as a
    // number or a formula.
    auto row = [&](const Row& cells, const char* style) {
        out += "<table:table-row>";
        for (const std::string& cell : cells) {
            out += "<table:table-cell table:style-name=\"";
            out += style;
            out += "\" office:value-type=\"string\">";
            AppendParagraph(out, cell);
            out += "</table:table-cell>";
        }
        out += "</table:table-row>";
    };
    // Rows in this element are the table's heading, which a spreadsheet program can repeat on each
    // printed page.
    out += "<table:table-header-rows>";
    row(Header(), "ce2");
    out += "</table:table-header-rows>";
    for (const Row& cells : rows)
        row(cells, "ce1");
    out += "</table:table></office:spreadsheet></office:body></office:document-content>\n";
    return out;
}

// The header row frozen: the view split below row 1, the part below active.
std::string Settings() {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-settings";
    out += kOfficeNamespaces;
    // The value goes in unescaped, which holds as long as the callers pass just numbers and plain
    // names.
    auto item = [&](const char* name, const char* type, const std::string& value) {
        out += "<config:config-item config:name=\"";
        out += name;
        out += "\" config:type=\"";
        out += type;
        out += "\">" + value + "</config:config-item>";
    };
    out += "><office:settings><config:config-item-set config:name=\"ooo:view-settings\">"
           "<config:config-item-map-indexed config:name=\"Views\"><config:config-item-map-entry>";
    item("ViewId", "string", "view1");
    out += "<config:config-item-map-named config:name=\"Tables\">"
           "<config:config-item-map-entry config:name=\"";
    out += kSheetName;
    out += "\">";
    item("HorizontalSplitMode", "short", "0");
    item("VerticalSplitMode", "short", "2");
    item("HorizontalSplitPosition", "int", "0");
    // One row lies above the split. PositionBottom counts rows from 0, so its 1 starts the lower
    // part at the second row, and the header is not shown twice.
    item("VerticalSplitPosition", "int", "1");
    item("ActiveSplitRange", "short", "2");
    item("PositionLeft", "int", "0");
    item("PositionRight", "int", "0");
    item("PositionTop", "int", "0");
    item("PositionBottom", "int", "1");
    out += "</config:config-item-map-entry></config:config-item-map-named>";
    item("ActiveTable", "string", std::string(kSheetName));
    out += "</config:config-item-map-entry></config:config-item-map-indexed>"
           "</config:config-item-set></office:settings></office:document-settings>\n";
    return out;
}

// Lists the package itself and its XML parts. The mimetype and the manifest have no entries of
// their own, but a new part in WriteOds needs one here.
std::string Manifest() {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manifest:manifest "
                      "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
                      "manifest:version=\"1.2\">"
                      "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" "
                      "manifest:media-type=\"";
    out += kMimeType;
    out += "\"/>";
    for (const char* part : {"content.xml", "styles.xml", "settings.xml"})
        out += std::string("<manifest:file-entry manifest:full-path=\"") + part +
               "\" manifest:media-type=\"text/xml\"/>";
    return out + "</manifest:manifest>\n";
}

// Defines the style "Default", which ce1 and ce2 in content.xml name as their parent.
std::string Styles() {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-styles";
    out += kOfficeNamespaces;
    out += "><office:styles><style:style style:name=\"Default\" style:family=\"table-cell\"/>"
           "</office:styles></office:document-styles>\n";
    return out;
}

// Takes over the error and ends it, so the caller must not use it afterwards.
[[noreturn]] void ZipFailure(zip_error_t* error) {
    // The text is copied first because it may belong to the error, which zip_error_fini clears.
    const std::string why = zip_error_strerror(error);
    zip_error_fini(error);
    throw CToolError("cannot compose the spreadsheet: " + why);
}

} // namespace

// Composes the package in memory and returns its bytes; nothing is written to disk here. A failure
// of libzip is thrown as a CToolError.
std::string WriteOds(const std::vector<Row>& rows) {
    // The strings must stay alive and unchanged until zip_close: the sources made below only point
    // at them, and libzip reads them when it closes the archive. The order of the list is the
    // order in the package.
    const std::string parts[][2] = {
        {"mimetype", std::string(kMimeType)},
        {"META-INF/manifest.xml", Manifest()},
        {"content.xml", Content(rows)},
        {"styles.xml", Styles()},
        {"settings.xml", Settings()},
    };
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer)
        ZipFailure(&error);
    // The archive takes one reference to the buffer and drops it on closing. This second one,
    // released by owned, keeps the finished bytes there to be read.
    zip_source_keep(buffer);
    const std::unique_ptr<zip_source_t, decltype(&zip_source_free)> owned(buffer,
                                                                           &zip_source_free);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive)
        ZipFailure(&error);
    // The archive's error goes away with the archive, so its codes are copied to the local one
    // before zip_discard. It does not return, since ZipFailure throws.
    auto fail = [&] {
        zip_error_set(&error, zip_error_code_zip(zip_get_error(archive)),
                      zip_error_code_system(zip_get_error(archive)));
        zip_discard(archive);
        ZipFailure(&error);
    };
    for (const auto& [name, data] : parts) {
        zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
        if (!source)
            fail();
        // On success the archive owns the source; on failure it is still ours, hence the
        // zip_source_free below.
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            fail();
        }
        // The mimetype comes first and stored, so that its bytes can be seen
        // at a fixed place in the file.
        if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                     name == "mimetype" ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0)
            fail();
    }
    // The parts are compressed and written to the buffer only now. When closing fails the archive
    // is still open, so fail can read its error and discard it.
    if (zip_close(archive) != 0)
        fail();
    zip_stat_t st;
    if (zip_source_stat(buffer, &st) != 0 || zip_source_open(buffer) != 0)
        ZipFailure(zip_source_error(buffer));
    // Sized from the finished archive, so that one read can fetch it whole.
    std::string out(static_cast<std::size_t>(st.size), '\0');
    const zip_int64_t got = zip_source_read(buffer, out.data(), out.size());
    zip_source_close(buffer);
    // Both an error, which is -1, and a short read end here, so a cut package is never returned.
    if (got != static_cast<zip_int64_t>(out.size()))
        ZipFailure(zip_source_error(buffer));
    return out;
}

// The library writes the file at path itself, while name serves only the messages. No exception is
// thrown for a library error until the workbook is closed, because closing is also what frees it.
void WriteXlsx(const std::vector<Row>& rows, const std::string& path, const std::string& name) {
    lxw_workbook_options options{};
    lxw_workbook* workbook = workbook_new_opt(path.c_str(), &options);
    if (!workbook)
        throw CToolError(name + ": cannot create the workbook");
    // The library wants a zero-terminated string, which a string_view does not promise, hence the
    // temporary.
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, std::string(kSheetName).c_str());
    lxw_format* text = workbook_add_format(workbook);
    lxw_format* header = workbook_add_format(workbook);
    // Holds the first error. The loops below stop once it is set, and the close still runs.
    lxw_error status = LXW_NO_ERROR;
    if (!sheet || !text || !header) {
        status = LXW_ERROR_MEMORY_MALLOC_FAILED;
    } else {
        // "@" is the number format for text, so what a user types into a cell stays text, as with
        // the styles in Content.
        format_set_num_format(text, "@");
        format_set_num_format(header, "@");
        format_set_bold(header);
        const std::vector<std::size_t> widths = ColumnWidths(rows);
        // The format given to a whole column also covers cells never written. Widths are in
        // characters: a longest cell of 16 gives 18.
        for (std::size_t c = 0; c < widths.size() && status == LXW_NO_ERROR; ++c)
            status = worksheet_set_column(sheet, static_cast<lxw_col_t>(c),
                                          static_cast<lxw_col_t>(c),
                                          2.0 + static_cast<double>(widths[c]), text);
        if (status == LXW_NO_ERROR)
            worksheet_freeze_panes(sheet, 1, 0);
        // Does nothing once status holds an error, so the calls below need no checks of their own.
        auto write = [&](lxw_row_t r, const Row& cells, lxw_format* format) {
            for (std::size_t c = 0; c < cells.size() && status == LXW_NO_ERROR; ++c) {
                // "_x0041_" would be read as the character it spells:
                // its underscore goes escaped.
                std::string value;
                const std::string& cell = cells[c];
                for (std::size_t i = 0; i < cell.size(); ++i) {
                    // Looks for an underscore, an x, four hex digits and an underscore; i + 6 must
                    // be inside the cell before those places are read. "_x0041_" becomes
                    // "_x005F_x0041_", which reads back as typed, while "_x41_" is too short and
                    // stays as it is.
                    if (cell[i] == '_' && i + 6 < cell.size() && cell[i + 1] == 'x' &&
                        cell[i + 6] == '_' &&
                        std::all_of(cell.begin() + static_cast<std::ptrdiff_t>(i) + 2,
                                    cell.begin() + static_cast<std::ptrdiff_t>(i) + 6,
                                    [](char h) { return std::isxdigit(static_cast<unsigned char>(h)); }))
                        value += "_x005F_";
                    else
                        value += cell[i];
                }
                // Empty cells are left blank: an empty string cell is none.
                if (!value.empty())
                    status = worksheet_write_string(sheet, r, static_cast<lxw_col_t>(c),
                                                    value.c_str(), format);
            }
        };
        write(0, Header(), header);
        // Row 0 is the header's, so rows[0] goes to sheet row 1.
        for (std::size_t r = 0; r < rows.size(); ++r)
            write(static_cast<lxw_row_t>(r + 1), rows[r], text);
    }
    // Writes the file and frees the workbook with its sheet and formats, so none of these pointers
    // may be used afterwards. It runs on the error path too.
    const lxw_error closed = workbook_close(workbook);
    // An earlier error is kept, as it is nearer to the cause than what closing reports.
    if (status == LXW_NO_ERROR)
        status = closed;
    if (status != LXW_NO_ERROR)
        throw CToolError(name + ": cannot write the workbook: " + lxw_strerror(status));
}

} // namespace Sheet
