// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "framework/core/File.h"
#include "framework/core/PageBuffer.h"
#include "model/Bank.h"

#include <cstdint>
#include <functional>
#include <string>

struct stat;

// What tells one content of a file from another: the file itself (device and
// inode), its size and modification time. A save compares the stamp taken at
// load with the file's stamp now to see whether another program changed or
// replaced it meanwhile; the change time is left out, since a new mode or
// owner alone changes no byte.
struct CFileStamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified = 0, modifiedNs = 0;

    static CFileStamp Of(const struct stat& st);
    bool SameFile(const CFileStamp& other) const {
        return device == other.device && inode == other.inode;
    }
    bool operator==(const CFileStamp&) const = default;
};

// An exclusive lock (flock) on the image at a path, held from a load to the
// save that replaces it, so two programs saving one file take turns and
// neither loses the other's change. The lock sits on the file, and a save
// gives the path a new file: after locking, the path is checked to still
// name the file locked, and a waiter that woke on a replaced file drops it
// and locks the new one.
class CImageLock {
public:
    enum class Wait {
        UntilFree, // a command line tool: the other save is short
        Briefly,   // the window: a few seconds, then "being saved by another program"
    };

    // Locks the regular file at path, open for reading. A path that names
    // nothing holds no lock (a save creates the file). Unless readable is
    // required, a file that may only be written is locked open for writing.
    // Throws CFileException: the open's error, "not a regular file", or a
    // lock that Briefly did not get.
    CImageLock(const std::string& path, Wait wait, bool requireReadable = true);

    bool IsHeld() const { return m_File.IsOpen(); }
    bool IsReadable() const { return IsHeld() && m_bReadable; }
    // The locked file, open for reading when IsReadable().
    CFile& File() { return m_File; }
    // The locked file's stamp when the lock was taken.
    const CFileStamp& Stamp() const { return m_Stamp; }
    // Takes the stamp again: after a load put back what a save cut short had
    // torn, the file as it is now is the one read.
    void Restamp();
    // One page-aligned buffer for the load and the save under this lock: the
    // save composes in whatever it holds, so a load into it spares the save
    // a fresh mapping of an image's size.
    CPageBuffer& Buffer() { return m_Buffer; }

private:
    CFile m_File;
    CFileStamp m_Stamp;
    CPageBuffer m_Buffer;
    bool m_bReadable = false;
};

// Saves the banks to path so that nothing is ever lost or mixed. With lock
// (held since the banks were loaded) the file must still be the one locked,
// unchanged; without one the save takes its own. Everything happens in the
// file's folder, opened once, by name there without following links: a path
// that another program changes meanwhile fails the save with nothing
// written. The new content (the existing bytes with the layout written over
// them) goes to a file without a name in the same folder, bytes after the
// layout copied in pieces with their holes kept, then it takes the owner,
// group, extended attributes (ACLs, capabilities) and mode of the old one;
// it is flushed, named, checked once more to replace the file locked,
// renamed over it and the folder flushed. Temporaries that killed saves left
// of this name are removed first. A file that cannot be replaced (hard
// links, a folder without room for a copy, attributes that cannot be copied,
// a bind mount, a file that cannot be read back) is written where it is,
// only after the blocks the write needs are reserved and its old bytes are
// in a journal (CSaveJournal), so a failure puts them back; otherwise the
// save fails with the file as it was. An absent target is created as by
// CreateImageFile. Failures throw CFileException and leave the target as it
// was and no temporary behind, except Operation::Written: the content is in
// place but not yet known to be on disk. *saved, when given, receives the
// stamp of the file written as soon as it is in place.
void SaveImageFile(const std::string& path, const CBankArray& banks, CImageLock* lock = nullptr,
                   CFileStamp* saved = nullptr);

// Writes a fresh image of banks to a file without a name beside path and
// links it in under path, which must not exist (an existing name, even a dangling link,
// fails with EEXIST): path never names an empty or partial file. Throws
// CFileException as SaveImageFile does.
void CreateImageFile(const std::string& path, const CBankArray& banks);

// Writes a file other than an image whole or not at all: write fills a new
// temporary beside path (open as file, named temporary, which write may
// also open by name), then it is flushed and renamed to path, and the folder
// flushed. A link at path is followed. Without replace an existing path is
// left alone and the write fails with EEXIST; with it the file there is
// replaced and its mode kept. Throws CFileException (or whatever write
// throws) and leaves no temporary behind.
void WriteWholeFile(const std::string& path, bool replace,
                    const std::function<void(CFile& file, const std::string& temporary)>& write);
