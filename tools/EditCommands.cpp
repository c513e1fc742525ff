// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/Commands.h"

#include "document/core/ImageFile.h"
#include "document/core/SafeSave.h"
#include "framework/core/File.h"
#include "framework/core/FileException.h"
#include "tools/NameTable.h"
#include "tools/Spreadsheet.h"
#include "model/ItemAddress.h"
#include "model/ItemName.h"
#include "tools/ToolError.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// The bytes to store for a name given as UTF-8: converted to Latin-1 and cut
// to the item's field, with a warning when cut.
std::string NameToStore(const std::string& where, const CItemAddress& item,
                        const std::string& text) {
    ItemName::Conversion name = ItemName::FromUtf8(text);
    if (!name) {
        // Only valid UTF-8 is worth echoing back; PrintError escapes it.
        const bool echo = name.fault != ItemName::Conversion::Fault::NotUtf8;
        throw CToolError(where + item.ToString() + ": name " + (echo ? "\"" + text + "\" " : "") +
                         name.why);
    }
    // Latin-1 has one byte per character, so cutting at the width never splits one. The warning
    // shows the name as it will be stored.
    if (name.bytes.size() > item.GetNameWidth()) {
        name.bytes.resize(item.GetNameWidth());
        PrintWarning(where + item.ToString() + ": name cut to " +
                     std::to_string(item.GetNameWidth()) + " bytes: \"" +
                     ItemName::ToUtf8(name.bytes) + "\"");
    }
    // A member of a local is not moved by a plain return, so without std::move the string would be
    // copied.
    return std::move(name.bytes);
}

void ExpectSameKind(const CCommandLine& line, const CItemAddress& a, const CItemAddress& b) {
    if (a.GetKind() != b.GetKind())
        throw CToolError(line.GetCommand() + ": " + a.ToString() + " is a " +
                         CItemAddress::KindName(a.GetKind()) + " but " + b.ToString() + " is a " +
                         CItemAddress::KindName(b.GetKind()) + "; both must be of one kind");
}

bool SameFile(const std::string& a, const std::string& b) {
    // Device and inode tell that two spellings or links lead to one file. When either path cannot
    // be examined the answer is false, and the later load has to report the problem.
    struct stat first, second;
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The image a command changes, locked from its load to its save: a second
// command on the same file waits, then works on this one's result.
struct EditedImage {
    // The members are set up in the order they are declared, so the lock is taken before anything
    // is loaded.
    explicit EditedImage(const std::string& path)
        : path(path), lock(path, CImageLock::Wait::UntilFree),
          banks(std::make_unique<CBankArray>()) {
        if (!lock.IsHeld())
            throw CFileException(CFileException::Operation::Open, path, ENOENT);
        std::string restored;
        // The image is read through the lock's own file, not opened a second time by name.
        LoadImageFile(lock.File(), *banks, &lock.Buffer(), &restored);
        if (!restored.empty()) {
            PrintWarning(restored);
            lock.Restamp();
        }
    }
    // The lock is handed on and is still held while the image is written.
    void Save() { SaveImageFile(path, *banks, &lock); }

    // Only a reference is kept, so the string must outlive this object. The commands here pass
    // operands owned by their command line.
    const std::string& path;
    CImageLock lock;
    std::unique_ptr<CBankArray> banks;
};

} // namespace

// Loads without taking a CImageLock here, for commands that only read the image. A message about
// restored content becomes a warning, not a failure.
std::unique_ptr<CBankArray> LoadBanks(const std::string& path) {
    auto banks = std::make_unique<CBankArray>();
    std::string restored;
    LoadImageFile(path, *banks, &restored);
    if (!restored.empty())
        PrintWarning(restored);
    return banks;
}

