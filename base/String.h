// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// The growable 8-bit string of every name. std::string holds bytes, not text:
// a name may contain any byte, and only the views decide how to show it.
using CString = std::string;
