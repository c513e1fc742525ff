// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "framework/core/File.h"
#include "framework/core/PageBuffer.h"
#include "model/Bank.h"

#include <cstdint>
#include <string>
#include <vector>

// Loading and composing whole images. The file is read into memory first and
// refused when it is shorter than a complete image, so the banks are either
// wholly replaced or not touched at all.

// Throws CFileException (Operation::Format) when bytes cannot hold an image.
void CheckCompleteImage(const std::string& path, std::uint64_t size);

// Loads the image at path into banks; throws CFileException and leaves banks
// untouched on any failure. Only a regular file is read: a FIFO, socket or
// device is refused as "not a regular file", and the open never waits.
// Before reading, a save of the image that a crash cut short while writing
// it in place is undone from its journal (RecoverInterruptedSave); *restored,
// when given, receives what to tell the user then, else "".
void LoadImageFile(const std::string& path, CBankArray& banks, std::string* restored = nullptr);
// The same from a file already open for reading. With buffer the bytes are
// read into it (grown to an image's size when smaller), so a save of the same
// image can compose in it instead of mapping pages of its own.
void LoadImageFile(CFile& file, CBankArray& banks, CPageBuffer* buffer = nullptr,
                   std::string* restored = nullptr);
// The same from bytes already in memory; path only names them in errors.
void LoadImageBytes(const std::string& path, const std::vector<std::uint8_t>& bytes,
                    CBankArray& banks);

// The bytes a save should leave on disk: existing (empty for a new file) with
// the layout written over it. Its length is max(existing, kImageMinSize).
std::vector<std::uint8_t> ComposeImage(std::vector<std::uint8_t> existing, const CBankArray& banks);

// "261,992"
std::string FormatByteCount(std::uint64_t count);
// "1 byte", "261,992 bytes"
std::string FormatBytes(std::uint64_t count);
