// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct stat;

// A rollback journal for writing an image where it is: before the first byte
// goes over the file, its old bytes (and the new ones, to recognise the file
// later) are written with a checksum to a journal and flushed. A failed write
// puts the old bytes back at once; a crash leaves the journal, and the next
// load of the image puts them back from it. The journal sits in the image's
// folder as ".qor-journal-INODE", or where that folder cannot take it in
// $XDG_STATE_HOME/QOR/ (default ~/.local/state/QOR/) as "DEVICE-INODE.journal".
// A live save holds a lock on its journal, so a load never takes it for one
// left by a crash.
class CSaveJournal {
public:
    // Journals the bytes at offset 0 of the image open as imageFd (image is
    // its stat) before fresh goes over them: old are its bytes there now
    // (zeros past its end), of the same length. folderFd is the image's
    // folder. Throws CFileException (Write, path) when no journal can be
    // written and flushed: nothing has been written over the image then.
    CSaveJournal(int folderFd, int imageFd, const struct stat& image,
                 std::span<const std::uint8_t> old, std::span<const std::uint8_t> fresh,
                 const std::string& path);
    ~CSaveJournal();
    CSaveJournal(const CSaveJournal&) = delete;
    CSaveJournal& operator=(const CSaveJournal&) = delete;

    // The new bytes are on disk: the journal goes, and its folder is flushed.
    // Throws CFileException (Written, path) when it cannot be removed.
    void Commit();
    // The write failed: the old bytes and size are put back and flushed, and
    // the journal goes. False when that failed: the journal stays for the
    // next load.
    bool RollBack();

private:
    int m_Folder = -1; // where the journal is named
    int m_Journal = -1;
    int m_Image = -1;
    std::string m_Name;
    std::string m_Path;
    std::uint64_t m_OldSize = 0;
    std::span<const std::uint8_t> m_Old;
};

// Looks for a journal that a save of the image open as fd (at path) left
// when it was cut short, waiting while a live save holds it. Where one is
// found whose bytes match the image (each is its old or its new byte), the
// old bytes and size are put back and flushed and the journal removed;
// returns what the user should be told then, else "". A journal that does
// not match (incomplete, or another file's) is removed unused. Throws
// CFileException (Open, path) when the image cannot be put back.
std::string RecoverInterruptedSave(int fd, const std::string& path);
