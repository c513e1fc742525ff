// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <stdexcept>
#include <string>

// A failure the tool reports in one line and ends with exit status 2: a bad
// command line, an unknown item, a name that cannot be stored. File errors
// travel as CFileException instead and end the same way.
class CToolError : public std::runtime_error {
public:
    explicit CToolError(const std::string& message)
        : std::runtime_error(message), m_Message(message) {}

    // The whole message: what() ends at a zero byte that echoed input may hold.
    const std::string& Message() const noexcept { return m_Message; }

private:
    std::string m_Message;
};
