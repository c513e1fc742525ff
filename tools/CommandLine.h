// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The words after a subcommand, split into options and operands. Options may
// stand anywhere before "--"; after it every word is an operand, so a name
// or pattern that starts with '-' can still be given.
class CCommandLine {
public:
    // Throws CToolError for an option the command does not take. The
    // operands are moved out of words, which may be many thousand paths.
    CCommandLine(std::string command, std::vector<std::string> words,
                 std::initializer_list<std::string_view> options);

    const std::string& GetCommand() const noexcept { return m_Command; }
    bool Has(std::string_view option) const;
    // The value of an option that takes one (listed as "--name="), the last
    // one given; nothing when it was not given.
    std::optional<std::string> Value(std::string_view option) const;
    const std::vector<std::string>& Operands() const noexcept { return m_Operands; }
    // Throws a usage error unless there are min to max operands.
    void ExpectOperands(std::size_t min, std::size_t max, std::string_view synopsis) const;
    // A usage error of this command, pointing at its help.
    [[noreturn]] void Fail(const std::string& reason) const;

private:
    std::string m_Command;
    std::vector<std::string> m_Options;
    std::vector<std::string> m_Operands;
    std::vector<std::pair<std::string, std::string>> m_Values;
};
