// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the save and its journal share about folders and the names in them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace SaveFolder {

// "a/b/c.kx" -> "a/b"; "c.kx" -> "."; "/c.kx" -> "/".
std::string FolderOf(const std::string& path);
// "a/b/c.kx" -> "c.kx".
std::string NameOf(const std::string& path);
// The folder path really names and its last name there, symbolic links
// resolved; empty when it cannot be resolved (errno set).
bool Resolve(const std::string& path, std::string* folder, std::string* name);

// Opens a folder to name and flush files in: for reading when it may be
// read, else as a path only (then it cannot be flushed). -1 with errno.
int OpenFolder(const std::string& folder);
// Flushes a folder's entries; false with errno where that fails (a folder
// that cannot be flushed at all counts as flushed).
bool Flush(int folder);

// Writes all of bytes at offset; false with errno.
bool WriteAll(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset);
// Reads up to size bytes at offset; the count read, or -1 with errno.
long long ReadUpTo(int fd, std::uint8_t* into, std::size_t size, std::uint64_t offset);

// A file with no name yet in folder (O_TMPFILE), open for reading and
// writing, of that mode as open(2) would create it; -1 with errno (EOPNOTSUPP
// and the like where the file system has none, or nothing could name it later).
int OpenUnnamed(int folder, unsigned mode);
// Gives the unnamed file fd the name in folder; false with errno (EEXIST
// when the name is taken).
bool Name(int fd, int folder, const std::string& name);

} // namespace SaveFolder
