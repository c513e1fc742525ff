#pragma once

#include "model/Bank.h"

#include <string>

// Saves the banks to path so that nothing is ever lost: the target is first
// opened for writing (created if absent, never truncated), so a target that
// cannot be written fails before anything changes; the new content (the
// existing bytes with the layout written over them, or a fresh image) then
// goes to a temporary file in the same folder, is flushed, renamed over the
// target and the folder flushed. On failure the temporary is removed and the
// target is left as it was. Throws CFileException.
void SaveImageFile(const std::string& path, const CBankArray& banks);
