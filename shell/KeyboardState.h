// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

// The lock keys' state, read from the platform.
class CKeyboardState {
public:
    enum Lock : unsigned { CapsLock = 0x1, NumLock = 0x2, ScrollLock = 0x4 };

    // The locks that are on, or nothing where the platform does not tell
    // (no X11 display, the offscreen platform).
    static std::optional<unsigned> Read();
};