void PrintOut(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void PrintWarning(const std::string& message) {
    PrintError("warning: " + message);
}

void PrintError(const std::string& message) {
    // The newline is added after escaping, otherwise it would be escaped too.
    const std::string line = "qor-tool: " + ItemName::EscapeText(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

CItemAddress ParseItem(const std::string& text) {
    std::string why;
    if (std::optional<CItemAddress> item = CItemAddress::Parse(text, &why))
        return *item;
    throw CToolError(why);
}

int RunRename(const CCommandLine& line) {
    line.ExpectOperands(3, 3, "FILE ITEM NAME");
    const std::string& path = line.Operands()[0];
    const CItemAddress item = ParseItem(line.Operands()[1]);
    // The name is converted and cut before the image is opened, so a bad name fails without
    // waiting for the lock.
    const std::string name = NameToStore(path + ": ", item, line.Operands()[2]);
    EditedImage image(path);
    CString& stored = item.NameIn(*image.banks);
    // The comparison uses the name as cut: if only the cut-off part is new, the file is not
    // written.
    if (stored == name)
        return 0;
    stored = name;
    image.Save();
    return 0;
}

int RunImport(const CCommandLine& line) {
    line.ExpectOperands(2, 2, "[--dry-run] FILE NAMES");
    const std::string& path = line.Operands()[0];
    // Every row is checked before the image is even read.
    std::vector<std::pair<CItemAddress, std::string>> names;
    // Keyed by index, not by the text in the row, so an item counts as repeated however it was
    // written.
    std::map<std::size_t, std::string> seen; // item index -> where
    for (const NameRow& row : ReadNameRows(line.Operands()[1])) {
        std::string why;
        std::optional<CItemAddress> item = CItemAddress::Parse(row.item, &why);
        if (!item)
            throw CToolError(row.itemAt + why);
        // On a duplicate, emplace leaves the first entry in place, and at->second then says where
        // the item was named before.
        auto [at, fresh] = seen.emplace(item->GetIndex(), row.seenAs);
        if (!fresh)
            throw CToolError(row.itemAt + item->ToString() + " is already named " + at->second);
        if (row.fromSheet)
            if (const std::string picture = Sheet::ControlPictureIn(row.name); !picture.empty())
                throw CToolError(row.nameAt + item->ToString() + ": name \"" +
                                 ItemName::EscapeText(row.name) + "\" " + picture);
        // Names are converted here, so warnings about cut names appear in a dry run too.
        names.emplace_back(*item, NameToStore(row.nameAt, *item, row.name));
    }
    // A dry run also loads under the lock, because the changes are worked out against the names
    // now in the file.
    EditedImage image(path);
    auto& banks = image.banks;
    std::string changes;
    for (const auto& [item, name] : names) {
        CString& stored = item.NameIn(*banks);
        if (stored == name)
            continue;
        // The line has to be built before the assignment below replaces the old name.
        changes +=
            item.ToString() + ": " + ItemName::Quoted(stored) + " -> " + ItemName::Quoted(name) + "\n";
        stored = name;
    }
    // The new names exist only in memory at this point, and returning here drops them.
    if (line.Has("--dry-run")) {
        PrintOut(changes);
        return 0;
    }
    if (!changes.empty())
        image.Save();
    return 0;
}

int RunCopy(const CCommandLine& line) {
    line.ExpectOperands(4, 4, "SRC ITEM DST ITEM2");
    const std::string& sourcePath = line.Operands()[0];
    const std::string& targetPath = line.Operands()[2];
    const CItemAddress from = ParseItem(line.Operands()[1]);
    const CItemAddress to = ParseItem(line.Operands()[3]);
    ExpectSameKind(line, from, to);
    // Within one file both items must come from a single load under the lock, so that the copy and
    // the save work on the same state.
    if (SameFile(sourcePath, targetPath)) {
        EditedImage image(targetPath);
        // Tested only after the image is loaded, so a file that cannot be loaded is still reported
        // when there is nothing to copy.
        if (from == to)
            return 0;
        CopyItem(*image.banks, from, *image.banks, to);
        image.Save();
        return 0;
    }
    // The source is loaded completely before the target is locked, and only the target is saved.
    auto source = LoadBanks(sourcePath);
    EditedImage target(targetPath);
    CopyItem(*source, from, *target.banks, to);
    target.Save();
    return 0;
}

int RunSwap(const CCommandLine& line) {
    line.ExpectOperands(3, 3, "FILE ITEM ITEM2");
    const std::string& path = line.Operands()[0];
    const CItemAddress a = ParseItem(line.Operands()[1]);
    const CItemAddress b = ParseItem(line.Operands()[2]);
    ExpectSameKind(line, a, b);
    EditedImage image(path);
    // As in RunCopy, the load comes first so that its errors are seen even for an item swapped
    // with itself.
    if (a == b)
        return 0;
    SwapItems(*image.banks, a, b);
    image.Save();
    return 0;
}

int RunNew(const CCommandLine& line) {
    line.ExpectOperands(1, 1, "FILE");
    const std::string& path = line.Operands()[0];
    // The image is complete before it takes the name, and takes it only
    // where nothing is, even something that appeared after a check.
    try {
        // The temporary bank array lives on the heap until the call has ended.
        CreateImageFile(path, *std::make_unique<CBankArray>());
    } catch (const CFileException& e) {
        struct stat st;
        // lstat looks at the name itself, so even a link leading nowhere counts as existing. If
        // the name has vanished meanwhile, the original exception goes on unchanged.
        if (e.GetError() == EEXIST && ::lstat(path.c_str(), &st) == 0)
            throw CToolError(path + ": " +
                             (S_ISDIR(st.st_mode) ? "is a directory" : "already exists") +
                             "; new never overwrites");
        throw;
    }
    return 0;
}
